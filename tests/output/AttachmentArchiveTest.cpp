// Attachment archives of the compact saves: the archive's name beside the extracted file, its one
// entry as unzip reads it, the names an attachment is added under, the created-file list, and the
// plain file handed back when no archive can be written.
#include <fstream>
#include <sys/stat.h>

#include "ItemOutputs.h"
#include "FileContents.h"
#include "MainFrm.h"
#include "RunCommand.h"
#include "ScanEngine.h"
#include "TestTemp.h"

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

namespace {

using testsupport::WriteFile;

// Runs unzip and returns what RunCommand captured. The options go in unquoted, so one string can
// carry several; only the path is quoted. The exit status is handed out just to callers that pass
// a pointer.
std::string Unzip(const std::string& options, const fs::path& archive, int* status = nullptr)
{
    std::string out;
    const int rc = RunCommand("unzip " + options + " " + Quote(archive), &out);
    if (status)
        *status = rc;
    return out;
}

// An archive that unzip tests clean and lists with exactly the entry `entry` holding `bytes`.
void ExpectArchive(const fs::path& archive, const std::string& entry, const std::string& bytes)
{
    int status = -1;
    // The test run checks the stored checksums, and its text is printed if the status is not 0.
    const std::string test = Unzip("-tq", archive, &status);
    EXPECT_EQ(status, 0) << test;
    // This mode lists one name per line and nothing else, so equality with the name plus one
    // newline also proves there is no second entry.
    EXPECT_EQ(Unzip("-Z1", archive), entry + "\n");
    std::string content;
    // The entry's raw bytes come through the pipe; stderr is dropped so that no message can mix
    // with them.
    EXPECT_EQ(RunCommand("unzip -p " + Quote(archive) + " 2>/dev/null", &content), 0);
    EXPECT_EQ(content, bytes);
}

// Gives each test a fresh scratch folder, one frame and both engine kinds, so the created-file
// lists are new for every test.
class AttachmentArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        normal.m_pSession = &frame;
        advance.m_pSession = &frame;
    }

    testsupport::ScratchDir dir;
    // Declared ahead of the engines, so it is destroyed after them and their session pointers stay
    // valid for their whole life.
    CMainFrame frame{&ItemOutputs::Instance()};
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
};

TEST_F(AttachmentArchiveTest, NamedArchivesHoldTheBracketedName)
{
    // The first dot splits the name: what precedes it stays in front and the rest goes into
    // brackets, so "a.b.c" gives "a(b.c)" and a name without a dot gets empty brackets. In
    // "../up.txt" nothing precedes the first dot, leaving "./up.txt" for the brackets; the entry
    // turns the slash into an underscore while the shown name keeps it.
    const struct {
        const char* display;
        const char* entry;
        const char* shown;
    } cases[] = {
        {"report.pdf", "report(pdf)", "report(pdf).zip"},
        {"a.b.c", "a(b.c)", "a(b.c).zip"},
        {"noext", "noext()", "noext().zip"},
        {"", "()", "().zip"},
        {".hidden", "(hidden)", "(hidden).zip"},
        {"../up.txt", "(._up.txt)", "(./up.txt).zip"}, // no folder inside the archive
        {"\xe6\x8a\xa5\xe5\x91\x8a.docx", "\xe6\x8a\xa5\xe5\x91\x8a(docx)", "\xe6\x8a\xa5\xe5\x91\x8a(docx).zip"},
    };
    // Counts across both loops, so each call gets its own source file and its ".zip" name is still
    // free.
    int n = 0;
    for (const auto& c : cases) {
        for (const bool useAdvance : {false, true}) {
            const fs::path file = dir / ("0attachment" + std::to_string(n++));
            // The payload repeats the display name, so an archive holding another case's file
            // would be noticed.
            WriteFile(file, "payload " + std::string(c.display));
            VARIANT archive, shown;
            const CString display = CString::FromUtf8(c.display);
            const bool zipped = useAdvance ? advance.ZipAttachmentFileNamed(CString::FromUtf8(file.string()), display, archive, shown)
                                           : normal.ZipAttachmentFileNamed(CString::FromUtf8(file.string()), display, archive, shown);
            ASSERT_TRUE(zipped) << c.display;
            EXPECT_EQ(archive.bstrVal.ToUtf8(), file.string() + ".zip") << c.display;
            EXPECT_EQ(shown.bstrVal.ToUtf8(), c.shown) << c.display;
            ExpectArchive(file.string() + ".zip", c.entry, "payload " + std::string(c.display));
            const FolderPathList& created = useAdvance ? advance.m_pCreatedFiles : normal.m_pCreatedFiles;
            ASSERT_FALSE(created.empty());
            // The list is not cleared between rounds, so this holds only if the newest archive
            // stands first.
            EXPECT_EQ(created.front().name, file.string() + ".zip");
        }
    }
}

