#pragma once
// Access to the real mailbox files beside the repository (../shared/testdata/files).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testdata {

inline std::filesystem::path Dir()
{
    return std::filesystem::path(QUORVAN_TESTDATA_DIR);
}

inline std::filesystem::path File(const std::string& name)
{
    return Dir() / name;
}

inline bool Available()
{
    return std::filesystem::is_directory(Dir());
}

// Every .pst and .ost file of the test data, sorted by name.
inline std::vector<std::filesystem::path> Mailboxes()
{
    std::vector<std::filesystem::path> out;
    if (!Available())
        return out;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
        const auto ext = e.path().extension().string();
        if (ext == ".pst" || ext == ".ost")
            out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace testdata
