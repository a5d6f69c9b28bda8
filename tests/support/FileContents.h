#pragma once
// Whole files read and written in one go, for the checks of what the program wrote and the tests' inputs.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The bytes of the file at `path`; empty when it cannot be read.
template <class Bytes>
Bytes FileContents(const std::filesystem::path& path)
{
    Bytes bytes;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline std::string FileText(const std::filesystem::path& path)
{
    return FileContents<std::string>(path);
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    return FileContents<std::vector<uint8_t>>(path);
}

// Writes `bytes` as the whole file at `path`.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace testsupport