TEST_F(AttachmentArchiveTest, KeptArchivesHoldTheNameUnchanged)
{
    const fs::path file = dir / "0photo.jpg";
    WriteFile(file, "jpeg bytes");
    VARIANT archive, shown;
    // A static call with no engine behind it. The archive on disk is named after the file,
    // "0photo.jpg.zip", while the entry and the shown name stay "photo.jpg".
    ASSERT_TRUE(ScanEngine::ZipAttachmentFile(CString::FromUtf8(file.string()), CString(u"photo.jpg"), archive, shown));
    EXPECT_EQ(archive.bstrVal.ToUtf8(), file.string() + ".zip");
    EXPECT_EQ(shown.bstrVal.ToUtf8(), "photo.jpg");
    ExpectArchive(file.string() + ".zip", "photo.jpg", "jpeg bytes");
    EXPECT_TRUE(normal.m_pCreatedFiles.empty()); // the archive stays in the output folder
}

TEST_F(AttachmentArchiveTest, TakenArchiveNamesGetTheNextNumber)
{
    const fs::path file = dir / "x";
    WriteFile(file, "data");
    WriteFile(dir / "x.zip", "taken");
    WriteFile(dir / "x0.zip", "taken");
    testsupport::ScratchDir outside("outside");
    // The link's target does not exist, so a check that follows links would call this name free,
    // and writing to it would create planted.zip in the other folder. The name has to count as
    // taken.
    fs::create_symlink(outside / "planted.zip", dir / "x1.zip");

    VARIANT archive, shown;
    ASSERT_TRUE(normal.ZipAttachmentFileNamed(CString::FromUtf8(file.string()), CString(u"x"), archive, shown));
    // x.zip, x0.zip and x1.zip are taken, which leaves x2.zip; that archive in turn pushes the
    // next call to x3.zip.
    EXPECT_EQ(archive.bstrVal.ToUtf8(), (dir / "x2.zip").string());
    ASSERT_TRUE(ScanEngine::ZipAttachmentFile(CString::FromUtf8(file.string()), CString(u"x"), archive, shown));
    EXPECT_EQ(archive.bstrVal.ToUtf8(), (dir / "x3.zip").string());
    EXPECT_EQ(testsupport::FileText(dir / "x.zip"), "taken");
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST_F(AttachmentArchiveTest, SmallAndEmptyFilesAreWholeInTheArchive)
{
    // The last payload needs its explicit length of 4, because a plain literal would end at its
    // leading zero byte.
    for (const std::string& bytes : {std::string("8 bytes!"), std::string(), std::string("\0\x01\x02\xff", 4)}) {
        const fs::path file = dir / ("0small" + std::to_string(bytes.size()));
        WriteFile(file, bytes);
        VARIANT archive, shown;
        ASSERT_TRUE(normal.ZipAttachmentFileNamed(CString::FromUtf8(file.string()), CString(u"a.bin"), archive, shown));
        ExpectArchive(archive.bstrVal.ToUtf8(), "a(bin)", bytes);
    }
}

// On failure both calls return false and still fill their results: the archive value is the
// extracted file's own path, even if that file is gone, and the shown name has neither brackets
// nor ".zip".
TEST_F(AttachmentArchiveTest, NoArchiveLeavesThePlainFile)
{
    WriteFile(dir / "file", "x");
    const fs::path readOnly = dir / "readonly";
    fs::create_directory(readOnly);
    // Written before the folder loses its write permission. The mode is put back at the end, since
    // entries of a folder without it cannot be deleted.
    WriteFile(readOnly / "0a.txt", "data");
    ::chmod(readOnly.c_str(), 0555);

    const struct {
        const char* what;
        fs::path file;
        bool skipAsRoot;
    } cases[] = {
        {"a folder that takes no file", readOnly / "0a.txt", true},
        {"a folder that is a file", dir / "file" / "0a.txt", false},
        {"an extracted file that is gone", dir / "0gone.txt", false},
    };
    for (const auto& c : cases) {
        if (c.skipAsRoot && ::geteuid() == 0)
            continue; // the superuser writes into any folder
        // Counts everything below the scratch folder; the same count afterwards shows that no
        // half-written archive stays behind.
        const auto before = std::distance(fs::recursive_directory_iterator(dir.Path()), fs::recursive_directory_iterator());
        for (const bool named : {true, false}) {
            VARIANT archive, shown;
            const CString file = CString::FromUtf8(c.file.string());
            const bool zipped = named ? normal.ZipAttachmentFileNamed(file, CString(u"a.txt"), archive, shown)
                                      : ScanEngine::ZipAttachmentFile(file, CString(u"a.txt"), archive, shown);
            EXPECT_FALSE(zipped) << c.what;
            EXPECT_EQ(archive.bstrVal.ToUtf8(), c.file.string()) << c.what;
            EXPECT_EQ(shown.bstrVal.ToUtf8(), "a.txt") << c.what;
        }
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.Path()), fs::recursive_directory_iterator()), before)
            << c.what;
        EXPECT_TRUE(normal.m_pCreatedFiles.empty()) << c.what;
    }
    ::chmod(readOnly.c_str(), 0755);
}

