// The save dialogs on screen (offscreen): Save Options with its layouts, refusals and what OK keeps
// or clears; Compact Options; the destination of Save As; the split options with their address list,
// month count and part size; the save progress with its bar and Stop; and the texts they share.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "Automation.h"
#include "ChangeDestPathDlg.h"
#include "CompactOptionDlg.h"
#include "DialogTestSupport.h"
#include "EngineRecords.h"
#include "Office365Dialogs.h"
#include "PostSupport.h"
#include "SaveDialogs.h"
#include "SaveOptionsDlg.h"
#include "SaveProgressDlgs.h"
#include "SplitOptionDlg.h"
#include "WorkerMessages.h"

namespace {

using namespace dialogtest;

constexpr const char* kDbxRefused = "Data in Outlook Express (DBX) format can only be saved in\nWindows XP as higher "
                                    "versions of MS Windows don't support Outlook Express.";
constexpr const char* kO365Refused =
    "Office 365 migration not supported in Windows XP.\nUse higher version of Windows to migrate to Office365.";

class SaveDialogsTest : public ::testing::Test {
protected:
    // The source name and the suffix make up "archive Recovered.pst", the file name the
    // expectations below repeat. The folder and the path are preset to /mail/ so that a test can
    // tell a kept destination from a changed one.
    SaveDialogsTest()
    {
        InstallSaveDialogs();
        frame.m_strSourceName = CString(u"archive");
        frame.m_szRecoveredSuffix = u"Recovered";
        frame.m_strDestPstPath = CString(u"/mail/archive Recovered.pst");
        frame.m_strDestFolder = CString(u"/mail/");
    }
    // The start hook is static and outlives the fixture, while the hooks set by the tests refer to
    // their locals. Resetting it here keeps a later test from calling into a finished one.
    ~SaveDialogsTest() override { CSavePstFileDlg::s_pfnStartSave = nullptr; }

    // Runs Save Options with `drive` and OK (or whatever `drive` ends it with).
    void RunSaveOptions(const std::function<void(CChangeDestinationPathDlg&)>& drive)
    {
        // `drive` works on the open dialog, and OK is clicked for it unless it has already closed
        // the dialog, as the close box test does. What OK stores can be checked only after this
        // helper returns; what the dialog shows has to be checked inside `drive`.
        frame.drivers[CMainFrame::kSaveOptionsDialog] = [&](CDialog& d) {
            auto& dialog = static_cast<CChangeDestinationPathDlg&>(d);
            drive(dialog);
            if (IsOpen(d))
                Click(d, IDOK);
        };
        frame.RunModalDialog(CMainFrame::kSaveOptionsDialog);
    }

    static bool Checked(CDialog& d, UINT id) { return static_cast<CButton*>(d.GetDlgItem(id))->GetCheck() == BST_CHECKED; }
    static void SetEditText(CDialog& d, UINT id, const QString& text) { d.GetDlgItem(id)->SetWindowText(CString(text)); }

    testsupport::ScratchDir scratch{"savedialogs"};
    DialogFrame frame{scratch.Path() / "work"};
};

// --- Shared texts --------------------------------------------------------------------------------

TEST_F(SaveDialogsTest, TheSavedNoticeCutsTheSizeToTwoDecimals)
{
    // The size is cut, not rounded: 1073741823 bytes are 1023.999 MB and show as 1023.99, where
    // rounding would give 1024.00 MB. The unit changes at exactly 1024, so 1023 stays in bytes and
    // 1024 becomes 1.00 KB.
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {1610612736, "1.50 GB"}, {1073741823, "1023.99 MB"}, {1048575, "1023.99 KB"},
        {1000, "1000 Bytes"},    {1023, "1023 Bytes"},       {1024, "1.00 KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SavedPstText(CString(u"/out/archive Recovered.pst"), c.size).ToUtf8(),
                  std::string("File saved at : \n\n/out/archive Recovered.pst \n\n Recovered file size : ") + c.text + " ");
    }
}

TEST_F(SaveDialogsTest, DestinationsMakeOneOutputNameWithoutADoubledSeparator)
{
    // The folder is kept as chosen, with or without its last separator; a separator is added only
    // for the file path, and only if none is there. A closing backslash counts as one, so the
    // drive root in the fourth row needs no more.
    const struct {
        const char16_t* chosen;
        const char* folder;
        const char* pst;
    } cases[] = {
        {u"/", "/", "/archive Recovered.pst"},
        {u"/exports", "/exports", "/exports/archive Recovered.pst"},
        {u"/exports/", "/exports/", "/exports/archive Recovered.pst"},
        {u"C:\\", "C:\\", "C:\\archive Recovered.pst"},
        {u"", "/mail/", "/mail/archive Recovered.pst"}, // an empty choice keeps the earlier paths
    };
    SaveRequest request;
    request.m_szRecoveredSuffix = u"Recovered";
    // The paths are set afresh on each pass because the empty choice in the last row is expected
    // to leave them as they were.
    for (const auto& c : cases) {
        request.m_strDestFolder = CString(u"/mail/");
        request.m_strDestPstPath = CString(u"/mail/archive Recovered.pst");
        request.m_strDestPstBase = CString();
        // With true as the last argument the output path also goes into the base, except for an
        // empty choice, which leaves the base empty.
        ApplyDestination(request, CString(u"archive"), CString(c.chosen), true);
        EXPECT_EQ(request.m_strDestFolder.ToUtf8(), c.folder);
        EXPECT_EQ(request.m_strDestPstPath.ToUtf8(), c.pst);
        EXPECT_EQ(request.m_strDestPstBase.ToUtf8(), *c.chosen ? c.pst : "");
    }
    // The folder text keeps its closing separator. A file directly under the root gives an empty
    // text, the same as a name with no folder at all.
    const struct {
        const char16_t* path;
        const char* folder;
    } folders[] = {{u"/mail/archive Recovered.pst", "/mail/"}, {u"/archive.pst", ""}, {u"archive.pst", ""},
                   {u"C:\\mail\\a.pst", "C:\\mail\\"}};
    for (const auto& f : folders)
        EXPECT_EQ(DestinationFolderText(CString(f.path)).ToUtf8(), f.folder) << f.folder;
}

