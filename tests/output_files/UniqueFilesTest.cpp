// New output files under unique names: numbered names while a name is taken, links never followed,
// the search ended by any other failure, and nothing created outside the export's folder.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FileContents.h"
#include "FileSizeLimit.h"
#include "TestTemp.h"
#include "UniqueFiles.h"

using namespace exportfiles;
namespace fs = std::filesystem;

namespace {

// An existing file is emptied first and a link is followed, so this is for setting up files and
// not for names under test.
void Touch(const fs::path& path, const std::string& text = {})
{
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::FileText;

TEST(UniqueFilesTest, TakenNamesGetTheNextNumber)
{
    // The number goes in front of the extension and starts at 0, and the lowest free one wins:
    // with "x.eml" and "x1.eml" taken, the result is "x0.eml". A name that is only an extension
    // has nothing before the number, hence "0.msg".
    const struct {
        const char* what;
        std::vector<std::string> existing;
        const char* name;
        const char* extension;
        const char* created;
    } cases[] = {
        {"a free name", {}, "x.msg", ".msg", "x.msg"},
        {"x.msg taken", {"x.msg"}, "x.msg", ".msg", "x0.msg"},
        {"x.msg and x0.msg taken", {"x.msg", "x0.msg"}, "x.msg", ".msg", "x1.msg"},
        {"the whole extension goes", {"x.html"}, "x.html", ".html", "x0.html"},
        {"pdf", {"x.pdf", "x0.pdf", "x1.pdf"}, "x.pdf", ".pdf", "x2.pdf"},
        {"a gap is filled", {"x.eml", "x1.eml"}, "x.eml", ".eml", "x0.eml"},
        {"the name only of an extension", {".msg"}, ".msg", ".msg", "0.msg"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        for (const auto& name : c.existing)
            Touch(dir / name, "kept");
        const Claim claim = ClaimUniqueFile((dir / c.name).string(), c.extension, dir.Path().string());
        EXPECT_TRUE(claim.created) << c.what;
        EXPECT_EQ(claim.error, 0) << c.what;
        EXPECT_EQ(claim.path, (dir / c.created).string()) << c.what;
        EXPECT_TRUE(fs::is_regular_file(claim.path)) << c.what;
        // A claim only reserves the name with an empty file; filling it is left to the caller.
        EXPECT_EQ(fs::file_size(claim.path), 0u) << c.what;
        // The old files hold text, so one that was opened and truncated on the way to a free name
        // would show here.
        for (const auto& name : c.existing)
            EXPECT_EQ(FileText(dir / name), "kept") << c.what;
    }
}

TEST(UniqueFilesTest, MailsOfOneNameAreNumberedInTurn)
{
    testsupport::ScratchDir dir;
    const std::string path = (dir / "Unknown.msg").string();
    std::vector<std::string> names;
    // The same path is passed each time. The empty file left by one claim is what makes the next
    // claim move on, so the numbers come from the folder's content.
    for (int i = 0; i < 4; ++i)
        names.push_back(fs::path(ClaimUniqueFile(path, ".msg", dir.Path().string()).path).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"Unknown.msg", "Unknown0.msg", "Unknown1.msg", "Unknown2.msg"}));
}

TEST(UniqueFilesTest, APlantedLinkIsNotFollowed)
{
    testsupport::ScratchDir dir;
    testsupport::ScratchDir outside("outside");
    Touch(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", dir / "x.msg");
    // An existence check that follows links would call this name free, and a plain create would
    // then make the file "nothing" outside the folder.
    fs::create_symlink(outside / "nothing", dir / "x0.msg"); // a dangling link counts as taken too

    const Claim claim = ClaimUniqueFile((dir / "x.msg").string(), ".msg", dir.Path().string());
    EXPECT_TRUE(claim.created);
    EXPECT_EQ(claim.path, (dir / "x1.msg").string());
    EXPECT_EQ(FileText(outside / "victim"), "precious");
    EXPECT_FALSE(fs::exists(outside / "nothing"));
}

TEST(UniqueFilesTest, AnyOtherFailureEndsTheSearch)
{
    testsupport::ScratchDir dir;
    Touch(dir / "file");
    // An error of 0 marks the one case that succeeds. The calls below pass no root, so the errors
    // are those of the file system and not of the check against a root.
    const struct {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        {"missing folder", (dir / "missing" / "x.msg").string(), ENOENT},
        {"a file as folder", (dir / "file" / "x.msg").string(), ENOTDIR},
        {"a folder of that name", (dir / "sub.msg").string(), 0},
    };
    // The table holds paths only, so the directory can still be made here, before the loop claims
    // its name.
    fs::create_directory(dir / "sub.msg");
    for (const auto& c : cases) {
        const Claim claim = ClaimUniqueFile(c.path, ".msg");
        if (c.error) {
            EXPECT_FALSE(claim.created) << c.what;
            EXPECT_EQ(claim.error, c.error) << c.what;
            // A failed claim still carries the path that was asked for, with no number added, so
            // the caller can name it in a message.
            EXPECT_EQ(claim.path, c.path) << c.what;
        } else {
            // A directory takes the name like a file does.
            EXPECT_TRUE(claim.created) << c.what;
            EXPECT_EQ(claim.path, (dir / "sub0.msg").string()) << c.what;
        }
    }
    // The three entries are "file", the directory "sub.msg" and the claimed "sub0.msg"; the failed
    // cases added nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
}

TEST(UniqueFilesTest, NothingIsCreatedOutsideTheRoot)
{
    testsupport::ScratchDir outside("outside");
    testsupport::ScratchDir dir;
    const fs::path root = dir / "recovered";
    fs::create_directory(root);
    fs::create_directory(root / "Inbox");
    fs::create_symlink(outside.Path(), root / "Linked");

    // Comparing path texts would not do: the path through ".." and the one through the link both
    // begin with the root's text but lead out of it. A folder below the root is accepted.
    const struct {
        const char* what;
        std::string path;
        bool created;
    } cases[] = {
        {"in the root", (root / "a.msg").string(), true},
        {"in a folder below", (root / "Inbox" / "a.msg").string(), true},
        {"through ..", (root / "Inbox" / ".." / ".." / "a.msg").string(), false},
        {"through a linked folder", (root / "Linked" / "a.msg").string(), false},
        {"beside the root", (dir / "a.msg").string(), false},
        {"the name ..", (root / "Inbox" / "..").string(), false},
    };
    for (const auto& c : cases) {
        const Claim claim = ClaimUniqueFile(c.path, ".msg", root.string());
        EXPECT_EQ(claim.created, c.created) << c.what;
        if (!c.created) {
            // Every refusal here gives EXDEV, which tells a path outside the root from a missing
            // folder (ENOENT) or a file used as a folder (ENOTDIR).
            EXPECT_EQ(claim.error, EXDEV) << c.what;
        }
    }
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    EXPECT_FALSE(fs::exists(dir / "a.msg"));
}

// The result points into the text and owns nothing, so the string must outlive the call that reads
// it. A temporary made in the argument list lasts until the end of that full expression.
std::span<const uint8_t> UniqueFilesBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The same writes by the folder's path and through the folder held open.
TEST(UniqueFilesTest, WrittenFilesAreMadeOnceUnderAFreeName)
{
    // Each pass starts with fresh folders, so both ways of writing face the same taken names and
    // must give the same results.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "folder held open" : "folder by path");
        testsupport::ScratchDir dir;
        testsupport::ScratchDir outside("outside");
        Touch(dir / "x.eml", "kept");
        Touch(outside / "victim", "precious");
        fs::create_symlink(outside / "victim", dir / "x0.eml"); // a planted link is passed by, not followed
        const std::string folder = dir.Path().string() + "/";
        // The folder is opened in both passes, but only the pass with held set writes through it.
        const OutputFolder open(folder);
        ASSERT_GE(open.Descriptor(), 0);
        const auto write = [&](std::string_view name, const std::string& text) {
            return held ? WriteUniqueFile(open, name, ".eml", UniqueFilesBytes(text))
                        : WriteUniqueFile(folder, name, ".eml", UniqueFilesBytes(text));
        };
        // The empty text shows that a mail of no bytes still gets its file and does not count as a
        // failed write.
        const std::vector<std::string> texts = {"first mail", "second mail", ""};
        std::vector<std::string> names;
        for (const std::string& text : texts) {
            const Claim claim = write("x.eml", text);
            ASSERT_TRUE(claim.created) << claim.error;
            EXPECT_FALSE(claim.writeFailed);
            EXPECT_EQ(claim.path.substr(0, folder.size()), folder);
            EXPECT_EQ(FileText(claim.path), text);
            names.push_back(fs::path(claim.path).filename());
        }
        // "x.eml" is taken by a file and "x0.eml" by the link, so the first mail gets number 1.
        EXPECT_EQ(names, (std::vector<std::string>{"x1.eml", "x2.eml", "x3.eml"}));
        EXPECT_EQ(FileText(dir / "x.eml"), "kept");
        EXPECT_EQ(FileText(outside / "victim"), "precious");

        // A name that is not one path element is refused before anything is made.
        for (const char* name : {"", ".", "..", "a/b.eml", "../x.eml"}) {
            // Such names would point to the folder itself, its parent or another directory. The
            // file is made relative to one folder, so the name has to be a single element.
            const Claim claim = write(name, "x");
            EXPECT_FALSE(claim.created) << name;
            EXPECT_EQ(claim.error, EINVAL) << name;
        }
        // The five entries are the kept file, the link and the three mails, so the refused names
        // left nothing behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 5);
        EXPECT_TRUE(fs::exists(outside / "victim"));
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
    }
}

// A folder held open that was removed and made again under its path: the files go to the folder the
// path names now, not nowhere.
TEST(UniqueFilesTest, AFolderHeldOpenThatIsGoneGivesWayToItsPath)
{
    testsupport::ScratchDir dir;
    const fs::path sub = dir / "Inbox";
    fs::create_directory(sub);
    const std::string folder = sub.string() + "/";
    // The folder must be opened before it is removed. The descriptor then stays valid but belongs
    // to the deleted directory, in which no file can be created any more, although the path names
    // a new one.
    const OutputFolder open(folder);
    ASSERT_GE(open.Descriptor(), 0);
    fs::remove(sub);
    fs::create_directory(sub);
    const Claim claim = WriteUniqueFile(open, "a.eml", ".eml", UniqueFilesBytes("mail"));
    ASSERT_TRUE(claim.created) << claim.error;
    // The claim reports the file under the folder's path, although the write was asked for through
    // the held folder.
    EXPECT_EQ(claim.path, folder + "a.eml");
    EXPECT_EQ(FileText(sub / "a.eml"), "mail");

    // A folder not there at all: the failure is the path's.
    fs::remove_all(sub);
    // The held folder is still the deleted one and its path now leads nowhere, so the second try
    // by path fails as well.
    const Claim gone = WriteUniqueFile(open, "b.eml", ".eml", UniqueFilesBytes("mail"));
    EXPECT_FALSE(gone.created);
    EXPECT_EQ(gone.error, ENOENT);
}

TEST(UniqueFilesTest, AFileNotWrittenWholeIsRemoved)
{
    testsupport::ScratchDir dir;
    const std::string folder = dir.Path().string() + "/";
    // The text has 65536 bytes against a limit of 4096, so the file can be created but not filled.
    const std::string big(64 * 1024, 'x');
    const testsupport::FileSizeLimit limit(4096);
    const Claim claim = WriteUniqueFile(folder, "big.eml", ".eml", UniqueFilesBytes(big));
    EXPECT_FALSE(claim.created);
    // This flag tells a file that was made and could not be filled from one that could not be made
    // at all. Both leave created false, and here the part already written is removed again.
    EXPECT_TRUE(claim.writeFailed);
    EXPECT_EQ(claim.error, EFBIG);
    EXPECT_EQ(claim.path, folder + "big.eml");
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(UniqueFilesTest, ExtensionOfEachSaveFormat)
{
    // Formats 7 to 11 repeat the extensions of 1 to 5 in the same order, six numbers higher; 12
    // and 13 give ".eml", and the unknown -1 falls back to ".msg".
    const std::pair<int, const char*> cases[] = {
        {1, ".msg"}, {2, ".eml"}, {3, ".rtf"}, {4, ".html"}, {5, ".pdf"}, {7, ".msg"},
        {8, ".eml"}, {9, ".rtf"}, {10, ".html"}, {11, ".pdf"}, {12, ".eml"}, {13, ".eml"}, {-1, ".msg"},
    };
    for (const auto& [format, extension] : cases)
        EXPECT_EQ(ExtensionForSaveFormat(format), extension) << format;
}

} // namespace