TEST_F(AttachmentArchiveTest, LongPathsStayWithinTheCreatedFileList)
{
    // A folder whose files' archives would not fit a list entry: the archive takes a short name there.
    const fs::path folder = dir / std::string(219 - dir.Path().string().size(), 'f'); // 220 bytes
    fs::create_directory(folder);
    // The usual archive path would take 220 + 26 + 4 = 250 bytes, which is refused;
    // "/attachment.zip" brings it to 235, which is accepted.
    const fs::path file = folder / "0long-attachment-name.pdf";
    WriteFile(file, "pdf");
    VARIANT archive, shown;
    ASSERT_TRUE(normal.ZipAttachmentFileNamed(CString::FromUtf8(file.string()), CString(u"long.pdf"), archive, shown));
    EXPECT_EQ(archive.bstrVal.ToUtf8(), (folder / "attachment.zip").string());
    ASSERT_FALSE(normal.m_pCreatedFiles.empty());
    EXPECT_EQ(normal.m_pCreatedFiles.front().name, (folder / "attachment.zip").string());
    // Only the file on disk gets the short name; the entry is still built from the display name.
    ExpectArchive(folder / "attachment.zip", "long(pdf)", "pdf");

    // A folder too long for even that: the plain file goes, and nothing is left to delete.
    const fs::path deep = dir / std::string(244 - dir.Path().string().size(), 'g'); // 245 bytes
    fs::create_directory(deep);
    // Here "/0a.zip" would end at 252 bytes and "/attachment.zip" at 260, so neither name fits.
    WriteFile(deep / "0a", "a");
    // Drops the entry of the first half, which would otherwise fail the check for an empty list.
    normal.m_pCreatedFiles.clear();
    EXPECT_FALSE(normal.ZipAttachmentFileNamed(CString::FromUtf8((deep / "0a").string()), CString(u"a"), archive, shown));
    EXPECT_TRUE(normal.m_pCreatedFiles.empty());
    // The one entry is the source file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
}

} // namespace
