// Every dialog and preview of the program opens inside the screen's available area, title bar
// included: one whose size is larger than the room (a large scale on a small screen) is shrunk to
// it and its controls scroll inside it, at their own places; one that fits keeps its size. Run on
// any screen; ctest runs it once more on a 1024 x 700 screen at scale 1 and at scale 2
// (small_screen.json beside this file).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWizard>
#include <functional>

#include "DetectFileDlg.h"
#include "Dialog.h"
#include "FindPstDlg.h"
#include "GotoDayDialog.h"
#include "LogReportDialog.h"
#include "NewAboutDlg.h"
#include "NotesPreviewDlg.h"
#include "Office365Dialogs.h"
#include "PreviewDialogs.h"
#include "ProgramRun.h"
#include "ProgressDlgs.h"
#include "SaveMsgEmlDlg.h"
#include "SaveOptionsDlg.h"
#include "SaveProgressDlgs.h"
#include "ScanFileDlgs.h"
#include "SearchOptionDlg.h"
#include "SplitOptionDlg.h"
#include "CompactOptionDlg.h"
#include "ChangeDestPathDlg.h"
#include "StartStopDlg.h"
#include "TraversePstFileDlg.h"
#include "UpdateWizard.h"

namespace dialogsfit {
namespace {

namespace fs = std::filesystem;

// What one dialog looked like when it was on screen.
struct Seen {
    bool shown = false;
    QRect frame, room;
    QSize client;
    QSize fit; // the client size a dialog may take there
    bool scrolls = false;
};

Seen Look(QWidget& dialog)
{
    Seen seen;
    seen.shown = dialog.isVisible();
    seen.frame = dialog.frameGeometry();
    if (const QScreen* screen = ScreenOfDialog(dialog))
        seen.room = screen->availableGeometry();
    seen.client = dialog.size();
    seen.fit = RoomForDialog(dialog);
    if (const auto* area = dialog.findChild<QScrollArea*>(QStringLiteral("DialogScrollArea"), Qt::FindDirectChildrenOnly))
        seen.scrolls = area->isVisible() && area->widget() && area->widget()->size() != dialog.size();
    return seen;
}

void ExpectInside(const Seen& seen, const std::string& name)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(seen.shown);
    ASSERT_FALSE(seen.room.isEmpty());
    EXPECT_TRUE(seen.room.contains(seen.frame))
        << "frame " << seen.frame.x() << "," << seen.frame.y() << " " << seen.frame.width() << "x" << seen.frame.height()
        << " on a room of " << seen.room.width() << "x" << seen.room.height();
    EXPECT_GE(seen.frame.top(), seen.room.top()) << "the title bar is off the screen";
}

// The program started on a small mailbox, so that every dialog has the frame of a loaded session.
class DialogsFitTheScreenTest : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        const fs::path mailbox = scratch.Path() / "fit.pst";
        ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, QByteArrayLiteral(R"({"folders": [{"path": "Inbox", "items": [
            {"kind": "mail", "subject": "One", "body": "Body", "delete": true}]}]})")));
        ASSERT_TRUE(Start(mailbox));
        ASSERT_TRUE(WaitFor([&] { return Idle() && frame->m_bItemsLoaded && !frame->m_bBusy; }, std::chrono::seconds(60)));
        CSavePstFileDlg::s_pfnStartSave = [](CSavePstFileDlg&) {}; // the save progress starts no save
    }
    void TearDown() override { CSavePstFileDlg::s_pfnStartSave = nullptr; }

    // Runs `dialog` modally, looks at it on screen and closes it.
    Seen Open(CDialog& dialog)
    {
        Seen seen;
        CDialog::SetModalHook([&seen](CDialog& d) {
            seen = Look(*d.Widget());
            d.EndDialog(IDCANCEL);
        });
        dialog.DoModal();
        CDialog::SetModalHook(nullptr);
        return seen;
    }
};

