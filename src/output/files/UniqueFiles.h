#pragma once
// New output files claimed under unique names: a file is created only where no file (and no link) of
// that name exists, numbered names are tried while the name is taken, and nothing is created outside
// the export's own folder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LowFile.h"

namespace exportfiles {

// The extension with its dot of the files a SaveFormat writes: ".eml" for 2, 8, 12 and 13, ".rtf"
// for 3 and 9, ".html" for 4 and 10, ".pdf" for 5 and 11, ".msg" for every other value.
std::string_view ExtensionForSaveFormat(int saveFormat);

// True when `path` names an entry inside the folder `root` (at any depth): the folder that holds it,
// with every link resolved, is `root` or lies under it, and its own name is neither "." nor "..".
// The folder of `path` must exist.
bool LiesUnder(std::string_view root, std::string_view path);

// The result of a claim: the path created, or the last one tried when none was.
struct Claim {
    std::string path;
    bool created = false;
    int error = 0; // errno of the failure that ended the search (0 when created)
    bool writeFailed = false; // WriteUniqueFile: the name was made but its bytes did not all go in
};

// Creates a new, empty file at `path` or, while that name is taken, at the stem (the path without
// `extension` when it ends so), a number from 0 and `extension`. A name counts as taken when any
// entry has it, a link included, which is never followed. The search ends at the first failure other
// than a taken name, and after kMaxNumberedNames numbers. With a non-empty `root`, a path that does
// not lie under it is refused (error EXDEV) before anything is created.
Claim ClaimUniqueFile(std::string_view path, std::string_view extension, std::string_view root = {});
constexpr int kMaxNumberedNames = 100000;

// Writes `bytes` whole as a new file in the folder `folder` (a path ending with "/", which the caller
// has made and checked), under `name` or, while that name is taken, a numbered one as ClaimUniqueFile
// gives: the bytes go into a file without a name first (lowio::UnnamedFile), which takes the name
// only once it holds them all, never through a link or over anything; a file under its name is
// whole. A write that fails or stops short leaves no file (`created` false, `error` its errno,
// `writeFailed` set). Without bytes it claims an empty file under the name, as ClaimUniqueFile.
// `name` must be one path element (no "/", neither "." nor ".."; EINVAL).
Claim WriteUniqueFile(std::string_view folder, std::string_view name, std::string_view extension,
                      std::span<const uint8_t> bytes);

// The files that writes through OutputFolder named in each folder of an export, with their sizes, by
// the folder's path as OutputFolder has it: what a save wrote, known without asking the disk. Only
// files written whole with their bytes are noted (an empty claim is filled by its caller later).
// Each is kept by a hash of its name (16 bytes a file). Shared by the threads that write.
class WrittenFiles {
public:
    // The files noted in one folder.
    class Table {
    public:
        // The size of the file named `name`, when it was noted (and no other noted name shares its hash).
        std::optional<uint64_t> SizeOf(std::string_view name) const;

    private:
        friend class WrittenFiles;
        std::vector<std::pair<uint64_t, uint64_t>> m_files; // (hash of the name, size)
        bool m_bSorted = true;
    };

    // The table of `folder`, made on first use; it lives as long as this.
    Table& Of(const std::string& folder);
    // Notes a file `name` of `bytes` in the folder of `table`.
    void Add(Table& table, std::string_view name, uint64_t bytes);
    // The files noted in `folder`, ready to be looked up; null when none were. No file may be noted
    // while a table handed out is in use.
    const Table* Noted(const std::string& folder);

private:
    std::mutex m_mutex;
    std::map<std::string, Table, std::less<>> m_folders; // a node stays where it is
};

// A folder that many files are written into, held open so that each is made and named in it without
// its path being walked again. Its path is that of WriteUniqueFile (ending with "/"); where the folder
// cannot be opened, the path alone serves. With `written`, each file it names whole is noted there.
class OutputFolder {
public:
    explicit OutputFolder(std::string folder, const std::shared_ptr<WrittenFiles>& written = {});
    const std::string& Path() const { return m_path; }
    int Descriptor() const { return m_fd.get(); }
    // Notes the file at `path` (in this folder) of `bytes` (WriteUniqueFile).
    void Wrote(std::string_view path, size_t bytes) const;

private:
    std::string m_path;
    lowio::FileDescriptor m_fd;
    std::shared_ptr<WrittenFiles> m_written; // keeps m_pTable alive
    WrittenFiles::Table* m_pTable = nullptr;
};

// WriteUniqueFile in a folder held open, noted in its WrittenFiles when it is named.
Claim WriteUniqueFile(const OutputFolder& folder, std::string_view name, std::string_view extension,
                      std::span<const uint8_t> bytes);

} // namespace exportfiles