TEST_F(SaveDialogsTest, MonthsBackStartGoesBackWithABorrowAndRollsOverMissingDays)
{
    // Three months before March 2024 is month 0, which borrows a year and becomes December 2023;
    // 480 months are 40 years, giving 1984. One month before 31 March would be 31 February, and as
    // February 2024 has 29 days the surplus two run on to 2 March.
    const struct {
        int year, month, day, n;
        int wantYear, wantMonth, wantDay;
    } cases[] = {
        {2024, 3, 15, 1, 2024, 2, 15},  {2024, 3, 15, 3, 2023, 12, 15}, {2024, 3, 15, 12, 2023, 3, 15},
        {2024, 3, 15, 15, 2022, 12, 15}, {2024, 3, 15, 480, 1984, 3, 15}, {2024, 3, 31, 1, 2024, 3, 2},
    };
    for (const auto& c : cases) {
        const std::time_t start = MonthsBackStart(c.n, c.year, c.month, c.day);
        std::tm local{};
        localtime_r(&start, &local);
        EXPECT_EQ(local.tm_year + 1900, c.wantYear) << c.n;
        EXPECT_EQ(local.tm_mon + 1, c.wantMonth) << c.n;
        EXPECT_EQ(local.tm_mday, c.wantDay) << c.n;
        EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0) << c.n;
    }
}

// --- Save Options --------------------------------------------------------------------------------

TEST_F(SaveDialogsTest, SaveOptionsOpensOnANormalPstSaveToTheOutputFolder)
{
    // A naming left over from an earlier save: opening the dialog has to put it back to 0.
    frame.m_nNamingConvention = 5;
    RunSaveOptions([&](CChangeDestinationPathDlg& d) {
        EXPECT_TRUE(Checked(d, 1139));
        EXPECT_TRUE(Checked(d, 1147));
        EXPECT_EQ(frame.m_nSaveFormat, 6);
        EXPECT_EQ(frame.m_nNamingConvention, 0);
        EXPECT_EQ(TextOf(d, 1003).toStdString(), "/mail/");
        for (UINT id : {1147u, 1148u, 1149u})
            EXPECT_TRUE(Visible(d, id) && Enabled(d, id)) << id;
        EXPECT_FALSE(Visible(d, 33024));
        // Enter and Esc never end it.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return})
            QTest::keyClick(d.Widget(), key);
        EXPECT_TRUE(IsOpen(d));
    });
    // OK with nothing changed still fills the base, from the folder the dialog opened with.
    EXPECT_EQ(frame.m_strDestPstBase.ToUtf8(), "/mail/archive Recovered.pst");
}

TEST_F(SaveDialogsTest, FormatsThatCannotBeChosenSaySoAndReturnToPst)
{
    // The two refusals depend on opposite answers about Windows, so each row sets the flag that
    // makes its own format unavailable.
    const struct {
        const char* name;
        UINT radio;
        int32_t oldWindows;
        const char* box;
    } cases[] = {
        {"DBX on newer Windows", 1145, 0, kDbxRefused},
        {"Office 365 on XP", 1132, 1, kO365Refused},
    };
    for (const auto& c : cases) {
        frame.boxes.clear();
        frame.m_bOldWindows = c.oldWindows;
        RunSaveOptions([&](CChangeDestinationPathDlg& d) {
            Click(d, c.radio);
            EXPECT_TRUE(Checked(d, 1139)) << c.name;
            EXPECT_FALSE(Checked(d, c.radio)) << c.name;
            EXPECT_TRUE(Checked(d, 1147)) << c.name;
            EXPECT_EQ(frame.m_nSaveFormat, 6) << c.name;
        });
        ASSERT_FALSE(frame.boxes.empty()) << c.name;
        EXPECT_EQ(frame.boxes.back(), c.box) << c.name;
    }
}

TEST_F(SaveDialogsTest, EachFileFormatCanBeChosenWithItsLayout)
{
    // DBX is refused on newer Windows, so the flag must be 1 for the click on 1145 to take effect.
    frame.m_bOldWindows = 1;
    RunSaveOptions([&](CChangeDestinationPathDlg& d) {
        Click(d, 1140); // MSG: the naming radios, "Subject" first
        EXPECT_EQ(frame.m_nSaveFormat, 7);
        EXPECT_EQ(frame.m_nNamingConvention, 1);
        EXPECT_TRUE(Checked(d, 33024));
        EXPECT_TRUE(Visible(d, 33030) && Visible(d, 1151));
        EXPECT_FALSE(Visible(d, 1147) || Visible(d, 1165));
        // The naming is the id less 33023, so 33025 gives 2 and 33030 gives 7; 33024, checked
        // above, is 1.
        const struct {
            UINT id;
            int32_t naming;
        } namings[] = {{33025, 2}, {33026, 3}, {33027, 4}, {33028, 5}, {33029, 6}, {33030, 7}};
        for (const auto& n : namings) {
            Click(d, n.id);
            EXPECT_EQ(frame.m_nNamingConvention, n.naming) << n.id;
        }
        Click(d, 1143); // HTML
        EXPECT_EQ(frame.m_nSaveFormat, 10);
        Click(d, 1145); // DBX on XP: the modes shown but off
        EXPECT_EQ(frame.m_nSaveFormat, 12);
        EXPECT_TRUE(Visible(d, 1147) && !Enabled(d, 1147));
        EXPECT_FALSE(Visible(d, 33024));
        Click(d, 1146);
        EXPECT_EQ(frame.m_nSaveFormat, 13);
        Click(d, 1139); // back to PST: the naming stays as chosen
        EXPECT_EQ(frame.m_nSaveFormat, 6);
        EXPECT_TRUE(Visible(d, 1147) && Enabled(d, 1147));
        // The last naming clicked was 7, so one of the format changes since has put it back to 1.
        // The 0 that opening the dialog sets does not return with PST.
        EXPECT_EQ(frame.m_nNamingConvention, 1);
    });
}

