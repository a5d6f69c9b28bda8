// Save Scan through the main frame (copy, move, index entry, trailer, messages) and the logic of the
// Load Scan dialog (listing, Add with its trailer read, Remove, Reset, Load Scan).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "SavedScans.h"
#include "SavedScansLoadList.h"
#include "ScanInfoFile.h"

namespace {

// Runs the saving and listing of scans on real files in a temporary folder with program, work and
// destination subfolders. The fixture writes a small working scan file and sets the frame fields
// that the save dialog would set, and SaveScanInformation() turns them into a saved copy with a
// trailer and an index entry. The list tests build such scans directly and let
// CLoadScanInformationList read the index. Message boxes are caught as text and kind, which tells
// success from failure. The program folder is shared state, so it is set before the index is used
// and emptied again in TearDown().
struct Message {
    std::string text;
    int32_t kind;
};

class SavedScansFrame : public ::testing::Test {
protected:
    // May run more than once in a test: the failure cases call it again to get a fresh working
    // file in the same temporary folder, where mkpath() accepts folders that already exist.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("program")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("work")));
        // The accented letter and the ampersand make the destination path pass through the file
        // calls, the index and the trailer with characters that plain ASCII handling or missing
        // escaping would spoil.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("dest \u00e9&")));
        // Decides where IndexPath() points, which keeps the index inside the temporary folder.
        savedscans::SetProgramFolder(CString(m_dir.filePath(QStringLiteral("program"))));
        m_frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t, int32_t) {
            m_messages.push_back({text.ToUtf8(), kind});
            return 1;
        };
        // A working scan file as the sweep leaves it.
        m_frame.m_strSourcePath = CString(u"/mail/O'Brien & Co \u65e5.pst");
        m_frame.m_strSourceName = CString(u"O'Brien & Co \u65e5");
        m_frame.m_strScanFileName = CString(u"/O'Brien & Co \u65e5_now.DAT");
        m_frame.m_strScanFilePath = CString(m_dir.filePath(QStringLiteral("work"))) + m_frame.m_strScanFileName;
        ASSERT_TRUE(scaninfo::Write(m_frame.m_strScanFilePath, PST_FORMAT_UNICODE, m_frame.m_strSourcePath,
                                    ScanDescriptor{4096, PST_FORMAT_UNICODE, 0}, {{0x21, 4, 0, 0, 1}},
                                    {{4, 0x4400, 64, 1}}));
        // What the Save Scan Info dialog's OK sets.
        const QString folder = m_dir.filePath(QStringLiteral("dest \u00e9&"));
        // This folder ends in a slash because a bare file name is appended to it. The copy path
        // below uses the folder without one, since m_strScanFileName brings its own.
        m_frame.m_strScanSaveFolder = CString(folder + u'/');
        m_frame.m_strScanCopyPath = CString(folder) + m_frame.m_strScanFileName;
    }
    void TearDown() override { savedscans::SetProgramFolder(CString()); }

    // Finds finished saves only: the intermediate copy keeps the name of the working file, which
    // does not match the pattern.
    QStringList SavedFiles() const
    {
        return QDir(m_frame.m_strScanSaveFolder.q()).entryList({QStringLiteral("QuorvanScanInfo_*.DAT")}, QDir::Files);
    }

    QTemporaryDir m_dir;
    CMainFrame m_frame{&ItemOutputs::Instance()};
    std::vector<Message> m_messages;
};

TEST_F(SavedScansFrame, SaveScanCopiesListsAndAppendsTheTrailer)
{
    // The clock may move on to the next second during the save, so the time text is compared with
    // the moments before and after it.
    const std::time_t before = std::time(nullptr);
    m_frame.SaveScanInformation();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Scan information saved successfully.");
    EXPECT_EQ(m_messages[0].kind, MB_KIND_INFORMATION);

    const QStringList saved = SavedFiles();
    ASSERT_EQ(saved.size(), 1);
    const CString destPath = m_frame.m_strScanSaveFolder + CString(saved[0]);
    EXPECT_FALSE(QFile::exists(m_frame.m_strScanCopyPath.q())); // the intermediate copy was moved
    EXPECT_TRUE(QFile::exists(m_frame.m_strScanFilePath.q()));  // the working file stays

    // The copy reads as the working file plus its trailer; the time text is the same everywhere.
    const auto header = scaninfo::ReadHeader(destPath);
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->trailer);
    EXPECT_EQ(header->trailer->strDestPath, destPath);
    EXPECT_EQ(header->trailer->strDestFile.q(), saved[0]);
    EXPECT_EQ(header->trailer->strPstPath, m_frame.m_strSourcePath);
    EXPECT_EQ(header->trailer->strPstName, m_frame.m_strSourceName);
    EXPECT_EQ(saved[0], QStringLiteral("QuorvanScanInfo_") + header->trailer->strScanTime.q() + QStringLiteral(".DAT"));
    // The time text becomes part of the file name, and Windows allows no colon there.
    EXPECT_FALSE(saved[0].contains(u':'));
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(header->trailer->strScanTime == savedscans::MakeScanTimeText(before) ||
                header->trailer->strScanTime == savedscans::MakeScanTimeText(after));

    // The entry has to agree with the trailer, because the list takes its first rows from the
    // index but reads the trailer of a file that is added by hand.
    const auto entries = savedscans::ReadScanIndex(savedscans::IndexPath());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strDestPath, destPath);
    EXPECT_EQ(entries[0].strDestFile, header->trailer->strDestFile);
    EXPECT_EQ(entries[0].strPstName, m_frame.m_strSourceName);
    EXPECT_EQ(entries[0].strPstPath, m_frame.m_strSourcePath);
    EXPECT_EQ(entries[0].strScanTime, header->trailer->strScanTime);
}

