// The program's own window on a mailbox with mails, tasks, contacts and notes, deleted and not: after
// the load the selected Inbox shows its mails at once; a save of it all as EML ends in a notice
// that says how many items were saved and how many were not, above a scrollable list of every item
// left out; and an Advance Scan started on the Tasks page ends with that page's folders and tasks
// shown, not an empty folder list beside the mail grid.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "FolderPanes.h"
#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "OutlookBar.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "SaveDialogs.h"
#include "SaveMsgEmlDlg.h"
#include "SaveOptionsDlg.h"
#include "TestTemp.h"
#include "TraversePstFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDeletedMails = 4;
constexpr int kDeletedOthers = 29; // tasks, contacts and notes: a save into files leaves them out
constexpr int kLiveTasks = 2;
constexpr int kNavigationTasksPage = 3;
constexpr UINT kCommandSave = 32793;
constexpr UINT kCommandAdvanceScan = 32794;

// Inbox with deleted and kept mails, Tasks with deleted and kept tasks, and deleted contacts and notes.
QByteArray MixedMailboxSpec()
{
    QStringList inbox, tasks, contacts, notes;
    for (int i = 0; i < kDeletedMails + 2; ++i)
        inbox << QStringLiteral(R"({"kind": "mail", "subject": "Mail %1", "from": {"name": "Ada", "email": "ada@example.org"},
            "delivery_time": "2024-03-0%2T09:30:00Z", "body": "Body %1", "delete": %3})")
                     .arg(i)
                     .arg(i + 1)
                     .arg(i < kDeletedMails ? "true" : "false");
    for (int i = 0; i < 10 + kLiveTasks; ++i)
        tasks << QStringLiteral(R"({"kind": "task", "subject": "Task %1", "start": "2024-03-01T09:00:00Z",
            "due": "2024-03-09T09:00:00Z", "status": 1, "delete": %2})")
                     .arg(i)
                     .arg(i < 10 ? "true" : "false");
    for (int i = 0; i < 10; ++i)
        contacts << QStringLiteral(R"({"kind": "contact", "subject": "Contact %1", "given_name": "Given%1",
            "surname": "Surname", "email": "c%1@example.org", "delete": true})")
                        .arg(i);
    for (int i = 0; i < kDeletedOthers - 20; ++i)
        notes << QStringLiteral(R"({"kind": "note", "subject": "Note %1", "body": "Note %1", "color": 3, "delete": true})").arg(i);
    return QStringLiteral(R"({"display_name": "Mixed", "folders": [
        {"path": "Inbox", "items": [%1]}, {"path": "Tasks", "items": [%2]},
        {"path": "Contacts", "items": [%3]}, {"path": "Notes", "items": [%4]}]})")
        .arg(inbox.join(u','), tasks.join(u','), contacts.join(u','), notes.join(u','))
        .toUtf8();
}

bool WriteMixedMailbox(const fs::path& folder, const fs::path& out)
{
    const QString spec = QString::fromStdString((folder / "mixed.json").string());
    QFile file(spec);
    if (!file.open(QIODevice::WriteOnly) || file.write(MixedMailboxSpec()) < 0)
        return false;
    file.close();
    QProcess mkpst;
    mkpst.start(QStringLiteral(QUORVAN_MKPST_EXE),
                {QStringLiteral("--out"), QString::fromStdString(out.string()), QStringLiteral("--spec"), spec});
    const bool ran =
        mkpst.waitForFinished(120000) && mkpst.exitStatus() == QProcess::NormalExit && mkpst.exitCode() == 0;
    EXPECT_TRUE(ran) << mkpst.readAllStandardError().toStdString();
    return ran && fs::exists(out);
}

void ClickItem(CDialog& dialog, UINT id)
{
    QTest::mouseClick(GetWidget(dialog.GetDlgItem(id)), Qt::LeftButton);
}

// The program started on the mailbox and recovered at once, with its mail library and save dialogs
// installed as the program's start installs them; Outlook is not running.
class RecoveredMailboxWindow : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        RegisterMapiProviders();
        InstallSaveDialogs();
        const fs::path mailbox = scratch.Path() / "mixed.pst";
        ASSERT_TRUE(WriteMixedMailbox(scratch.Path(), mailbox));
        onCreate = [](CMainFrame& made) { made.m_pfnOutlookWindowOpen = [] { return false; }; };
        ASSERT_TRUE(Start(mailbox));
        window = GetMainFrameWnd(*frame);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(LoadEnded());
    }

    // The load and whatever its end started have finished: the tree takes clicks again.
    bool LoadEnded()
    {
        return WaitFor([&] { return Idle() && frame->m_bItemsLoaded && frame->m_bFolderTreeEnabled && !frame->m_bBusy; },
                       std::chrono::seconds(120));
    }

    void RunCommand(UINT id)
    {
        CBCGPRibbonBar1& ribbon = window->GetRibbon();
        ribbon.UpdateCommands();
        QAction* action = ribbon.GetCommandAction(id);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << id;
        action->trigger();
    }

    bool Shown(UINT view) const { return GetWidget(window->GetView(view))->isVisible(); }
    CMailView& MailGrid() const { return dynamic_cast<CMailView&>(*window->GetView(1)); }
    CTasksView& TaskGrid() const { return dynamic_cast<CTasksView&>(*window->GetView(5)); }

    CMainFrameWnd* window = nullptr;
};