TEST_F(SaveDialogsTest, Office365AsksForTheLoginAndTakesTheDestinationAway)
{
    const auto base = frame.m_pfnModalDialog;
    for (const intptr_t login : {1, -1}) {
        // Only the login box is answered here, 1 for a login given and -1 for one refused; other
        // names go on to the frame's own function, without which Save Options itself would not
        // open.
        frame.m_pfnModalDialog = [&base, login](const char* name) -> intptr_t {
            if (std::string(name) == CMainFrame::kOffice365LoginDialog)
                return login;
            return base(name);
        };
        RunSaveOptions([&](CChangeDestinationPathDlg& d) {
            Click(d, 1132);
            // After a refused login the choice falls back to PST with the destination edit 1003
            // and the control 1055 still usable; after an accepted one both are off.
            EXPECT_EQ(frame.m_nSaveFormat, login == 1 ? 16 : 6);
            EXPECT_EQ(Enabled(d, 1003), login != 1);
            EXPECT_EQ(Enabled(d, 1055), login != 1);
            EXPECT_EQ(Checked(d, 1139), login != 1);
        });
    }
}

TEST_F(SaveDialogsTest, CompactClosedReturnsToANormalSaveAndOkKeepsOnlyTheChosenMode)
{
    // The compact dialog closed with its close box.
    frame.drivers[CMainFrame::kCompactOptionDialog] = [](CDialog& d) { d.SendMessage(WM_CLOSE); };
    RunSaveOptions([&](CChangeDestinationPathDlg& d) {
        Click(d, 1148);
        EXPECT_TRUE(Checked(d, 1147));
        EXPECT_EQ(frame.m_nSaveFormat, 6);
        // By now the result of the nested compact dialog is back at -1, so it cannot pass for an
        // answer to Save Options, which is still open.
        EXPECT_EQ(frame.m_nMsgBoxResult, -1);
    });
    EXPECT_EQ(frame.m_nCompactMode, -1);

    // Compact with OK, then split applied, then back to compact: OK keeps compact, clears split.
    frame.drivers[CMainFrame::kCompactOptionDialog] = [](CDialog& d) {
        Click(d, CCompactOptionDlg::IDC_REMOVE);
        Click(d, CCompactOptionDlg::IDC_EMPTY_JUNK);
        Click(d, IDOK);
    };
    // These stand for an applied split, without running its dialog. As the flags are 0 or 1, the
    // sum below is 0 only when each has been cleared.
    frame.m_bSplitBySize = frame.m_bSplitByDate = frame.m_bFilterSave = 1;
    RunSaveOptions([&](CChangeDestinationPathDlg& d) { Click(d, 1148); });
    EXPECT_EQ(frame.m_nSaveFormat, 14);
    EXPECT_EQ(frame.m_nCompactMode, 1076);
    EXPECT_EQ(frame.m_bEmptyJunkMail, 1);
    EXPECT_EQ(frame.m_bEmptyDeletedItems, 0);
    EXPECT_EQ(frame.m_bSplitBySize + frame.m_bSplitByDate + frame.m_bFilterSave, 0);

    // A split that was applied and then left for a normal save: nothing of either stays.
    frame.m_pfnModalDialog = [&, base = frame.m_pfnModalDialog](const char* name) -> intptr_t {
        // `base` is a copy of the earlier function; a reference to the member would by now lead
        // back to this lambda and never end.
        if (std::string(name) != CMainFrame::kSplitOptionDialog)
            return base(name);
        frame.m_bSplitBySize = frame.m_bFilterSave = frame.m_bSplitByMailId = 1;
        return 1;
    };
    RunSaveOptions([&](CChangeDestinationPathDlg& d) {
        Click(d, 1149);
        EXPECT_EQ(frame.m_nSaveFormat, 15);
        EXPECT_EQ(frame.m_bSplitDateOrSize, 1);
        Click(d, 1147);
    });
    EXPECT_EQ(frame.m_nSaveFormat, 6);
    EXPECT_EQ(frame.m_bSplitBySize + frame.m_bFilterSave + frame.m_bSplitByMailId + frame.m_bSplitDateOrSize, 0);
    // The save before left mode 1076 and the junk flag at 1 in the frame; neither may carry over
    // into a normal save.
    EXPECT_EQ(frame.m_nCompactMode, -1);
    EXPECT_EQ(frame.m_bEmptyJunkMail, 0);
}

TEST_F(SaveDialogsTest, TheCloseBoxCancelsSaveOptions)
{
    // WM_CLOSE ends the dialog inside `drive`, so the helper does not click OK and the result is
    // 2, not 1.
    RunSaveOptions([&](CChangeDestinationPathDlg& d) { d.SendMessage(WM_CLOSE); });
    EXPECT_EQ(frame.m_nMsgBoxResult, 2);
}

