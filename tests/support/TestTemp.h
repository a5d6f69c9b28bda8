#pragma once
// Folders for tests. Every test process runs in a private folder of its own (TestMain.cpp makes it
// and points TMPDIR and the XDG folders into it); a ScratchDir is a fresh folder inside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// The private folder of this test process, removed when the process ends.
std::filesystem::path ProcessRoot();

// A new, empty folder under the temporary folder, named after `prefix` and the running test,
// removed with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "scratch")
    {
        std::string name = prefix;
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/' || c == ' ')
                c = '_';
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder under " + pattern);
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