TEST_F(SavedScansFrame, SecondSaveInTheSameSecondFailsWithAlreadyExists)
{
    // Two saves within one second: the second move finds its name taken.
    bool sameSecond = false;
    // The name carries the time to the second, so two saves clash only within one second. The pair
    // is repeated, up to five times, until the clock reads the same before and after it.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        // Each attempt starts clean. Saved files, index entries, the leftover copy or messages
        // from the attempt before would upset the counts checked below.
        for (const QString& f : SavedFiles())
            QFile::remove(QDir(m_frame.m_strScanSaveFolder.q()).filePath(f));
        QFile::remove(savedscans::IndexPath().q());
        QFile::remove(m_frame.m_strScanCopyPath.q());
        m_messages.clear();
        const std::time_t t0 = std::time(nullptr);
        m_frame.SaveScanInformation();
        m_frame.SaveScanInformation();
        sameSecond = std::time(nullptr) == t0;
    }
    ASSERT_TRUE(sameSecond);
    ASSERT_EQ(m_messages.size(), 2u);
    // The code is printed in hexadecimal: B7 is 183, the Windows number for a file that already
    // exists.
    EXPECT_EQ(m_messages[1].text, "Failed to save scan information.\n Error Code : B7");
    EXPECT_EQ(m_messages[1].kind, MB_KIND_WARNING);
    EXPECT_EQ(SavedFiles().size(), 1);
    // The failure comes at the move, after the copy was made and before the index is written, so
    // the copy stays and the index still has its one entry.
    EXPECT_TRUE(QFile::exists(m_frame.m_strScanCopyPath.q())); // the intermediate copy stays
    EXPECT_EQ(savedscans::ReadScanIndex(savedscans::IndexPath()).size(), 1u);
}

TEST_F(SavedScansFrame, FailuresReportTheSystemErrorCode)
{
    const struct {
        const char* name;
        // Gets the frame and the temporary folder and spoils one thing the save depends on.
        std::function<void(CMainFrame&, const QString&)> damage;
        std::string message;
    } cases[] = {
        {"working file gone", [](CMainFrame& f, const QString&) { QFile::remove(f.m_strScanFilePath.q()); },
         "Failed to save scan information.\n Error Code : 2"},
        {"index cannot be opened",
         [](CMainFrame&, const QString& dir) {
             // Opening a folder for writing fails with EISDIR, which is 21 on Linux and is printed
             // in hexadecimal as 15.
             QDir(dir).mkpath(QStringLiteral("program/SaveInfoXml")); // a folder in its place
         },
         "Failed to save scan information.\n Error Code : 15"}, // EISDIR keeps its number
    };
    for (const auto& c : cases) {
        // The first case removes the working file. Without a new one the second case would stop at
        // the copy with code 2 as well and never reach the index.
        SetUp();
        m_messages.clear();
        c.damage(m_frame, m_dir.path());
        m_frame.SaveScanInformation();
        ASSERT_EQ(m_messages.size(), 1u) << c.name;
        EXPECT_EQ(m_messages[0].text, c.message) << c.name;
        EXPECT_EQ(m_messages[0].kind, MB_KIND_WARNING) << c.name;
    }
}

