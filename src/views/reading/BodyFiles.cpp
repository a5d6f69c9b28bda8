#include "BodyFiles.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"

namespace reading {

namespace fs = std::filesystem;

namespace {

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string HtmlFileBytes(std::string_view html)
{
    return std::string(html);
}

std::string RtfFileBytes(std::string_view rtf)
{
    std::string out(rtf);
    out.push_back('\0');
    return out;
}

std::string RtfBytesOfText(std::u16string_view text, uint32_t codePage)
{
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        bool lossy = false;
        const auto bytes = codepage::FromUtf16(std::u16string_view(&unit, 1), codePage, &lossy);
        if (bytes && !lossy && !bytes->empty()) {
            out += *bytes;
            continue;
        }
        out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
    }
    return out;
}

std::string TextFileBytes(std::u16string_view text)
{
    std::string out = "\xEF\xBB\xBF";
    out += codepage::Utf16ToUtf8(text);
    out.push_back('\0');
    return out;
}

bool IsDirectlyIn(const fs::path& folder, const fs::path& path)
{
    if (folder.empty() || path.empty())
        return false;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return false;
    auto normal = [](const fs::path& p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    return normal(path.parent_path()) == normal(folder);
}

bool WriteFolderFile(const fs::path& folder, std::string_view name, std::string_view bytes)
{
    const fs::path path = folder / std::string(name);
    if (!IsDirectlyIn(folder, path))
        return false;
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return WriteAll(fd.get(), bytes);
}

std::optional<std::string> ReadRegularFile(const fs::path& path)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
}

bool DeleteFolderEntry(const fs::path& folder, const fs::path& path)
{
    if (!IsDirectlyIn(folder, path))
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool IsExecutableType(const fs::path& path)
{
    static constexpr std::array kExtensions = {
        ".exe", ".com", ".bat", ".cmd", ".msi", ".msp", ".scr", ".pif", ".cpl", ".vbs", ".vbe", ".js",
        ".jse", ".wsf", ".wsh", ".ps1", ".psm1", ".hta", ".lnk", ".reg", ".jar", ".sh", ".bash", ".zsh",
        ".csh", ".ksh", ".fish", ".py", ".pyw", ".pl", ".rb", ".php", ".run", ".bin", ".desktop",
        ".appimage", ".deb", ".rpm", ".snap", ".flatpak", ".flatpakref", ".apk", ".dmg", ".pkg",
        ".app", ".command", ".elf", ".out", ".so", ".dll", ".ocx", ".sys", ".application", ".gadget",
        ".msc", ".scf", ".url", ".xbap", ".appref-ms"};
    const std::string extension = Lower(path.extension().string());
    if (std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end())
        return true;
    static constexpr std::array kTypes = {
        "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
        "application/x-msdownload", "application/x-ms-dos-executable", "application/x-msi",
        "application/x-shellscript", "application/x-desktop", "application/x-java-archive",
        "application/vnd.debian.binary-package", "application/x-rpm", "application/x-appimage",
        "application/x-iso9660-appimage", "application/x-python", "text/x-python", "text/x-python3",
        "application/x-perl", "text/x-perl", "application/x-ruby", "application/javascript",
        "text/javascript", "application/x-ms-shortcut", "application/vnd.microsoft.portable-executable",
        "application/x-dosexec", "application/x-bat", "application/x-mach-binary"};
    const QMimeDatabase database;
    const QString file = QString::fromStdString(path.string());
    for (const QMimeType& type : {database.mimeTypeForFile(file, QMimeDatabase::MatchContent),
                                  database.mimeTypeForFile(file, QMimeDatabase::MatchExtension)}) {
        for (const char* executable : kTypes)
            if (type.inherits(QString::fromLatin1(executable)))
                return true;
    }
    return false;
}

SaveResult SaveAttachmentCopy(const fs::path& source, const fs::path& target, bool replace)
{
    const auto bytes = ReadRegularFile(source);
    if (!bytes)
        return SaveResult::Failed;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && (!replace || !S_ISREG(st.st_mode)))
        return SaveResult::Exists;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int raw = ::mkstemp(pattern.data());
    if (raw < 0)
        return SaveResult::Failed;
    bool written = false;
    {
        const Fd fd(raw);
        written = ::fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), *bytes) && ::fsync(fd.get()) == 0;
    }
    bool placed = false;
    if (written) {
        if (replace)
            placed = ::rename(pattern.c_str(), target.c_str()) == 0;
        else if (::link(pattern.c_str(), target.c_str()) == 0) // never over a file that appeared meanwhile
            placed = true;
        else if (errno == EEXIST) {
            ::unlink(pattern.c_str());
            return SaveResult::Exists;
        }
    }
    ::unlink(pattern.c_str()); // after a rename this name is gone already
    return placed ? SaveResult::Saved : SaveResult::Failed;
}

} // namespace reading
