// The files behind the views: what each body file holds, byte for byte; the attachment files that
// may be opened, saved and cleared, and the types that ask before they open.
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FileContents.h"
#include "BodyFiles.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;
using namespace reading;

using testsupport::FileText;
using testsupport::WriteFile;

// lstat looks at the path itself, so a symbolic link gives its own mode and not its target's. The
// struct starts zeroed and the call's result is not looked at, so a path that does not exist
// yields 0; a mask test that expects 0 needs another check that the file is there.
mode_t Mode(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(BodyFilesTest, EachBodyFileHoldsItsExactBytes)
{
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {"html unchanged", HtmlFileBytes(std::string_view("<html>\xCF\xF0\xE8</html>")), "<html>\xCF\xF0\xE8</html>"},
        {"no html", HtmlFileBytes(std::string_view()), ""},
        {"rtf and one zero", RtfFileBytes("{\\rtf1\\ansi \\'e9}"), std::string("{\\rtf1\\ansi \\'e9}\0", 18)},
        {"text: mark, utf-8, zero", TextFileBytes(u"Hi\r\nü€"), std::string("\xEF\xBB\xBFHi\r\n\xC3\xBC\xE2\x82\xAC\0", 13)},
        {"empty text", TextFileBytes(u""), std::string("\xEF\xBB\xBF\0", 4)},
        // RTF known only as wide text: what the legacy code page holds as bytes, the rest as \uN?.
        {"wide rtf, 1252", RtfBytesOfText(u"{\\rtf1 caf\u00e9 \u20ac \u0416}", 1252),
         "{\\rtf1 caf\xE9 \x80 \\u1046?}"},
        {"wide rtf, 1251", RtfBytesOfText(u"\u0416\u00e9", 1251), "\xC6\\u233?"},
        {"wide rtf, surrogates", RtfBytesOfText(u"\U0001F600", 1252), "\\u-10179?\\u-8704?"},
        {"wide rtf, high value", RtfBytesOfText(u"\uFFFD", 1252), "\\u-3?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(BodyFilesTest, ABodyFileIsWrittenInPlaceNeverThroughALink)
{
    testsupport::ScratchDir dir("body");
    const fs::path outside = dir / "outside.txt";
    WriteFile(outside, "keep");
    fs::create_directory(dir / "temp");
    const fs::path folder = dir / "temp";
    // The link takes the name of a body file and points out of the folder, so a write that
    // followed it would change outside.txt.
    fs::create_symlink(outside, folder / "temphtml.htm");

    EXPECT_FALSE(WriteFolderFile(folder, "temphtml.htm", "<html>"));
    EXPECT_EQ(FileText(outside), "keep");
    EXPECT_FALSE(WriteFolderFile(folder, "../escape.htm", "x"));
    EXPECT_FALSE(fs::exists(dir / "escape.htm"));
    // Joined to an empty folder the name would stand alone and resolve against the working
    // directory, so this has to be refused as well.
    EXPECT_FALSE(WriteFolderFile(fs::path(), "temprtf.rtf", "x"));

    ASSERT_TRUE(WriteFolderFile(folder, "temprtf.rtf", "long content"));
    ASSERT_TRUE(WriteFolderFile(folder, "temprtf.rtf", "short")); // truncated, not overlaid
    EXPECT_EQ(FileText(folder / "temprtf.rtf"), "short");
    // The mask drops the file type bits that st_mode also holds; what remains must be read and
    // write for the owner alone.
    EXPECT_EQ(Mode(folder / "temprtf.rtf") & 0777, 0600u);
    EXPECT_FALSE(ReadRegularFile(folder / "temphtml.htm")); // a link is not read through either
}

TEST(BodyFilesTest, ClearingTouchesOnlyEntriesDirectlyInTheFolder)
{
    testsupport::ScratchDir dir("clear");
    const fs::path folder = dir / "temp";
    fs::create_directories(folder / "a");
    WriteFile(dir / "outside.txt", "keep");
    WriteFile(folder / "a" / "b", "keep");
    WriteFile(folder / "0a.txt", "go");
    fs::create_symlink(dir / "outside.txt", folder / "link");
    struct Case {
        fs::path path;
        bool removed;
        fs::path survivor; // what must still exist afterwards
    };
    // Only a direct child that is not a directory may go. The row for a/b fails because it lies
    // one level down, the row for a because it is a directory, and a missing entry reports false.
    // The rows share one folder, so a wrong deletion in one row can also show up in a later one.
    const Case cases[] = {
        {folder / "0a.txt", true, {}},
        {folder / ".." / "outside.txt", false, dir / "outside.txt"},
        {folder / "..", false, dir.Path()},
        {folder / "a/b", false, folder / "a" / "b"},
        {folder / "a", false, folder / "a"},
        {folder / "link", true, dir / "outside.txt"}, // the link goes, its target stays
        {dir / "outside.txt", false, dir / "outside.txt"},
        {folder / "missing", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(DeleteFolderEntry(folder, c.path), c.removed);
        if (!c.survivor.empty()) {
            EXPECT_TRUE(fs::exists(c.survivor));
        }
    }
    EXPECT_EQ(FileText(dir / "outside.txt"), "keep");
    // symlink_status asks about the link itself; exists on the bare path would follow it to its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
}

TEST(BodyFilesTest, TypesThatRunCodeAreRecognised)
{
    testsupport::ScratchDir dir("types");
    struct Case {
        const char* name;
        std::string content;
        bool executable;
    };
    // The ELF mark is written as two literals because E is a hex digit, and a single literal would
    // read it as part of the \x7F escape.
    const Case cases[] = {
        {"run.sh", "#!/bin/sh\necho hi\n", true},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", true},
        {"setup.exe", "MZ\x90\x00", true},
        {"SETUP.EXE", "MZ", true},
        {"tool.jar", "PK\x03\x04", true},
        {"tool.AppImage", "\x7F" "ELF", true},
        {"package.deb", "!<arch>\ndebian-binary", true},
        {"script.txt", "#!/bin/sh\nrm -rf ~\n", true}, // a shell script however it is named
        {"report.pdf", "%PDF-1.4\n", false},
        {"notes.txt", "just text\n", false},
        {"photo.jpg", "\xFF\xD8\xFF\xE0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.content);
        EXPECT_EQ(IsExecutableType(dir / c.name), c.executable);
    }
}

TEST(BodyFilesTest, SaveAsNeverReplacesUnaskedAndGivesNoExecBit)
{
    testsupport::ScratchDir dir("save");
    const fs::path source = dir / "0run.sh";
    // The source can be read but not written, so saving must manage with read access alone.
    WriteFile(source, "#!/bin/sh\n");
    ::chmod(source.c_str(), 0400);
    const fs::path target = dir / "saved.sh";

    EXPECT_EQ(SaveAttachmentCopy(source, target, false), SaveResult::Saved);
    EXPECT_EQ(FileText(target), "#!/bin/sh\n");
    EXPECT_EQ(Mode(target) & 0111, 0u);

    WriteFile(target, "mine");
    EXPECT_EQ(SaveAttachmentCopy(source, target, false), SaveResult::Exists);
    EXPECT_EQ(FileText(target), "mine");
    EXPECT_EQ(SaveAttachmentCopy(source, target, true), SaveResult::Saved);
    EXPECT_EQ(FileText(target), "#!/bin/sh\n");

    // A link at the target is never written through, asked or not.
    WriteFile(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "trap");
    EXPECT_EQ(SaveAttachmentCopy(source, dir / "trap", false), SaveResult::Exists);
    // Consent to overwrite covers a regular file such as saved.sh above, but not a link: the
    // answer stays Exists even with true.
    EXPECT_EQ(SaveAttachmentCopy(source, dir / "trap", true), SaveResult::Exists);
    EXPECT_EQ(FileText(dir / "victim"), "keep");

    // This failing save comes before the sweep of the directory, so the sweep covers completed,
    // refused and failed saves alike.
    EXPECT_EQ(SaveAttachmentCopy(dir / "missing", dir / "x", false), SaveResult::Failed);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.');
}

} // namespace