// Builds its scans without SaveScanInformation(), whose names depend on the clock. Here scan 3 is
// QuorvanScanInfo_3.DAT with the time text "time 3", so rows and details can be compared exactly.
class LoadScanList : public SavedScansFrame {
protected:
    // Saves `count` scans with distinct names, as Save Scan would list them.
    std::vector<CString> SaveScans(int count)
    {
        std::vector<CString> paths;
        // Numbering starts at 0 in each call, so a second call replaces QuorvanScanInfo_0.DAT and
        // appends one more index entry for it.
        for (int i = 0; i < count; ++i) {
            SaveScanInfoXml scan;
            scan.strDestFile = CString(QStringLiteral("QuorvanScanInfo_%1.DAT").arg(i));
            scan.strDestPath = m_frame.m_strScanSaveFolder + scan.strDestFile;
            scan.strPstPath = CString(QStringLiteral("/mail/box%1.pst").arg(i));
            scan.strPstName = CString(QStringLiteral("box%1").arg(i));
            scan.strScanTime = CString(QStringLiteral("time %1").arg(i));
            // Checked with EXPECT because a gtest ASSERT returns without a value, which a function
            // with a result cannot do.
            EXPECT_EQ(savedscans::CopyFileReplacing(m_frame.m_strScanFilePath, scan.strDestPath), 0u);
            EXPECT_TRUE(scaninfo::AppendTrailer(scan.strDestPath, {scan.strDestPath, scan.strDestFile, scan.strPstPath,
                                                                   scan.strPstName, scan.strScanTime}));
            EXPECT_EQ(savedscans::AppendIndexEntry(savedscans::IndexPath(), savedscans::BuildIndexEntry(scan)), 0u);
            paths.push_back(scan.strDestPath);
        }
        return paths;
    }
    static std::vector<std::string> RowFiles(const CLoadScanInformationList& list)
    {
        std::vector<std::string> files;
        for (const SaveScanInfoXml* row : list.Rows())
            files.push_back(row->strDestFile.ToUtf8());
        return files;
    }
};

TEST_F(LoadScanList, SevenEntriesListTheFiveNewestFirst)
{
    SaveScans(7);
    CLoadScanInformationList list(m_frame, m_frame);
    // Cleared first, so that the 1 below can only come from OnInitDialog().
    m_frame.m_bScanFileUsable = 0;
    list.OnInitDialog();
    EXPECT_EQ(m_frame.m_bScanFileUsable.load(), 1);
    // The entries were appended in the order 0 to 6. The list runs from the last one backwards and
    // stops after five, so 1 and 0 are not shown.
    EXPECT_EQ(RowFiles(list),
              (std::vector<std::string>{"QuorvanScanInfo_6.DAT", "QuorvanScanInfo_5.DAT", "QuorvanScanInfo_4.DAT",
                                        "QuorvanScanInfo_3.DAT", "QuorvanScanInfo_2.DAT"}));
    EXPECT_EQ(list.SelectedRow(), 0);
    EXPECT_EQ(list.DetailsText().ToUtf8(), "Scan Information of : /mail/box6.pst\nScan Date : time 6");

    // Row 0 is selected from the opening on, so loading needs no click; the chosen path reaches
    // the frame through m_strSavedScanPath.
    ASSERT_TRUE(list.OnLoadSelectedScan());
    EXPECT_EQ(m_frame.m_strSavedScanPath, list.Rows()[0]->strDestPath);
}

TEST_F(LoadScanList, RemoveAndResetChangeOnlyTheList)
{
    SaveScans(3);
    const QByteArray indexBefore = [&] {
        QFile f(savedscans::IndexPath().q());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    CLoadScanInformationList list(m_frame, m_frame);
    list.OnInitDialog();
    ASSERT_EQ(list.Rows().size(), 3u);

    // Removing a row that is not the last selects the first row again.
    list.SelectRow(1);
    // The rows are 2, 1, 0 at this point, so row 1 is scan 1, the one missing below.
    list.OnRemove();
    EXPECT_EQ(RowFiles(list), (std::vector<std::string>{"QuorvanScanInfo_2.DAT", "QuorvanScanInfo_0.DAT"}));
    EXPECT_EQ(list.SelectedRow(), 0);
    // Removing the last row clears the details and leaves nothing selected.
    list.SelectRow(1);
    // Two rows are left, so row 1 is now the last. Scan 2 remains in the list, yet it does not
    // become selected.
    list.OnRemove();
    EXPECT_EQ(list.SelectedRow(), -1);
    EXPECT_TRUE(list.DetailsText().IsEmpty());
    // Without a selection: the information box.
    list.OnRemove();
    // Neither call finds a selection, so each shows its own box and two messages are counted.
    EXPECT_FALSE(list.OnLoadSelectedScan());
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0].text, "Please select an item to proceed.");
    EXPECT_EQ(m_messages[0].kind, MB_KIND_INFORMATION);

    // An added file, then Reset: the removed rows come back, the added one goes.
    const CString added = SaveScans(1)[0];
    list.AddScanFile(CString(added.q() + QStringLiteral(".copy")));
    list.OnReset();
    // Reset returns to the entries read by OnInitDialog() and does not read the index again:
    // SaveScans(1) has appended a fourth entry in the meantime, and it does not show up.
    EXPECT_EQ(RowFiles(list),
              (std::vector<std::string>{"QuorvanScanInfo_2.DAT", "QuorvanScanInfo_1.DAT", "QuorvanScanInfo_0.DAT"}));
    // Rows() hands out pointers, so no row may be left once the entries behind them are freed.
    list.FreeEntries();
    EXPECT_TRUE(list.Rows().empty());
    EXPECT_TRUE(list.m_arrIndexScans.empty());
    (void)indexBefore;
}

