// Save Scan and Load Scan in the window: the saved file and its index entry (checked with iconv and
// xmllint), the replay of a saved scan to the same folders, the Load Scan list's buttons, and the
// saved scans that can no longer be used.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QProcess>
#include <fstream>

#include "DialogTestSupport.h"
#include "FileDialogs.h"
#include "SavedScans.h"
#include "ScanFileDlgs.h"
#include "TestData.h"
#include "TraversePstFileDlg.h"

namespace {

using namespace dialogtest;

// Points the saved-scan code at a program folder inside the scratch directory, so the index starts
// out absent for each test. The helpers drive the frame's own commands: OpenAndLoad makes a fresh
// scan, SaveScan stores it under saved, and LoadFirstScan replays it.
class ScanFileDlgsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is passed with its trailing slash, and the index is then found at
        // program/SaveInfoXml.
        savedscans::SetProgramFolder(CString::FromUtf8((scratch.Path() / "program").string() + "/"));
        fs::create_directories(scratch.Path() / "program");
        fs::create_directories(saved);
    }
    void TearDown() override
    {
        // Jobs end first, because a running one could still need the program folder that the next
        // line resets. That setting is not part of the fixture and would otherwise carry over to
        // later tests.
        EXPECT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(120)));
        savedscans::SetProgramFolder(CString());
    }

    // An ASSERT here returns only from this helper, not from the test, so the caller must check
    // for itself that folders were loaded.
    void OpenAndLoad(const fs::path& mailbox)
    {
        frame.drivers[CMainFrame::kSelectMailboxDialog] = [mailbox](CDialog& d) {
            ChooseFile(mailbox);
            Click(d, IDC_BROWSE);
            Click(d, IDC_RECOVER);
        };
        frame.OnOpenMailbox();
        ASSERT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(120)));
    }
    void SaveScan()
    {
        frame.drivers[CMainFrame::kSaveScanDialog] = [this](CDialog& d) {
            // OK stays disabled until a folder is chosen. Escape and Return are then both tried,
            // and neither may close the dialog in that state.
            EXPECT_FALSE(Enabled(d, IDOK));
            QTest::keyClick(d.Widget(), Qt::Key_Escape);
            QTest::keyClick(d.Widget(), Qt::Key_Return);
            EXPECT_TRUE(IsOpen(d));
            // The hook must be in place before the Browse click, which opens the chooser it
            // answers.
            AfxSetFileDialogHook([this](QFileDialog& chooser) {
                chooser.selectFile(QString::fromStdString(saved.string()));
                return IDOK;
            });
            Click(d, CSaveScanInfoDlg::IDC_SAVE_BROWSE);
            Click(d, IDOK);
        };
        frame.OnSaveScan();
    }
    // Load Scan of the first listed row, replayed by the selection dialog.
    void LoadFirstScan()
    {
        frame.drivers[CMainFrame::kLoadScanDialog] = [](CDialog& d) { Click(d, CLoadScanInformationDlg::IDC_LOAD_SCAN); };
        // The driver left by OpenAndLoad would browse for the mailbox and start a new scan;
        // without it the selection dialog replays the saved scan by itself.
        frame.drivers.erase(CMainFrame::kSelectMailboxDialog);
        frame.OnLoadScan();
        ASSERT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(120)));
    }
    // Lists one level only and counts folders as well, so a check for a single entry also rules
    // out stray subfolders.
    std::vector<fs::path> SavedFiles() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(saved))
            files.push_back(entry.path());
        return files;
    }

    testsupport::ScratchDir scratch{"scanfiles"};
    fs::path saved = scratch.Path() / "saved";
    DialogFrame frame{scratch.Path() / "work"};
};