// --- Compact Options -----------------------------------------------------------------------------

TEST_F(SaveDialogsTest, CompactOptionsAlwaysStartAtCompressAndStoreTheChoiceAtOk)
{
    const struct {
        UINT radio;
        bool deleted, junk;
    } cases[] = {{1071, false, false}, {1073, true, false}, {1074, true, true}, {1076, false, true}};
    for (const auto& c : cases) {
        // From the second pass on, the frame still holds the mode and flags stored by the pass
        // before. Opening must ignore them, show 1071 and put the mode back to -1, which stays
        // until OK.
        frame.drivers[CMainFrame::kCompactOptionDialog] = [&](CDialog& d) {
            EXPECT_TRUE(Checked(d, 1071));
            EXPECT_FALSE(Checked(d, 1033) || Checked(d, 1035));
            EXPECT_EQ(frame.m_nCompactMode, -1);
            Click(d, c.radio);
            if (c.deleted)
                Click(d, 1033);
            if (c.junk)
                Click(d, 1035);
            for (UINT other : {1071u, 1073u, 1074u, 1076u})
                EXPECT_EQ(Checked(d, other), other == c.radio);
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return})
                QTest::keyClick(d.Widget(), key);
            EXPECT_TRUE(IsOpen(d));
            Click(d, IDOK);
        };
        frame.RunModalDialog(CMainFrame::kCompactOptionDialog);
        // The stored mode is the id of the chosen radio itself, not a position in the list.
        EXPECT_EQ(frame.m_nCompactMode, static_cast<int32_t>(c.radio));
        EXPECT_EQ(frame.m_bEmptyDeletedItems, c.deleted ? 1 : 0);
        EXPECT_EQ(frame.m_bEmptyJunkMail, c.junk ? 1 : 0);
        EXPECT_EQ(frame.m_nMsgBoxResult, 1);
    }
    EXPECT_EQ(CCompactOptionDlg::HelpTopicOf(1121), 102);
    EXPECT_EQ(CCompactOptionDlg::HelpTopicOf(1120), 107);
}

// --- Save As destination -------------------------------------------------------------------------

TEST_F(SaveDialogsTest, SaveAsNamingFollowsTheComboOrderAndAnEmptyDestinationKeepsThePaths)
{
    // Indexed by combo entry: naming 7 sits third in the list, so the first two entries give 1 and
    // 2, and from entry 3 on the entry number and the naming are the same.
    const int32_t expected[] = {1, 2, 7, 3, 4, 5, 6};
    for (int entry = 0; entry < 7; ++entry) {
        CDialog::SetModalHook([&](CDialog& d) {
            auto& dialog = static_cast<CChangeDestPathDlg&>(d);
            EXPECT_EQ(dialog.m_comboNaming.GetCount(), 7);
            EXPECT_EQ(frame.m_nNamingConvention, 0);
            dialog.m_comboNaming.SetCurSel(entry);
            // The empty destination comes first, while the paths still hold the fixture's values;
            // after entry 1 they would already point to /exports.
            SetEditText(d, CChangeDestPathDlg::IDC_DEST_PATH, entry == 0 ? QString() : QStringLiteral("/exports"));
            Click(d, IDOK);
        });
        frame.m_strDestPstBase = CString(u"base");
        CChangeDestPathDlg(frame.Request(), frame).DoModal();
        EXPECT_EQ(frame.m_nNamingConvention, expected[entry]) << entry;
        EXPECT_EQ(frame.m_strDestPstPath.ToUtf8(), entry == 0 ? "/mail/archive Recovered.pst" : "/exports/archive Recovered.pst");
        EXPECT_EQ(frame.m_strDestPstBase.ToUtf8(), "base"); // Save As leaves the base alone
    }
    CDialog::SetModalHook([](CDialog& d) { d.SendMessage(WM_CLOSE); });
    CChangeDestPathDlg(frame.Request(), frame).DoModal();
    EXPECT_EQ(frame.m_nMsgBoxResult, 2);
}

// A save dialog needs only the request it fills and a host for its boxes: here neither a frame nor a
// session exists.
TEST(SaveDialogRecordsTest, TheDialogsFillTheRequestTheyAreGiven)
{
    // The least a host can offer: boxes are swallowed, nested dialogs return 0 and the source name
    // is fixed. The result starts at -1, so an OK (1) or a close (2) is seen as written by the
    // dialog.
    struct Host final : SaveDialogHost {
        std::atomic<int32_t> result{-1};
        void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override {}
        intptr_t RunModalDialog(const char*) override { return 0; }
        std::atomic<int32_t>& DialogResult() override { return result; }
        CString SourceName() const override { return CString(u"archive"); }
        bool OnOldWindows() const override { return false; }
    } host;
    // Only the suffix is filled in; the first half of the file name comes from the host's
    // SourceName.
    SaveRequest request;
    request.m_szRecoveredSuffix = u"Recovered";

    CDialog::SetModalHook([](CDialog& d) {
        Click(d, CCompactOptionDlg::IDC_EXTRACT);
        Click(d, CCompactOptionDlg::IDC_EMPTY_DELETED);
        Click(d, IDOK);
    });
    CCompactOptionDlg(request, host).DoModal();
    EXPECT_EQ(request.m_nCompactMode, static_cast<int32_t>(CCompactOptionDlg::IDC_EXTRACT));
    EXPECT_EQ(request.m_bEmptyDeletedItems, 1);
    EXPECT_EQ(host.result, 1);

    CDialog::SetModalHook([](CDialog& d) {
        d.GetDlgItem(CChangeDestPathDlg::IDC_DEST_PATH)->SetWindowText(CString(u"/exports"));
        Click(d, IDOK);
    });
    CChangeDestPathDlg(request, host).DoModal();
    EXPECT_EQ(request.m_strDestPstPath.ToUtf8(), "/exports/archive Recovered.pst");
    EXPECT_EQ(request.m_strDestFolder.ToUtf8(), "/exports");

    CDialog::SetModalHook([](CDialog& d) { d.SendMessage(WM_CLOSE); });
    CChangeDestinationPathDlg(request, host).DoModal();
    EXPECT_EQ(host.result, 2);
}

