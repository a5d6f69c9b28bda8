// Test entry point: one QCoreApplication per test executable, for code that needs an event loop.
// Each test process works in a fresh folder of its own: the temporary, runtime, cache, data and
// config folders all point into it before anything else runs, and it is removed at exit, so test
// processes running side by side (ctest -j, two build trees) never share a file name.
#include <QCoreApplication>
#include <gtest/gtest.h>

// The window tests include this file with QUORVAN_TEST_APPLICATION set to QApplication.
#ifndef QUORVAN_TEST_APPLICATION
#define QUORVAN_TEST_APPLICATION QCoreApplication
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <sys/stat.h>

#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;

// Makes the process's private folder and points the environment into it; empty on failure.
fs::path MakePrivateRoot()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvan-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    const fs::path root(pattern);
    const std::pair<const char*, const char*> folders[] = {
        {"TMPDIR", "tmp"},         {"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
    };
    for (const auto& [variable, name] : folders) {
        const fs::path folder = root / name;
        // 0700 throughout: the runtime folder must be private for Qt to accept it.
        if (::mkdir(folder.c_str(), 0700) != 0)
            return {};
        ::setenv(variable, folder.c_str(), 1);
    }
    return root;
}

void RemovePrivateRoot(const fs::path& root)
{
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

} // namespace

namespace testsupport {

fs::path ProcessRoot()
{
    static const fs::path root = [] {
        fs::path made = MakePrivateRoot();
        if (made.empty()) {
            std::perror("test: cannot make the private temporary folder");
            std::exit(2);
        }
        return made;
    }();
    return root;
}

} // namespace testsupport

int main(int argc, char** argv)
{
    const fs::path root = testsupport::ProcessRoot();
    int result = 0;
    {
        // Widgets go to the offscreen platform unless the environment names another.
        if (qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QUORVAN_TEST_BEFORE_APPLICATION
        QUORVAN_TEST_BEFORE_APPLICATION(); // what must run before the application object exists
#endif
        QUORVAN_TEST_APPLICATION app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    RemovePrivateRoot(root);
    return result;
}