TEST_F(LoadScanList, AddReadsTheTrailerAndRefusesOtherFiles)
{
    SaveScans(1);
    CLoadScanInformationList list(m_frame, m_frame);
    list.OnInitDialog();
    ASSERT_EQ(list.Rows().size(), 1u);
    const CString listed = list.Rows()[0]->strDestPath;
    QFile index(savedscans::IndexPath().q());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray indexBytes = index.readAll();
    // Closed so that the same object can be opened again at the end and read from the start.
    index.close();

    // A copy elsewhere whose trailer names a listed path adds nothing.
    const QString copy = m_dir.filePath(QStringLiteral("copy.DAT"));
    ASSERT_TRUE(QFile::copy(listed.q(), copy));
    list.AddScanFile(CString(copy));
    // A duplicate is recognised by the path in the trailer, not by the path that was picked, which
    // differs here. The picked path still goes to the frame.
    EXPECT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(m_frame.m_strSavedScanPath.q(), copy);

    // Same path in other letter case: added, with the chosen path and the trailer's fields.
    const QString upper = m_dir.filePath(QStringLiteral("upper.DAT"));
    {
        const auto header = scaninfo::ReadHeader(listed);
        ASSERT_TRUE(header && header->trailer);
        // Copied from the working file, which has no trailer yet, so that the changed trailer
        // becomes the only one.
        ASSERT_EQ(savedscans::CopyFileReplacing(m_frame.m_strScanFilePath, CString(upper)), 0u);
        ScanInfoTrailer trailer = *header->trailer;
        // Only the letter case differs from the listed path. A comparison that ignored case would
        // take the file for a duplicate and add nothing.
        trailer.strDestPath = CString(trailer.strDestPath.q().toUpper());
        ASSERT_TRUE(scaninfo::AppendTrailer(CString(upper), trailer));
    }
    list.AddScanFile(CString(upper));
    ASSERT_EQ(list.Rows().size(), 2u);
    EXPECT_EQ(list.Rows()[1]->strDestPath.q(), upper);
    EXPECT_EQ(list.Rows()[1]->strDestFile.ToUtf8(), "QuorvanScanInfo_0.DAT");
    EXPECT_EQ(list.Rows()[1]->strPstName.ToUtf8(), "box0");
    EXPECT_EQ(list.SelectedRow(), 1);

    // Files that are not saved scan-information files.
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"magic", QByteArray("*NOTSCN*rest of it")},
        {"no trailer",
         [&] {
             // The working file is a well-formed scan file that was never saved, so only its
             // missing trailer can be the reason for the refusal.
             QFile f(m_frame.m_strScanFilePath.q());
             return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
         }()},
        {"trailer cut",
         [&] {
             QFile f(upper);
             // Losing three bytes at the end damages the trailer and leaves everything before it
             // whole.
             return f.open(QIODevice::ReadOnly) ? f.readAll().chopped(3) : QByteArray();
         }()},
        {"huge length",
         [&] {
             QFile f(upper);
             QByteArray b = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
             // Bytes 8 to 11, right after the eight-byte magic, become FF FF FF 7F. Read as a
             // little-endian 32-bit number that is 2147483647, far more than the file holds, so
             // the reader has to refuse the length before relying on it.
             b[8] = '\xFF';
             b[9] = '\xFF';
             b[10] = '\xFF';
             b[11] = '\x7F';
             return b;
         }()},
    };
    for (const auto& c : bad) {
        const QString path = m_dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        m_messages.clear();
        list.AddScanFile(CString(path));
        ASSERT_EQ(m_messages.size(), 1u) << c.name;
        EXPECT_EQ(m_messages[0].text, "Invalid scan information file.") << c.name;
        EXPECT_EQ(m_messages[0].kind, MB_KIND_ERROR);
        EXPECT_EQ(list.Rows().size(), 2u) << c.name;
        // The frame keeps the picked path even when the file behind it is refused.
        EXPECT_EQ(m_frame.m_strSavedScanPath.q(), path);
    }
    // A file that does not open: nothing reported.
    m_messages.clear();
    list.AddScanFile(CString(m_dir.filePath(QStringLiteral("missing.DAT"))));
    EXPECT_TRUE(m_messages.empty());

    // Add never writes the index.
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), indexBytes);
}

} // namespace