// --- Split options -------------------------------------------------------------------------------

class SplitOptionsTest : public SaveDialogsTest {
protected:
    // Runs the split dialog once its addresses are listed; its result.
    intptr_t RunSplit(const std::function<void(CSplitOptionDlg&)>& drive)
    {
        frame.drivers[CMainFrame::kSplitOptionDialog] = [&](CDialog& d) {
            auto& dialog = static_cast<CSplitOptionDlg&>(d);
            // The list is filled after the dialog opens, so driving it too soon would meet missing
            // rows. The second condition covers a frame with no addresses, where the wait also
            // ends once button 1097 is off.
            WaitFor([&] { return dialog.m_bListReady || (frame.m_setAllAddresses.empty() && !Enabled(d, 1097)); });
            drive(dialog);
            // A refused OK leaves the dialog open, and this Cancel then gives the -1 that the
            // tests expect for a refusal.
            if (IsOpen(d))
                Click(d, 1078);
        };
        return frame.RunModalDialog(CMainFrame::kSplitOptionDialog);
    }
    // resize_file needs an existing file, so an empty one is made first. It sets the length
    // without the test writing data, which keeps sources of several GiB quick to make.
    void SourceOfSize(int64_t size)
    {
        const auto path = scratch.Path() / "source.pst";
        std::ofstream(path).close();
        std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
        frame.m_strSourcePath = CString::FromUtf8(path.string());
    }
};