TEST_F(RecoveredMailboxWindow, AfterEachLoadTheSelectedInboxShowsItsMails)
{
    // The first load recovers the deleted mails; an Advance Scan then reads the Inbox as it stands.
    const struct {
        const char* load;
        int mails;
    } loads[] = {{"the first load", kDeletedMails}, {"an Advance Scan", 2}};
    for (const auto& load : loads) {
        SCOPED_TRACE(load.load);
        if (load.mails != kDeletedMails) {
            drivers[CMainFrame::kSelectMailboxDialog] = [](CDialog&) {};
            RunCommand(kCommandAdvanceScan);
            ASSERT_TRUE(LoadEnded());
        }
        const itemsintreeview* inbox = frame->m_folderRecords.m_pInboxFolder;
        ASSERT_NE(inbox, nullptr);
        EXPECT_EQ(frame->m_hSelectedTreeItem, inbox->hTreeItem);
        EXPECT_EQ(window->GetOutlookBar()->GetPageWnd().GetActivePage(), 0);
        EXPECT_TRUE(window->GetFolderTree()->isVisible());
        EXPECT_TRUE(Shown(1)) << "the mail grid is not shown";
        EXPECT_TRUE(WaitFor([&] { return MailGrid().Model().rowCount() == load.mails; }))
            << "the Inbox grid holds " << MailGrid().Model().rowCount() << " rows";
    }
}

TEST_F(RecoveredMailboxWindow, ASaveAsEmlListsEveryItemItLeftOutBelowATruthfulFirstLine)
{
    const fs::path output = scratch.Path() / "out";
    fs::create_directories(output);
    drivers[CMainFrame::kSaveOptionsDialog] = [&](CDialog& d) {
        ClickItem(d, CChangeDestinationPathDlg::IDC_FORMAT_EML);
        d.GetDlgItem(CChangeDestinationPathDlg::IDC_DEST_PATH)->SetWindowText(CString::FromUtf8(output.string()));
        ClickItem(d, IDOK);
    };
    bool noticeShown = false;
    QString firstLine, list;
    bool readOnly = false, scrolls = false, linkShown = false;
    drivers[CSaveMsgEmlDlg::kDoneModeName] = [&](CDialog& d) {
        noticeShown = true;
        auto& notice = dynamic_cast<CSaveMsgEmlDlg&>(d);
        firstLine = notice.ResultText().q();
        list = notice.NotSavedList().q();
        linkShown = notice.LinkVisible();
        if (auto* box = qobject_cast<QPlainTextEdit*>(GetWidget(d.GetDlgItem(CSaveMsgEmlDlg::IDC_NOT_SAVED_LIST)))) {
            readOnly = box->isReadOnly();
            // The whole list is there, and what does not fit is reached by scrolling.
            scrolls = box->isVisible() && box->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                      box->verticalScrollBar()->maximum() > 0;
        }
        d.SendMessage(WM_CLOSE);
    };
    RunCommand(kCommandSave);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(noticeShown);
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    EXPECT_FALSE(firstLine.contains(QStringLiteral("successfully"))) << firstLine.toStdString();
    EXPECT_EQ(firstLine.toStdString(), QStringLiteral("%1 items were saved; %2 could not be saved.")
                                           .arg(kDeletedMails)
                                           .arg(kDeletedOthers)
                                           .toStdString());
    const QStringList lines = list.split(u'\n');
    ASSERT_EQ(lines.size(), kDeletedOthers) << list.toStdString();
    for (const QString& prefix : {QStringLiteral("Not saved: Task 9 [Top of Personal Folders/Tasks]"),
                                  QStringLiteral("Not saved: Contact 0 [Top of Personal Folders/Contacts]"),
                                  QStringLiteral("Not saved: Note 8 [Top of Personal Folders/Notes]")})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }))
            << prefix.toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral("only mails are saved as files"))) << line.toStdString();
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(scrolls);
    EXPECT_TRUE(linkShown);

    // The mails were written.
    int emls = 0;
    for (const auto& entry : fs::recursive_directory_iterator(output))
        emls += entry.path().extension() == ".eml" ? 1 : 0;
    EXPECT_EQ(emls, kDeletedMails);
}

TEST_F(RecoveredMailboxWindow, AnAdvanceScanStartedOnTheTasksPageEndsWithTheTasksShown)
{
    COutlookBar& bar = *window->GetOutlookBar();
    bar.GetPageWnd().PageButton(kNavigationTasksPage)->click();
    ASSERT_EQ(bar.GetPageWnd().GetActivePage(), kNavigationTasksPage);
    ASSERT_TRUE(Shown(5));

    // The selection dialog starts the Advance Scan by itself on the same file.
    drivers[CMainFrame::kSelectMailboxDialog] = [](CDialog&) {};
    RunCommand(kCommandAdvanceScan);
    ASSERT_TRUE(frame->m_bAdvanceScan);
    ASSERT_TRUE(LoadEnded());

    EXPECT_EQ(bar.GetPageWnd().GetPageCaption(kNavigationTasksPage).ToUtf8(), "Tasks (2)");
    EXPECT_EQ(bar.GetPageWnd().GetActivePage(), kNavigationTasksPage);
    EXPECT_EQ(frame->m_nCurrentModule, kPageTasks);
    CFolderTasksPane& pane = bar.GetTasksBar();
    ASSERT_EQ(pane.GetTaskCount(), 1) << "the Tasks page lists no folder";
    EXPECT_EQ(pane.GetTaskText(0).ToUtf8(), "Tasks (2)");
    EXPECT_TRUE(Shown(5)) << "the task grid is not shown";
    EXPECT_FALSE(Shown(1)) << "the mail grid is shown on the Tasks page";
    EXPECT_EQ(TaskGrid().Model().rowCount(), kLiveTasks);
}

} // namespace