TEST_F(DialogsFitTheScreenTest, EveryDialogAndPreviewOpensInsideTheScreen)
{
    CMainFrame& f = *frame;
    CWnd* main = AfxGetMainWnd();
    int office365Result = 0;
    CLoadScanInformationList scans(f, f);
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<CDialog>()>>> dialogs = {
        {"message box", [&] { return std::make_unique<CStartStopDlg>(CString(u"Save scan info before exiting?"), 2, 0, 1, main); }},
        {"About", [&] { return std::make_unique<CNewAboutDlg>(main); }},
        {"mailbox selection", [&] { return std::make_unique<CTraversePstFileDlg>(f.MailboxSelection(), main); }},
        {"detection", [&] { return std::make_unique<CDetectFile>(f, f, nullptr, main); }},
        {"disk search", [&] { return std::make_unique<CFindPstDlg>(f, main); }},
        {"Load Scan", [&] { return std::make_unique<CLoadScanInformationDlg>(scans, main); }},
        {"Save Scan", [&] { return std::make_unique<CSaveScanInfoDlg>(f, f.m_strScanSaveFolder, f.m_strScanCopyPath, main); }},
        {"recovery summary", [&] { return std::make_unique<CRecoverySummaryDialog>(f.Request(), f, f, main); }},
        {"loading", [&] { return std::make_unique<CShowProgressDlg>(f, f, main); }},
        {"Log Report", [&] { return std::make_unique<CLogReportDialog>(f.m_dlgLog, f, f, main); }},
        {"Find Message", [&] { return std::make_unique<CSearchOptionDlg>(f.FindMessage(), main); }},
        {"message preview", [&] { return std::make_unique<CPreviewMessageDlg>(f.Previews(), main); }},
        {"calendar preview", [&] { return std::make_unique<CCalendarPreviewDlg>(f.Previews(), main); }},
        {"task and journal preview", [&] { return std::make_unique<CTasksJournalPreviewDlg>(f.Previews(), main); }},
        {"note preview", [&] { return std::make_unique<CNotesPreviewDlg>(f.Previews(), main); }},
        {"Go To Date", [&] { return std::make_unique<CGotoDayDialog>(&f.m_dtGoToDate, main); }},
        {"Save Options", [&] { return std::make_unique<CChangeDestinationPathDlg>(f.Request(), f, main); }},
        {"Compact Options", [&] { return std::make_unique<CCompactOptionDlg>(f.Request(), f, main); }},
        {"Split PST File", [&] { return std::make_unique<CSplitOptionDlg>(f, f, f, main); }},
        {"Save As destination", [&] { return std::make_unique<CChangeDestPathDlg>(f.Request(), f, main); }},
        {"save progress", [&] { return std::make_unique<CSavePstFileDlg>(f, main); }},
        {"saved-store notice", [&] { return std::make_unique<CPstSaveMsgDlg>(f.Request(), f, main); }},
        {"file-save notice", [&] {
             auto done = std::make_unique<CSaveMsgEmlDlg>(f, f.m_pfnOpenDocument, main);
             done->m_bDoneMode = 1;
             return done;
         }},
        {"Office 365 login", [&] { return std::make_unique<COffice365DetailsDlg>(f.Request(), f, &office365Result, main); }},
        {"oversize warning", [&] { return std::make_unique<COversizePSTMsgDlg>(f.m_bOversizeContinue, main); }},
    };
    for (const auto& [name, make] : dialogs) {
        const std::unique_ptr<CDialog> dialog = make();
        ExpectInside(Open(*dialog), name);
    }

    // The update wizard, a sheet of pages of its own size.
    Seen wizard;
    CUpdatePropertySheet::SetShowHook([&wizard](CUpdatePropertySheet& sheet) {
        wizard = Look(sheet);
        sheet.reject();
    });
    CUpdatePropertySheet sheet(f, app);
    sheet.DoModal();
    ExpectInside(wizard, "Update Wizard");
}

TEST_F(DialogsFitTheScreenTest, ADialogLargerThanTheScreenScrollsItsControlsAndOneThatFitsKeepsItsSize)
{
    // The message preview has the largest fixed size, the message box one of the smallest; each is
    // set against the room its screen leaves.
    CPreviewMessageDlg preview(frame->Previews(), AfxGetMainWnd());
    CStartStopDlg box(CString(u"Do you want to exit?"), 2, 0, 1, AfxGetMainWnd());
    const struct {
        const char* name;
        CDialog& dialog;
        QSize dialogUnits;
    } cases[] = {{"message preview", preview, {605, 401}}, {"message box", box, {288, 89}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = Open(c.dialog);
        ASSERT_TRUE(seen.shown);
        const QSize whole = DialogUnitsToPixels(QRect(QPoint(), c.dialogUnits), QApplication::font()).size();
        if (whole.width() > seen.fit.width() || whole.height() > seen.fit.height()) {
            EXPECT_TRUE(seen.scrolls) << "a dialog larger than the screen shows no way to its controls";
            EXPECT_EQ(seen.client, whole.boundedTo(seen.fit));
        } else {
            EXPECT_FALSE(seen.scrolls);
            EXPECT_EQ(seen.client, whole);
        }
    }
}

} // namespace
} // namespace dialogsfit
