// The folder tree of an export: path elements made of folder names, the directories of the file
// formats and the mbox files with their ".sbd" directories, all under the export's folder.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "FileContents.h"
#include "CodePage.h"
#include "MboxFile.h"
#include "OutputFolders.h"
#include "TestTemp.h"

using namespace exportfiles;
namespace fs = std::filesystem;

namespace {

using testsupport::FileText;

// The text lands wherever the descriptor points, so reading the files back by name shows which one
// the last call left open. A failed ASSERT in here returns from this helper only; the calling test
// runs on.
void Write(int fd, const std::string& text)
{
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputFoldersTest, FolderNamesBecomeOnePathElement)
{
    // A replaced character leaves one underscore, so the ten characters of the sixth case give ten
    // underscores. A name made of dots only gets an underscore in front, which keeps "." and ".."
    // from meaning the current or the parent directory; "..a" is an ordinary name and stays. Three
    // blanks are trimmed to nothing and then end as "_", like the empty name.
    const struct {
        const char* name;
        bool trim;
        const char* element;
    } cases[] = {
        {"Inbox", true, "Inbox"},
        {"a/b:c", true, "a_b_c"},
        {"a/b:c", false, "a_b_c"},
        {" Inbox ", true, "Inbox"},
        {" Inbox ", false, " Inbox "},
        {"\\,/:?*\"<>|", false, "__________"},
        {"tab\there", false, "tab_here"},
        {".", false, "_."},
        {"..", true, "_.."},
        {"...", false, "_..."},
        {"..a", false, "..a"},
        {"", false, "_"},
        {"   ", true, "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderPathElement(c.name, c.trim), c.element) << '"' << c.name << '"' << c.trim;

    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "\xe6\xbc\xa2"; // 300 bytes of CJK
    // Each character takes three bytes, so a cut at a plain byte count could fall inside one. The
    // UTF-8 check below catches that.
    const std::string element = FolderPathElement(longName, false);
    EXPECT_LE(element.size(), kMaxFolderNameBytes);
    EXPECT_TRUE(codepage::IsValidUtf8(element));
}

TEST(OutputFoldersTest, DirectoriesOfTheFolderLevels)
{
    testsupport::ScratchDir root;
    const std::string rootText = root.Path().string();

    // Without levels the result is the root with a slash added, and no directory is made.
    const FolderChain none = CreateOutputDirectories(rootText, {}, true);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.exportDir, rootText + "/");
    EXPECT_TRUE(fs::is_empty(root.Path()));

    // This time the root ends in a slash, and the result still has just one. The level ".."
    // becomes "_..", so the chain goes one level deeper instead of climbing out of "a_b_c".
    const FolderChain chain = CreateOutputDirectories(rootText + "/", {"Top", " Inbox ", "a/b:c", ".."}, true);
    EXPECT_TRUE(chain.ok);
    EXPECT_EQ(chain.exportDir, rootText + "/Top/Inbox/a_b_c/_../");
    EXPECT_TRUE(fs::is_directory(chain.exportDir));

    // Again: the existing directories are taken as they are.
    std::ofstream(root / "Top" / "Inbox" / "kept") << "kept";
    EXPECT_TRUE(CreateOutputDirectories(rootText, {"Top", " Inbox "}, true).ok);
    EXPECT_EQ(FileText(root / "Top" / "Inbox" / "kept"), "kept");

    // Without trimming, " Inbox " is another directory than the "Inbox" made above; both lie under
    // the same "Top".
    const FolderChain untrimmed = CreateOutputDirectories(rootText, {"Top", " Inbox "}, false);
    EXPECT_EQ(untrimmed.exportDir, rootText + "/Top/ Inbox /");
    EXPECT_TRUE(fs::is_directory(untrimmed.exportDir));

    // Only levels are created, never the root: an empty root and a missing one both fail.
    EXPECT_FALSE(CreateOutputDirectories("", {"Top"}, true).ok);
    EXPECT_FALSE(CreateOutputDirectories((root / "missing").string(), {"Top"}, true).ok);
}

TEST(OutputFoldersTest, ALinkOrFileInTheTreeIsNotALevel)
{
    testsupport::ScratchDir root;
    testsupport::ScratchDir outside("outside");
    // The link leads to a real directory, so a check that follows links would accept it as a level
    // and make "Inner" outside the root.
    fs::create_symlink(outside.Path(), root / "Linked");
    std::ofstream(root / "Plain") << "file";

    EXPECT_FALSE(CreateOutputDirectories(root.Path().string(), {"Linked", "Inner"}, true).ok);
    EXPECT_FALSE(CreateOutputDirectories(root.Path().string(), {"Plain"}, true).ok);
    int mbox = -1;
    EXPECT_FALSE(CreateMboxFolders(root.Path().string(), {"Linked", "Inner"}, mbox).ok);
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    CloseMboxFile(mbox);
}

TEST(OutputFoldersTest, MboxTreeOfThreeLevels)
{
    testsupport::ScratchDir root;
    const std::string rootText = root.Path().string();
    int mbox = -1;
    // Each level gets an mbox file, but only a level with another one below it gets a ".sbd"
    // directory. So C has a file and no "C.sbd", and exportDir is the directory that holds C's
    // file.
    const FolderChain chain = CreateMboxFolders(rootText, {"A", "B", "C"}, mbox);
    EXPECT_TRUE(chain.ok);
    EXPECT_EQ(chain.exportDir, rootText + "/A.sbd/B.sbd/");
    ASSERT_GE(mbox, 0);
    for (const char* file : {"A", "A.sbd/B", "A.sbd/B.sbd/C"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    for (const char* dir : {"A.sbd", "A.sbd/B.sbd"})
        EXPECT_TRUE(fs::is_directory(root / dir)) << dir;
    EXPECT_FALSE(fs::exists(root / "A.sbd/B.sbd/C.sbd"));
    Write(mbox, "into C");
    EXPECT_EQ(FileText(root / "A.sbd/B.sbd/C"), "into C");

    // A mail of A, then the siblings B and D: A is reopened, never truncated, and shares A.sbd.
    CreateMboxFolders(rootText, {"A"}, mbox);
    // The call before replaced the descriptor of C with that of A, so the same variable now writes
    // to another file.
    Write(mbox, "into A");
    CreateMboxFolders(rootText, {"A", "B"}, mbox);
    Write(mbox, "+B");
    CreateMboxFolders(rootText, {"A", "D"}, mbox);
    // A was a level of two more calls after its text was written, so this also shows that passing
    // through a level leaves its file alone.
    EXPECT_EQ(FileText(root / "A"), "into A");
    EXPECT_EQ(FileText(root / "A.sbd/B"), "+B");
    EXPECT_TRUE(fs::is_regular_file(root / "A.sbd/D"));
    EXPECT_EQ(FileText(root / "A.sbd/B.sbd/C"), "into C");

    // No level: the earlier file is closed and none is opened.
    const FolderChain none = CreateMboxFolders(rootText, {}, mbox);
    EXPECT_EQ(mbox, -1);
    EXPECT_EQ(none.exportDir, rootText + "/");
}

TEST(OutputFoldersTest, MboxNamesKeepBlanksAndLoseSeparators)
{
    testsupport::ScratchDir root;
    int mbox = -1;
    // There is no trim flag here: the blanks stay in the file's name and in its ".sbd" directory,
    // while separators and ".." are replaced as in the plain folder tree.
    CreateMboxFolders(root.Path().string(), {" Inbox ", "a/b:c", ".."}, mbox);
    EXPECT_TRUE(fs::is_regular_file(root / " Inbox "));
    EXPECT_TRUE(fs::is_regular_file(root / " Inbox .sbd" / "a_b_c"));
    EXPECT_TRUE(fs::is_regular_file(root / " Inbox .sbd" / "a_b_c.sbd" / "_.."));
    EXPECT_GE(mbox, 0);
    CloseMboxFile(mbox);
}

TEST(OutputFoldersTest, MboxFileThatIsNoFileIsRefused)
{
    testsupport::ScratchDir root;
    testsupport::ScratchDir outside("outside");
    std::ofstream(outside / "victim") << "precious";
    fs::create_symlink(outside / "victim", root / "Linked");
    // Opening a pipe for writing normally waits for a reader, so a plain open would hang the test
    // here rather than fail it.
    ASSERT_EQ(::mkfifo((root / "Pipe").c_str(), 0600), 0);
    fs::create_directory(root / "Dir");

    for (const char* name : {"Linked", "Pipe", "Dir"}) {
        int mbox = -1;
        const FolderChain chain = CreateMboxFolders(root.Path().string(), {name}, mbox);
        EXPECT_FALSE(chain.ok) << name;
        // A refused file leaves the descriptor at -1, so the caller has nothing to write to or
        // close.
        EXPECT_EQ(mbox, -1) << name;
    }
    EXPECT_EQ(FileText(outside / "victim"), "precious");
}

} // namespace
