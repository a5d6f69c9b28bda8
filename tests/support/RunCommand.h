#pragma once
// Runs the independent tools (readers, unpackers, scripts) that tests check their files with.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace testsupport {

// Runs a shell command; its exit status, and its output (stdout and stderr) in `output`.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    std::string all;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        all.append(buf.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = std::move(all);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as one word of a shell command.
inline std::string Quote(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

} // namespace testsupport