TEST_F(ScanFileDlgsTest, SaveScanThenLoadScanReplaysToTheSameFolders)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    // The ampersand in the name is deliberate: the index must hold it as A&amp;B.pst to stay
    // well-formed.
    const fs::path mailbox = scratch.Path() / "A&B.pst";
    // A copy is used because the test later appends to the mailbox, which must not alter the
    // shared test data.
    fs::copy_file(testdata::File("pstsdk__sample2.pst"), mailbox);
    OpenAndLoad(mailbox);
    const auto fresh = FrameFolders(frame);
    ASSERT_FALSE(fresh.empty());

    SaveScan();
    EXPECT_EQ(frame.boxes.back(), "Scan information saved successfully.");
    const auto files = SavedFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.starts_with("QuorvanScanInfo_")) << name;
    EXPECT_EQ(name.find(':'), std::string::npos);
    // "QuorvanScanInfo_" is 16 characters long, so the search starts just past the prefix and
    // needs a second underscore.
    EXPECT_NE(name.find('_', 16), std::string::npos);

    // The index: UTF-16LE without a byte-order mark, one DestPath element per line; wrapped in a
    // root it is well-formed XML.
    const QString index = QString::fromStdString((scratch.Path() / "program" / "SaveInfoXml").string());
    // With the byte order named, iconv passes a byte-order mark through as a character, so the
    // startsWith check below would fail if the index had one.
    const QByteArray utf8 = RunTool(QStringLiteral("iconv"), {"-f", "UTF-16LE", "-t", "UTF-8", index});
    EXPECT_TRUE(utf8.startsWith("<DestPath DestFile=\"" + QByteArray::fromStdString(name))) << utf8.toStdString();
    EXPECT_TRUE(utf8.contains("A&amp;B.pst"));
    EXPECT_TRUE(utf8.endsWith("</DestPath>\r\n"));
    const fs::path wrapped = scratch.Path() / "wrapped.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint reads it.
    std::ofstream(wrapped) << "<root>" << utf8.toStdString() << "</root>";
    RunTool(QStringLiteral("xmllint"), {"--noout", QString::fromStdString(wrapped.string())});

    // Load Scan replays the saved scan without sweeping; Save Scan then refuses.
    frame.boxes.clear();
    LoadFirstScan();
    EXPECT_EQ(FrameFolders(frame), fresh);
    // A replayed scan is not marked fresh, and the refusal of OnSaveScan below goes with that
    // state.
    EXPECT_EQ(frame.m_bFreshScan, 0);
    frame.boxes.clear();
    frame.OnSaveScan();
    EXPECT_EQ(frame.boxes, std::vector<std::string>{"Application already working on the saved scan information."});

    // The source grew since: the change is reported and nothing is loaded.
    std::ofstream(mailbox, std::ios::app | std::ios::binary) << std::string(512, '\0');
    // This must be emptied first: the driver below waits for the first box, and an old one would
    // end that wait at once.
    frame.boxes.clear();
    frame.drivers[CMainFrame::kLoadScanDialog] = [](CDialog& d) { Click(d, CLoadScanInformationDlg::IDC_LOAD_SCAN); };
    bool browseOffered = false;
    // An ASSERT in this lambda leaves only the lambda; browseOffered then stays false and the
    // check after OnLoadScan fails.
    frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& d) {
        // The replay starts by itself; once it is refused the dialog offers Browse and Find.
        ASSERT_TRUE(WaitFor([&] { return !frame.boxes.empty(); }));
        ASSERT_TRUE(WaitFor([&] { return Visible(d, IDC_BROWSE); }));
        // Recover has to stay disabled because no new mailbox has been chosen yet.
        browseOffered = Enabled(d, IDC_BROWSE) && !Enabled(d, IDC_RECOVER);
        ::SendMessage(&d, WM_CLOSE);
    };
    frame.OnLoadScan();
    // Comparing the whole list also proves that no second box followed the refusal.
    EXPECT_EQ(frame.boxes, std::vector<std::string>{"Cannot continue.\nSource file has been modified."});
    EXPECT_TRUE(browseOffered);
}

