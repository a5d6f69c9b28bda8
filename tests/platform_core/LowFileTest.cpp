// Whole files written in one go under their final names: a missing name is created, an empty claimed
// file is filled, anything else is refused untouched, and a write that stops short leaves the name as
// it was found.
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FileContents.h"
#include "FileSizeLimit.h"
#include "LowFile.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;

void LowFileTouch(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::span<const uint8_t> LowFileBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(LowFile, WholeFileTakesAMissingNameOrAnEmptyClaim)
{
    testsupport::ScratchDir dir;
    const std::string text = "the whole message\r\n";
    const struct {
        const char* what;
        bool claimed;
    } cases[] = {{"a missing name is created", false}, {"an empty claimed file is filled", true}};
    for (const auto& c : cases) {
        const fs::path path = dir / (std::string(c.what) + ".eml");
        if (c.claimed)
            LowFileTouch(path, "");
        std::string error;
        EXPECT_EQ(lowio::WriteWholeFile(path.string(), LowFileBytes(text), error), 0) << c.what << ": " << error;
        EXPECT_EQ(testsupport::FileText(path), text) << c.what;
    }
    // Nothing else was made beside them (no temporary names).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(LowFile, WholeFileRefusesANameThatHoldsSomething)
{
    testsupport::ScratchDir dir;
    testsupport::ScratchDir outside("outside");
    LowFileTouch(dir / "taken", "keep me");
    fs::create_directory(dir / "folder");
    LowFileTouch(outside / "victim", "");
    fs::create_symlink(outside / "victim", dir / "link");           // a link to an empty file
    fs::create_symlink(outside / "nothing", dir / "dangling link"); // a link to nothing
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"taken", "not empty"}, {"folder", "not a file"}, {"link", "not a file"}, {"dangling link", "not a file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(lowio::WriteWholeFile((dir / c.name).string(), LowFileBytes("new"), error), EEXIST) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(testsupport::FileText(dir / "taken"), "keep me");
    EXPECT_EQ(fs::file_size(outside / "victim"), 0u);
    EXPECT_FALSE(fs::exists(outside / "nothing"));
    // A missing folder gets nothing.
    std::string error;
    EXPECT_EQ(lowio::WriteWholeFile((dir / "missing" / "x").string(), LowFileBytes("new"), error), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(LowFile, AShortWriteLeavesTheNameAsItWas)
{
    testsupport::ScratchDir dir;
    const std::string big(64 * 1024, 'x');
    LowFileTouch(dir / "claimed", "");
    const testsupport::FileSizeLimit limit(4096);
    for (const char* name : {"created", "claimed"}) {
        std::string error;
        EXPECT_EQ(lowio::WriteWholeFile((dir / name).string(), LowFileBytes(big), error), EFBIG) << name;
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(dir / "created"));     // a file made here goes
    ASSERT_TRUE(fs::exists(dir / "claimed"));      // a claim stays for its owner,
    EXPECT_EQ(fs::file_size(dir / "claimed"), 0u); // empty again
}

} // namespace