TEST_F(SplitOptionsTest, TheAddressesComeCheckedAndOnlyAnUncheckedListIsRefused)
{
    for (const char16_t* address : {u"c@x.org", u"a@x.org", u"b@x.org"})
        frame.m_setAllAddresses.insert(CString(address));
    // A full selection means no filter, so neither the flag nor the selected set is filled. With
    // one row unchecked the other two are stored; with none left OK is refused.
    const struct {
        const char* name;
        std::vector<int> uncheck;
        intptr_t result;
        int32_t byMailId;
        size_t selected;
    } cases[] = {
        {"all as loaded: no address filter", {}, 1, 0, 0},
        {"one left out", {1}, 1, 1, 2},
        {"all left out", {0, 1, 2}, -1, 0, 0},
    };
    for (const auto& c : cases) {
        frame.boxes.clear();
        const intptr_t result = RunSplit([&](CSplitOptionDlg& d) {
            ASSERT_EQ(d.m_listMailIds.GetItemCount(), 3);
            EXPECT_EQ(d.m_listMailIds.GetItemText(0, 0).ToUtf8(), "a@x.org");
            EXPECT_FALSE(Enabled(d, 1097));
            EXPECT_TRUE(Enabled(d, 1099));
            for (int row : c.uncheck)
                d.m_listMailIds.SetCheck(row, false);
            // Button 1097 is on when there is something left to check, 1099 when there is
            // something left to uncheck; with one of three rows unchecked both are on.
            EXPECT_EQ(Enabled(d, 1097), !c.uncheck.empty());
            EXPECT_EQ(Enabled(d, 1099), c.uncheck.size() < 3);
            Click(d, IDOK);
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(frame.m_bSplitByMailId, c.byMailId) << c.name;
        EXPECT_EQ(frame.m_setSelectedAddresses.size(), c.selected) << c.name;
        EXPECT_EQ(frame.SawBox("Please select at least one email id to use this option. If there are no email ids "
                               "listed, split options can't be applied."),
                  c.result == -1)
            << c.name;
    }
    // Unselect All then Select All puts the buttons back.
    RunSplit([&](CSplitOptionDlg& d) {
        Click(d, 1099);
        EXPECT_FALSE(d.m_listMailIds.GetCheck(2));
        EXPECT_TRUE(Enabled(d, 1097) && !Enabled(d, 1099));
        Click(d, 1097);
        EXPECT_TRUE(d.m_listMailIds.GetCheck(2));
        EXPECT_TRUE(!Enabled(d, 1097) && Enabled(d, 1099));
        Click(d, 1172); // cannot be switched off
        EXPECT_TRUE(Checked(d, 1172));
    });
}

TEST_F(SplitOptionsTest, WithoutAddressesTheListStaysEmptyAndAnotherOptionStillApplies)
{
    SourceOfSize(int64_t{1} << 30);
    const intptr_t result = RunSplit([&](CSplitOptionDlg& d) {
        EXPECT_EQ(d.m_listMailIds.GetItemCount(), 0);
        EXPECT_FALSE(Enabled(d, 1097) || Enabled(d, 1099));
        Click(d, 1175);
        Click(d, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(frame.m_bSplitByMailId, 0);
    EXPECT_EQ(frame.m_bFilterSave, 0);
    EXPECT_EQ(frame.m_bSplitBySize, 1);
    // No entry was picked in the size list, so its initial one counts as 1 GiB. The source is
    // exactly that long, which is still allowed.
    EXPECT_EQ(frame.m_nSplitSize, int64_t{1} << 30);
}

TEST_F(SplitOptionsTest, TheMonthCountMustLieBetweenOneAnd480)
{
    // The upper limit belongs to the range: 480 is accepted and 481 refused. An empty edit is
    // refused like 0.
    const struct {
        const char* typed;
        bool accepted;
    } cases[] = {{"", false}, {"0", false}, {"481", false}, {"480", true}, {"3", true}};
    for (const auto& c : cases) {
        frame.boxes.clear();
        QString after;
        const intptr_t result = RunSplit([&](CSplitOptionDlg& d) {
            // Choosing the date option starts in its months mode, with the month edit 1154 on and
            // the date field 1115 off.
            Click(d, 1170);
            EXPECT_TRUE(Checked(d, 1018));
            EXPECT_TRUE(Enabled(d, 1154) && !Enabled(d, 1115));
            SetEditText(d, 1154, QString::fromUtf8(c.typed));
            Click(d, IDOK);
            after = TextOf(d, 1154);
        });
        EXPECT_EQ(result, c.accepted ? 1 : -1) << c.typed;
        EXPECT_EQ(frame.SawBox("Select value of months between 1 to 480"), !c.accepted) << c.typed;
        if (!c.accepted)
            EXPECT_EQ(after.toStdString(), "1") << c.typed;
        else
            EXPECT_EQ(frame.m_tSplitFrom, MonthsBackStart(std::atoi(c.typed))) << c.typed;
    }
    EXPECT_EQ(frame.m_bSplitLastMonths, 1);
    EXPECT_EQ(frame.m_bFilterSave, 1);
}

TEST_F(SplitOptionsTest, BetweenDatesStoresTheTwoMidnightsInOrder)
{
    // tm_isdst of -1 lets mktime work out daylight saving for each date; a fixed value could shift
    // the winter or the summer dates by an hour.
    const auto local = [](int y, int m, int d, int h) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_isdst = -1;
        return std::mktime(&t);
    };
    // The first row gives the dates in reverse and at noon: they come back exchanged and cut to
    // midnight. With one day for both ends the two midnights are equal.
    const struct {
        std::time_t from, to;
        std::time_t wantFrom, wantTo;
    } cases[] = {
        {local(2024, 5, 20, 12), local(2024, 1, 2, 12), local(2024, 1, 2, 0), local(2024, 5, 20, 0)},
        {local(2023, 7, 1, 12), local(2023, 7, 1, 12), local(2023, 7, 1, 0), local(2023, 7, 1, 0)},
    };
    for (const auto& c : cases) {
        const intptr_t result = RunSplit([&](CSplitOptionDlg& d) {
            Click(d, 1170);
            Click(d, 1137);
            EXPECT_TRUE(Enabled(d, 1115) && Enabled(d, 1118) && !Enabled(d, 1154));
            d.m_dateFrom.SetTime(c.from);
            d.m_dateTo.SetTime(c.to);
            Click(d, IDOK);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(frame.m_bSplitBetweenDates, 1);
        EXPECT_EQ(frame.m_bSplitLastMonths, 0);
        EXPECT_EQ(frame.m_tSplitFrom, c.wantFrom);
        EXPECT_EQ(frame.m_tSplitTo, c.wantTo);
    }
}

TEST_F(SplitOptionsTest, APartNeverExceedsTheSource)
{
    const int64_t kGiB = int64_t{1} << 30;
    // A part as large as the source is allowed, one byte less of source is not. Entry 0 is 1 GiB;
    // entry 2 needs more than 4 GiB and is content with 5. A source that cannot be opened gives
    // its own message.
    const struct {
        int64_t sourceSize; // -1: no source
        int sizeEntry;
        intptr_t result;
        const char* box;
    } cases[] = {
        {kGiB, 0, 1, nullptr},
        {kGiB - 1, 0, -1, "Split size can't exceed mailbox size."},
        {kGiB * 4, 2, -1, "Split size can't exceed mailbox size."},
        {kGiB * 5, 2, 1, nullptr},
        {-1, 0, -1, "Error in opening file."},
    };
    for (const auto& c : cases) {
        frame.boxes.clear();
        if (c.sourceSize >= 0)
            SourceOfSize(c.sourceSize);
        else
            frame.m_strSourcePath = CString::FromUtf8((scratch.Path() / "gone.pst").string());
        frame.m_bSplitBySize = 0;
        const intptr_t result = RunSplit([&](CSplitOptionDlg& d) {
            EXPECT_FALSE(Enabled(d, 1069));
            Click(d, 1175);
            EXPECT_TRUE(Enabled(d, 1069));
            d.m_comboSizes.SetCurSel(c.sizeEntry);
            Click(d, IDOK);
        });
        EXPECT_EQ(result, c.result) << c.sourceSize;
        EXPECT_EQ(frame.m_bSplitBySize, c.result == 1 ? 1 : 0) << c.sourceSize;
        if (c.box)
            EXPECT_TRUE(frame.SawBox(c.box)) << c.sourceSize;
        else
            EXPECT_TRUE(frame.boxes.empty()) << c.sourceSize;
    }
}

TEST_F(SplitOptionsTest, CancelAndTheCloseBoxGiveMinusOne)
{
    EXPECT_EQ(RunSplit([](CSplitOptionDlg& d) { Click(d, 1078); }), -1);
    EXPECT_EQ(RunSplit([](CSplitOptionDlg& d) { d.SendMessage(WM_CLOSE); }), -1);
    // Here the keys leave the dialog open, and the -1 comes from the helper's own click on 1078.
    EXPECT_EQ(RunSplit([](CSplitOptionDlg& d) {
                  QTest::keyClick(d.Widget(), Qt::Key_Escape);
                  QTest::keyClick(d.Widget(), Qt::Key_Return);
                  EXPECT_TRUE(IsOpen(d));
              }),
              -1);
}

// --- Save progress -------------------------------------------------------------------------------

class SaveProgressTest : public SaveDialogsTest {
protected:
    // Runs the progress dialog with `save` standing in for the worker: it gets the dialog, and the
    // dialog closes as the worker's end would close it.
    void RunSave(const std::function<void(CSavePstFileDlg&)>& save)
    {
        // The dialog calls this hook where it would start its worker. The zero timer puts the work
        // off until the dialog's event loop runs, so `save` meets an open dialog.
        CSavePstFileDlg::s_pfnStartSave = [&](CSavePstFileDlg& d) {
            QTimer::singleShot(0, [&] {
                save(d);
                // The worker is marked as ended before WM_CLOSE is sent, so that the dialog closes
                // without the stop question. A test that wants the stop request must read it
                // inside `save`.
                frame.m_bProgressThreadRunning = 0;
                frame.m_bStopRequested = 0;
                d.SendMessage(WM_CLOSE);
            });
        };
        frame.m_pProgressThread = reinterpret_cast<CWinThread*>(&frame); // marked running; never started
        frame.RunModalDialog(CMainFrame::kSaveProgressDialog);
        frame.m_pProgressThread = nullptr;
    }
};

TEST_F(SaveProgressTest, TheBarStopsFiveStepsShortOfItsTotal)
{
    // 60 mails and 40 contacts make a total of 100, and the bar stops at 95. In a partial save the
    // counts are passed over and 10 items give 5, while 5 give 0. With 0 and -1 counted the upper
    // end stays 100 and the bar does not move.
    const struct {
        int32_t partial, itemsToSave, mails, contacts;
        int messages;
        int wantUpper, wantPos;
    } cases[] = {
        {0, 0, 60, 40, 200, 100, 95}, // the kinds' counts
        {1, 10, 60, 40, 200, 10, 5},  // a partial save: the checked folders' items
        {1, 5, 60, 40, 200, 5, 0},    // five or fewer: never moves
        {0, 0, 0, -1, 20, 100, 0},    // nothing counted: no range of its own
    };
    for (const auto& c : cases) {
        frame.m_bPartialSave = c.partial;
        frame.m_nItemsToSave = c.itemsToSave;
        frame.m_nMailCount = c.mails;
        frame.m_nContactCount = c.contacts;
        int upper = -1, pos = -1;
        RunSave([&](CSavePstFileDlg& d) {
            PostedMailHeader header;
            header.strSubject = CString(u"Hello");
            // Both message kinds are sent in turn, the odd ones with a header. SendMessage returns
            // after handling, so a header on the stack is enough.
            for (int i = 0; i < c.messages; ++i)
                d.SendMessage(i % 2 ? WM_SAVE_ITEM_PROGRESS : WM_ITEM_RECOVERED, 0,
                              i % 2 ? reinterpret_cast<LPARAM>(&header) : 0);
            d.SendMessage(WM_SAVE_ITEM_PROGRESS, 0, 0); // no engine: neither text nor step
            upper = d.m_progress.GetUpper();
            pos = d.m_progress.GetPos();
            EXPECT_EQ(TextOf(d, CSavePstFileDlg::IDC_ITEM_LINE).toStdString(), "Subject: Hello");
        });
        EXPECT_EQ(upper, c.wantUpper) << c.messages;
        EXPECT_EQ(pos, c.wantPos) << c.messages;
    }
}

TEST_F(SaveProgressTest, AMessageStepsForTheItemsPassedWithoutOne)
{
    // The save tells the dialog of its progress at most every 100 ms: the items in between are
    // counted in the frame, and the next message steps the bar for them too (by the same rule).
    const struct {
        // The first message takes the whole count with it: 9 unreported plus its own item make 10
        // steps, and 500 are held at 95. The -4 adds nothing, so two messages give 2.
        int unreported;
        int messages;
        int wantPos;
    } cases[] = {
        {0, 3, 3},     // no item passed unreported: one step per message
        {9, 1, 10},    // one message for ten items
        {500, 1, 95},  // never past the total minus 5
        {-4, 2, 2},    // a count below zero counts as none
    };
    for (const auto& c : cases) {
        frame.m_bPartialSave = 0;
        frame.m_nMailCount = 100;
        frame.m_nContactCount = 0;
        int pos = -1, left = -1;
        RunSave([&](CSavePstFileDlg& d) {
            PostedMailHeader header;
            header.strSubject = CString(u"Hello");
            frame.m_nSaveItemsUnreported = c.unreported;
            for (int i = 0; i < c.messages; ++i)
                d.SendMessage(WM_SAVE_ITEM_PROGRESS, 0, reinterpret_cast<LPARAM>(&header));
            pos = d.m_progress.GetPos();
            left = frame.m_nSaveItemsUnreported;
        });
        EXPECT_EQ(pos, c.wantPos) << c.unreported;
        EXPECT_EQ(left, 0) << c.unreported; // taken by the dialog
    }
    // The save's side: the first item of a quiet spell reports, the items right after it are counted.
    frame.m_nLastSaveProgressNs = 0;
    frame.m_nSaveItemsUnreported = 0;
    // With the last report at time 0 the first call is due; the next two come within the interval
    // and add one each to the count, hence 2.
    EXPECT_TRUE(recovery::SaveProgressDue(frame));
    EXPECT_FALSE(recovery::SaveProgressDue(frame));
    EXPECT_FALSE(recovery::SaveProgressDue(frame));
    EXPECT_EQ(frame.m_nSaveItemsUnreported, 2);
}

TEST_F(SaveProgressTest, FolderLinesAndTheStopQuestion)
{
    // Answer 2 leaves the save running and the folder line as it was; answer 1 sets the stop
    // request and changes the line. In both cases the dialog stays open until the worker ends.
    for (const int32_t answer : {2, 1}) {
        frame.boxes.clear();
        frame.answers = {answer};
        std::string lostFound, folder, afterStop;
        int32_t stopRequested = -1;
        RunSave([&](CSavePstFileDlg& d) {
            d.SendMessage(WM_SET_FOLDER_STATUS, 0, 0);
            lostFound = TextOf(d, CSavePstFileDlg::IDC_FOLDER_LINE).toStdString();
            const CString inbox(u"Inbox");
            d.SendMessage(WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&inbox));
            folder = TextOf(d, CSavePstFileDlg::IDC_FOLDER_LINE).toStdString();
            QTest::keyClick(d.Widget(), Qt::Key_Escape); // keys never stop it
            Click(d, IDCANCEL);
            afterStop = TextOf(d, CSavePstFileDlg::IDC_FOLDER_LINE).toStdString();
            // RunSave clears the request as soon as this function returns, so it is copied here.
            stopRequested = frame.m_bStopRequested;
            EXPECT_TRUE(IsOpen(d));
        });
        EXPECT_EQ(lostFound, "Saving mails of folder: Lost&Found");
        EXPECT_EQ(folder, "Saving Mails of Folder: Inbox");
        EXPECT_EQ(frame.boxes.size(), 1u); // the worker's close asks nothing
        EXPECT_EQ(afterStop, answer == 1 ? "Wait while stopping process..." : "Saving Mails of Folder: Inbox");
        EXPECT_EQ(stopRequested, answer == 1 ? 1 : 0);
    }
}

// --- The command with its real dialogs -------------------------------------------------------------

// Outlook's application object answering only its version.
class VersionOnlyOutlook : public IDispatch {
public:
    void Invoke(DISPID id, WORD, std::span<const VARIANT>, VARIANT& result) override
    {
        // Any other member raises a dispatch error, as a COM object does for an unknown id. Main
        // version 10 lies below 11, so the oversize question applies.
        if (id != 0x116)
            ThrowDispatchError(DISP_E_MEMBERNOTFOUND, CString(u"no such member"));
        result = VARIANT::Bstr(CString(u"10.0.6626"));
    }
};

TEST_F(SaveProgressTest, AnOldOutlookAndALargeSourceAskBetweenSaveOptionsAndTheSave)
{
    // The registration is not tied to the fixture, so it is taken out again at the end of the test
    // and later tests do not meet this old version.
    RegisterDispatchFactory(CString(u"Outlook.Application"), [] { return MakeDispatch<VersionOnlyOutlook>(); });
    const auto root = reinterpret_cast<HTREEITEM>(uintptr_t{0x100});
    const fs::path source = scratch.Path() / "large.pst";
    std::ofstream(source) << "source";
    // Multiplying first matters in whole numbers: 195 / 100 alone would be 1. The result is
    // 2,093,796,556 bytes, over the limit of about 2,040,109,466.
    fs::resize_file(source, (uintmax_t{1} << 30) * 195 / 100); // sparse, over 1.9 GB
    frame.m_strSourcePath = CString::FromUtf8(source.string());
    frame.m_strDestPstPath = CString::FromUtf8((scratch.Path() / "archive Recovered.pst").string());
    frame.m_nPstFormat = 2;
    frame.m_scanUnicode.nodes.AppendAtRoot(frame.m_scanUnicode.nodes.NewNode(0x21, 0));
    frame.m_hTreeRoot = root;
    frame.m_folderRecords.SetRootItem(root);
    frame.m_pfnOutlookWindowOpen = [] { return false; };
    frame.drivers[CMainFrame::kSaveOptionsDialog] = [](CDialog& d) { Click(d, IDOK); };
    CSavePstFileDlg::s_pfnStartSave = [&](CSavePstFileDlg& d) {
        QTimer::singleShot(0, [&] {
            frame.m_bProgressThreadRunning = 0;
            d.SendMessage(WM_CLOSE);
        });
    };
    for (const UINT answer : {UINT(COversizePSTMsgDlg::IDC_ABORT), UINT(IDOK)}) {
        SCOPED_TRACE(answer);
        frame.dialogs.clear();
        frame.m_bCanSave = 1;
        frame.m_folderRecords.SetCheckState(root, FolderRecords::kChecked);
        frame.drivers[CMainFrame::kOversizeDialog] = [answer](CDialog& d) { Click(d, answer); };
        frame.m_pProgressThread = reinterpret_cast<CWinThread*>(&frame); // marked running; never started
        frame.OnSaveDeletedItems();
        frame.m_pProgressThread = nullptr;
        std::vector<std::string> expected{CMainFrame::kSaveOptionsDialog, CMainFrame::kOversizeDialog};
        if (answer == IDOK)
            expected.push_back(CMainFrame::kSaveProgressDialog);
        // Must be an ASSERT: the range built next would run past the end of a shorter list.
        // Dialogs after the expected ones are not compared.
        ASSERT_GE(frame.dialogs.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(frame.dialogs.begin(), frame.dialogs.begin() + expected.size()), expected);
        EXPECT_EQ(frame.m_bOversizeContinue, answer == IDOK ? 1 : 0);
        // The format is back at -1 after the command, whether the save ran or was aborted.
        EXPECT_EQ(frame.m_nSaveFormat, -1);
    }
    RegisterDispatchFactory(CString(u"Outlook.Application"), {});
}

} // namespace
