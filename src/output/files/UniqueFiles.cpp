#include "UniqueFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "LowFile.h"
#include "SaveFormat.h"

namespace exportfiles {

namespace {

// The folder's path with every link resolved; none when it does not exist.
std::optional<std::string> ResolvedFolder(const std::string& folder)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// What became of one name: 0 or the errno of the failure, and whether it was the write that failed.
struct Outcome {
    int error = 0;
    bool writing = false;
};

// Creates the file only when nothing of that name exists, and writes `bytes` into it whole. A file
// that could not be written whole is removed again.
Outcome CreateNew(const std::string& path, std::span<const uint8_t> bytes = {})
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {errno};
    int error = 0;
    if (!bytes.empty() && lowio::Write(fd, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return {error, error != 0};
}

// Where the numbered search of a stem last ended, so that a folder of many mails of one name does not
// try every taken number again for each new mail. Only a hint: every number is still claimed anew.
class NumberHints {
public:
    int Next(const std::string& key)
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_next.find(key);
        return it == m_next.end() ? 0 : it->second;
    }
    void Remember(const std::string& key, int next)
    {
        const std::lock_guard lock(m_mutex);
        if (m_next.size() >= kMaxStems && !m_next.contains(key))
            m_next.clear();
        m_next[key] = next;
    }

private:
    static constexpr size_t kMaxStems = 4096;
    std::mutex m_mutex;
    std::map<std::string, int> m_next;
};

NumberHints& Hints()
{
    static NumberHints hints;
    return hints;
}

} // namespace

std::string_view ExtensionForSaveFormat(int saveFormat)
{
    switch (SaveFormatOf(saveFormat)) {
    case SaveFormat::SelectedEml: case SaveFormat::Eml: case SaveFormat::Dbx: case SaveFormat::Mbox:
        return ".eml";
    case SaveFormat::SelectedRtf: case SaveFormat::Rtf:
        return ".rtf";
    case SaveFormat::SelectedHtml: case SaveFormat::Html:
        return ".html";
    case SaveFormat::SelectedPdf: case SaveFormat::Pdf:
        return ".pdf";
    default:
        return ".msg";
    }
}

bool LiesUnder(std::string_view root, std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string folder(slash == std::string_view::npos ? std::string_view(".")
                             : slash == 0                    ? std::string_view("/")
                                                             : path.substr(0, slash));
    const auto resolvedRoot = ResolvedFolder(std::string(root));
    const auto resolvedFolder = ResolvedFolder(folder);
    if (!resolvedRoot || !resolvedFolder)
        return false;
    if (*resolvedFolder == *resolvedRoot)
        return true;
    const std::string prefix = *resolvedRoot == "/" ? "/" : *resolvedRoot + "/";
    return resolvedFolder->starts_with(prefix);
}

namespace {

// The numbered search of ClaimUniqueFile with `create(path)` (an Outcome) as the claim of a name.
template <class Create>
Claim CreateUnique(std::string_view path, std::string_view extension, const Create& create)
{
    Claim claim{std::string(path)};
    const auto take = [&claim, &create] {
        const Outcome outcome = create(claim.path);
        claim.error = outcome.error;
        claim.writeFailed = outcome.writing;
    };
    take();
    if (claim.error != EEXIST) {
        claim.created = claim.error == 0;
        return claim;
    }

    const std::string stem(path.ends_with(extension) ? path.substr(0, path.size() - extension.size()) : path);
    const std::string key = stem + '\n' + std::string(extension);
    const int first = Hints().Next(key);
    for (int tries = 0; tries < kMaxNumberedNames; ++tries) {
        const int number = (first + tries) % kMaxNumberedNames;
        claim.path = stem + std::to_string(number) + std::string(extension);
        take();
        if (claim.error == EEXIST)
            continue;
        if (claim.error == 0) {
            claim.created = true;
            Hints().Remember(key, number + 1);
        }
        return claim;
    }
    return claim;
}

} // namespace

Claim ClaimUniqueFile(std::string_view path, std::string_view extension, std::string_view root)
{
    if (!root.empty() && !LiesUnder(root, path))
        return {std::string(path), false, EXDEV, false};
    return CreateUnique(path, extension, [](const std::string& p) { return CreateNew(p); });
}

namespace {

// WriteUniqueFile in `folder`, made and named through `folderFd` where that is open (not -1).
Claim WriteUnique(std::string_view folder, int folderFd, std::string_view name, std::string_view extension,
                  std::span<const uint8_t> bytes)
{
    std::string path(folder);
    path.append(name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return {path, false, EINVAL, false};
    if (bytes.empty()) // a claim: the empty file is made under its name at once
        return CreateUnique(path, extension, [](const std::string& p) { return CreateNew(p); });
    // The bytes go in before the file has a name; it takes the first free one only once it holds them.
    lowio::UnnamedFile file;
    if (const int error = file.Create(std::string(folder), folderFd); error != 0)
        return {path, false, error, false};
    if (const int error = file.Write(bytes); error != 0)
        return {path, false, error, true};
    return CreateUnique(path, extension, [&file](const std::string& p) -> Outcome {
        const int error = file.Publish(p);
        return {error, error != 0 && error != EEXIST};
    });
}

} // namespace

Claim WriteUniqueFile(std::string_view folder, std::string_view name, std::string_view extension,
                      std::span<const uint8_t> bytes)
{
    return WriteUnique(folder, -1, name, extension, bytes);
}

std::optional<uint64_t> WrittenFiles::Table::SizeOf(std::string_view name) const
{
    const uint64_t hash = std::hash<std::string_view>{}(name);
    const auto it = std::lower_bound(m_files.begin(), m_files.end(), std::pair{hash, uint64_t{0}});
    if (it == m_files.end() || it->first != hash || (it + 1 != m_files.end() && (it + 1)->first == hash))
        return std::nullopt;
    return it->second;
}

WrittenFiles::Table& WrittenFiles::Of(const std::string& folder)
{
    const std::lock_guard lock(m_mutex);
    return m_folders[folder];
}

void WrittenFiles::Add(Table& table, std::string_view name, uint64_t bytes)
{
    const uint64_t hash = std::hash<std::string_view>{}(name);
    const std::lock_guard lock(m_mutex);
    table.m_files.emplace_back(hash, bytes);
    table.m_bSorted = false;
}

const WrittenFiles::Table* WrittenFiles::Noted(const std::string& folder)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(folder);
    if (it == m_folders.end() || it->second.m_files.empty())
        return nullptr;
    Table& table = it->second;
    if (!table.m_bSorted) {
        std::sort(table.m_files.begin(), table.m_files.end());
        table.m_bSorted = true;
    }
    return &table;
}

OutputFolder::OutputFolder(std::string folder, const std::shared_ptr<WrittenFiles>& written)
    : m_path(std::move(folder)), m_written(written), m_pTable(written ? &written->Of(m_path) : nullptr)
{
    int fd;
    do {
        fd = ::open(m_path.empty() ? "." : m_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    m_fd.reset(fd);
}

void OutputFolder::Wrote(std::string_view path, size_t bytes) const
{
    if (m_pTable && path.size() > m_path.size())
        m_written->Add(*m_pTable, path.substr(m_path.size()), bytes);
}

Claim WriteUniqueFile(const OutputFolder& folder, std::string_view name, std::string_view extension,
                      std::span<const uint8_t> bytes)
{
    Claim claim = WriteUnique(folder.Path(), folder.Descriptor(), name, extension, bytes);
    if (claim.created && !bytes.empty())
        folder.Wrote(claim.path, bytes.size());
    return claim;
}

} // namespace exportfiles