TEST_F(ScanFileDlgsTest, SavedScansThatCannotBeUsedStartNothing)
{
    const fs::path badMagic = saved / "bad.DAT";
    // The mark is 8 characters, as long as the "*QUORVN*" used below, and 64 bytes follow it, so
    // the file is turned down for its content and not for being too short to hold a mark.
    std::ofstream(badMagic, std::ios::binary) << "*NOTSCN*" << std::string(64, '\0');
    const fs::path cut = saved / "cut.DAT";
    {
        // The inner block closes the stream, so the bytes are on disk before any dialog opens the
        // file.
        std::ofstream out(cut, std::ios::binary);
        out << "*QUORVN*";
        const int32_t length = 4000; // runs past the end
        // The file ends up 8 + 4 + 2 = 14 bytes long: a good mark and a length of 4000 with only
        // two bytes behind it.
        out.write(reinterpret_cast<const char*>(&length), 4);
        out << "ab";
    }
    const struct {
        const char* name;
        fs::path file;
        std::string box;
    } cases[] = {
        {"bad magic", badMagic, "Invalid scan information file."},
        {"head cut", cut, "Invalid scan information file."},
        {"gone", saved / "missing.DAT", "Error in opening file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame.boxes.clear();
        frame.drivers.erase(CMainFrame::kSelectMailboxDialog);
        frame.m_strSavedScanPath = CString::FromUtf8(c.file.string());
        // The second half of Load Scan, after its dialog chose the file.
        frame.m_bFreshScan = 0;
        frame.m_bLoadedScan = 1;
        // Set to 1 on purpose, so that the 0 expected after the dialog shows that the refused file
        // cleared it.
        frame.m_bScanFileUsable = 1;
        frame.m_bScanStarted = 0;
        frame.RunModalDialog(CMainFrame::kSelectMailboxDialog);
        EXPECT_EQ(frame.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(frame.m_bScanStarted, 0);
        EXPECT_EQ(frame.m_bScanFileUsable, 0);
    }
}

TEST_F(ScanFileDlgsTest, LoadScanListsTheNewestFiveAndItsButtons)
{
    // Seven saved scans in the index, each file present.
    for (int i = 0; i < 7; ++i) {
        const fs::path file = saved / ("scan" + std::to_string(i) + ".DAT");
        // The file only has to exist to be listed. Its single byte is no saved scan, which the Add
        // step below relies on.
        std::ofstream(file) << "x";
        SaveScanInfoXml scan{CString::FromUtf8(file.filename().string()), CString::FromUtf8(file.string()),
                             CString(u"box"), CString::FromUtf8("/m/box" + std::to_string(i) + ".pst"),
                             CString::FromUtf8("time " + std::to_string(i))};
        // Entries are appended from scan0 to scan6, so the last one appended counts as the newest
        // and is expected at the top.
        ASSERT_EQ(savedscans::AppendIndexEntry(savedscans::IndexPath(), savedscans::BuildIndexEntry(scan)), 0u);
    }
    CLoadScanInformationList scans(frame, frame);
    CLoadScanInformationDlg dialog(scans);
    CDialog::SetModalHook([&](CDialog& base) {
        // The static_cast holds because this hook is set for the DoModal call below, which runs a
        // CLoadScanInformationDlg.
        auto& d = static_cast<CLoadScanInformationDlg&>(base);
        // The rows are read from the list control on each call, so every check sees the state
        // after the latest click.
        auto rows = [&] {
            std::vector<std::string> r;
            for (int i = 0; i < d.m_list.GetItemCount(); ++i)
                r.push_back(d.m_list.GetItemText(i, 0).ToUtf8());
            return r;
        };
        EXPECT_EQ(rows(), (std::vector<std::string>{"scan6.DAT", "scan5.DAT", "scan4.DAT", "scan3.DAT", "scan2.DAT"}));
        // No row has been clicked yet, so the details prove that the top row is selected when the
        // dialog opens.
        EXPECT_EQ(TextOf(d, CLoadScanInformationDlg::IDC_DETAILS).toStdString(),
                  "Scan Information of : /m/box6.pst\nScan Date : time 6");
        Click(d, CLoadScanInformationDlg::IDC_REMOVE);
        // Four rows remain: the older scan1 does not move up to fill the gap, and the selection
        // returns to row 0.
        EXPECT_EQ(rows().size(), 4u);
        EXPECT_EQ(d.m_list.GetSelectionMark(), 0);
        Click(d, CLoadScanInformationDlg::IDC_RESET);
        // Reset brings the fifth row back, so Remove does not take a scan away for good.
        EXPECT_EQ(rows().size(), 5u);
        // An added file that is not a saved scan is refused.
        ChooseFile(saved / "scan0.DAT");
        Click(d, CLoadScanInformationDlg::IDC_ADD);
        EXPECT_EQ(frame.boxes.back(), "Invalid scan information file.");
        EXPECT_EQ(rows().size(), 5u);
        // Esc closes; Enter acts as Load Scan on the selected row.
        d.m_list.SetItemSelected(0, false);
        d.m_list.SetItemSelected(1, true);
        QTest::keyClick(d.Widget(), Qt::Key_Return);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // With five rows back in order, row 1 is scan5; had Reset not restored the top row, scan4
    // would be there instead.
    EXPECT_EQ(frame.m_strSavedScanPath.ToUtf8(), (saved / "scan5.DAT").string());
}

} // namespace
