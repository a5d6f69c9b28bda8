// Every command of the ribbon, once, through the program's own window on a recovered mailbox: each
// one does what its button says (opens its dialog, asks its question, opens its page or link,
// changes the view or the theme) and what it opened closes again with the title bar's close box
// (the program's dialogs keep Enter and Escape from closing them), leaving no modal window behind
// and no "not available" message. A command the table does not name fails the test, so a button
// added to the ribbon gets its row.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <fstream>
#include <set>

#include "CalendarView.h"
#include "GotoDayDialog.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "NewAboutDlg.h"
#include "OutlookBar.h"
#include "ProgramRun.h"
#include "SaveDialogs.h"
#include "PumpUntil.h"
#include "StringTable.h"
#include "UpdateWizard.h"

namespace ribboncommands {
namespace {

namespace fs = std::filesystem;

constexpr int kNavMail = 0;
constexpr int kNavCalendar = 1;
constexpr UINT kStyleButton = 32830;

// Deleted mails in the Inbox and deleted appointments in the Calendar.
constexpr const char* kMailbox = R"({"folders": [
  {"path": "Inbox", "items": [
    {"kind": "mail", "subject": "Quarterly figures", "from": {"name": "Ada", "email": "ada@example.org"},
     "delivery_time": "2024-03-01T09:30:00Z", "body": "The figures.", "delete": true},
    {"kind": "mail", "subject": "Lunch on Friday", "from": {"name": "Bruno", "email": "bruno@example.org"},
     "delivery_time": "2024-03-02T10:00:00Z", "body": "Shall we?", "delete": true}]},
  {"path": "Calendar", "items": [
    {"kind": "appointment", "subject": "Design review", "start": "2024-03-04T10:00:00Z",
     "end": "2024-03-04T11:00:00Z", "location": "Room 4", "busy_status": 2, "delete": true}]}]})";

// What a command is expected to do. Exactly one of the first four is set; `after` checks the
// window once the command has returned.
struct Expected {
    const char* seamDialog = nullptr; // the frame runs this dialog by name
    bool kitDialog = false;           // a dialog of the window opens directly (About, Go To Date)
    bool wizard = false;              // the update wizard
    UINT question = 0;                // the program asks this question; the test answers No
    QString link = {};                // the desktop is asked to open this link
    std::function<void()> after = {};
};

class RibbonCommandsWindow : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        // The mail library, Outlook's stand-in and the save dialogs, as the program's start installs them.
        RegisterMapiProviders();
        InstallSaveDialogs();
        const fs::path mailbox = scratch.Path() / "ribbon.pst";
        ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, kMailbox));
        onCreate = [](CMainFrame& made) { made.m_pfnOutlookWindowOpen = [] { return false; }; };
        ASSERT_TRUE(Start(mailbox));
        window = GetMainFrameWnd(*frame);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Idle() && frame->m_bItemsLoaded && frame->m_bFolderTreeEnabled && !frame->m_bBusy; },
                            std::chrono::seconds(120)));
        // Links and pages go to this stand-in for the desktop's browser.
        for (const char* scheme : {"https", "http", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "setSource");
        QObject::connect(&browser, &QTextBrowser::sourceChanged, &browser,
                         [this](const QUrl& url) { opened.push_back(url.toString()); });
    }
    void TearDown() override
    {
        for (const char* scheme : {"https", "http", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        CUpdatePropertySheet::SetShowHook(nullptr);
        CDialog::SetModalHook(nullptr);
    }

    void ShowNavigationPage(int page)
    {
        COutlookBar& bar = *window->GetOutlookBar();
        if (bar.GetPageWnd().GetActivePage() != page)
            bar.GetPageWnd().PageButton(page)->click();
        ASSERT_EQ(bar.GetPageWnd().GetActivePage(), page);
    }

    CCalendarView& Calendar() const { return dynamic_cast<CCalendarView&>(*window->GetView(3)); }

    // Runs command `id` from the ribbon and checks that it did what `expected` says.
    void RunAndCheck(UINT id, const Expected& expected)
    {
        CBCGPRibbonBar1& ribbon = window->GetRibbon();
        ribbon.UpdateCommands();
        QAction* action = ribbon.GetCommandAction(id);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << "the command is disabled";

        std::vector<std::string> dialogs;
        bool closed = true;
        const auto closeIt = [&](CDialog& d) {
            dialogs.push_back(d.Widget() ? d.Widget()->metaObject()->className() : "?");
            closed = apptest::CloseByTitleBar(d.Widget(), &d) && closed;
        };
        if (expected.seamDialog)
            drivers[expected.seamDialog] = closeIt;
        if (expected.kitDialog)
            CDialog::SetModalHook(closeIt);
        bool wizardShown = false;
        if (expected.wizard)
            CUpdatePropertySheet::SetShowHook([&](CUpdatePropertySheet& sheet) {
                wizardShown = true;
                closed = apptest::CloseByTitleBar(&sheet) && closed;
            });
        answerBox = [&](const CString& text, const std::function<int32_t()>&) -> int32_t {
            return expected.question && text == CString::Load(expected.question) ? 2 : 1;
        };
        boxes.clear();
        opened.clear();

        action->trigger();
        EXPECT_TRUE(WaitFor([&] { return Idle() && !frame->m_bBusy; }, std::chrono::seconds(30)));

        if (expected.seamDialog || expected.kitDialog) {
            EXPECT_EQ(dialogs.size(), 1u) << "the dialog did not open";
        }
        if (expected.wizard) {
            EXPECT_TRUE(wizardShown) << "the wizard did not open";
        }
        EXPECT_TRUE(closed) << "the title bar's close box did not close what the command opened";
        if (expected.question) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], CString::Load(expected.question).ToUtf8());
        } else {
            EXPECT_TRUE(boxes.empty()) << "the program said: " << boxes.front();
        }
        if (!expected.link.isEmpty()) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].toStdString(), expected.link.toStdString());
        } else {
            EXPECT_TRUE(opened.empty()) << opened.front().toStdString();
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal window stayed open";
        if (expected.after)
            expected.after();
        // The recovered mailbox is still there for the next command.
        EXPECT_TRUE(frame->m_bItemsLoaded);
        drivers.erase(expected.seamDialog ? expected.seamDialog : "");
        CDialog::SetModalHook(nullptr);
        CUpdatePropertySheet::SetShowHook(nullptr);
        answerBox = nullptr;
    }

    CMainFrameWnd* window = nullptr;
    QTextBrowser browser;
    std::vector<QString> opened;
};

TEST_F(RibbonCommandsWindow, EveryCommandDoesWhatItsButtonSaysAndWhatItOpensCloses)
{
    // The help page beside the program and the support links the settings name.
    const fs::path programFolder = scratch.Path() / "program";
    fs::create_directories(programFolder);
    std::ofstream(programFolder / "VAKTO.htm") << "<html><body>Help</body></html>";
    frame->m_strProgramFolder = CString::FromUtf8(programFolder.string() + "/");
    frame->m_strSupportUrl = u"https://support.example.org/";
    frame->m_strKnowledgebaseUrl = u"https://support.example.org/kb";
    frame->m_strTicketUrl = u"https://support.example.org/ticket";
    const QString helpPage = QUrl::fromLocalFile(QString::fromStdString((programFolder / "VAKTO.htm").string())).toString() +
                             QStringLiteral("#topic117");
    const int mails = frame->m_nMailCount;
    ASSERT_GT(mails, 0);
    const auto sessionKept = [&] {
        EXPECT_EQ(frame->m_nMailCount, mails);
        EXPECT_FALSE(frame->m_bAdvanceScan);
        EXPECT_TRUE(GetWidget(frame)->isVisible());
    };
    const auto viewType = [&](int type) {
        return [&, type] { EXPECT_EQ(static_cast<int>(Calendar().GetPlanner().ViewType()), type); };
    };
    const QDate away(2024, 3, 4);

    const struct {
        UINT id;
        const char* what;
        int page;
        Expected expected;
        std::function<void()> before = {};
    } commands[] = {
        {32784, "Select Outlook Mailbox", kNavMail, {.seamDialog = CMainFrame::kSelectMailboxDialog, .after = sessionKept}},
        {32794, "Advance Scan", kNavMail, {.question = IDS_ADVANCE_SCAN_QUESTION, .after = sessionKept}},
        {32793, "Save Deleted Items", kNavMail,
         {.seamDialog = CMainFrame::kSaveOptionsDialog, .after = [&] { EXPECT_EQ(frame->m_nSaveFormat, -1); }}},
        {110, "Find Message", kNavMail, {.seamDialog = CMainFrame::kFindMessageDialog}},
        {270, "Save Scan", kNavMail, {.seamDialog = CMainFrame::kSaveScanDialog}},
        {273, "Load Scan", kNavMail, {.seamDialog = CMainFrame::kLoadScanDialog, .after = sessionKept}},
        {32778, "Switch Reading Pane", kNavMail,
         {.after = [&] {
              EXPECT_EQ(frame->m_nReadingPanePos, 1);
              EXPECT_EQ(frame->m_nSplitterLayout, kLayoutSideBySide);
              EXPECT_TRUE(GetWidget(window->GetView(2))->isVisible()) << "the reading pane is gone";
          }}},
        {32786, "Log Report", kNavMail, {.seamDialog = CMainFrame::kLogReportDialog}},
        {32775, "Update Wizard", kNavMail, {.wizard = true}},
        {2001, "Day", kNavCalendar, {.after = viewType(0)}},
        {2002, "Work Week", kNavCalendar, {.after = viewType(1)}},
        {2003, "Week", kNavCalendar, {.after = viewType(2)}},
        {2004, "Month", kNavCalendar, {.after = viewType(3)}},
        {32821, "Today", kNavCalendar,
         {.after = [&] { EXPECT_EQ(Calendar().GetPlanner().Date(), QDate::currentDate()); }},
         [&] { Calendar().GetPlanner().SetDate(away); }},
        {33021, "Go To Date", kNavCalendar,
         {.kitDialog = true, .after = [&] { EXPECT_EQ(Calendar().GetPlanner().Date(), away) << "a closed Go To Date moved the planner"; }},
         [&] { Calendar().GetPlanner().SetDate(away); }},
        {32789, "Help Topics", kNavMail, {.link = helpPage}},
        {32791, "Support", kNavMail, {.link = QStringLiteral("https://support.example.org/")}},
        {32792, "Knowledgebase", kNavMail, {.link = QStringLiteral("https://support.example.org/kb")}},
        {32781, "Enquiry", kNavMail, {.link = QStringLiteral("https://support.example.org/ticket")}},
        {57664, "About", kNavMail, {.kitDialog = true}},
        {32876, "Office 2016 White Theme", kNavMail,
         {.after = [&] {
              EXPECT_EQ(frame->m_nThemeCommand, 32876);
              window->GetRibbon().UpdateCommands();
              EXPECT_TRUE(window->GetRibbon().GetCommandAction(32876)->isChecked());
              EXPECT_FALSE(window->GetRibbon().GetCommandAction(32875)->isChecked());
          }}},
        {32875, "Office 2016 Colorful Theme", kNavMail,
         {.after = [&] {
              EXPECT_EQ(frame->m_nThemeCommand, 32875);
              window->GetRibbon().UpdateCommands();
              EXPECT_TRUE(window->GetRibbon().GetCommandAction(32875)->isChecked());
          }}},
        {32785, "Exit", kNavMail, {.question = IDS_EXIT_QUESTION, .after = sessionKept}},
    };

    std::set<UINT> covered{kStyleButton}; // the Style button only opens the theme menu: below
    for (const auto& command : commands) {
        SCOPED_TRACE(command.what);
        covered.insert(command.id);
        ShowNavigationPage(command.page);
        if (command.before)
            command.before();
        RunAndCheck(command.id, command.expected);
    }
    for (const UINT id : window->GetRibbon().GetCommandIds())
        EXPECT_TRUE(id == 0 || covered.count(id)) << "no row for the ribbon's command " << id;

    // The Style button in the tab row opens the two themes.
    QToolButton* style = nullptr;
    for (QToolButton* button : window->GetRibbon().Widget()->findChildren<QToolButton*>())
        if (button->text().remove(u'&').startsWith(QStringLiteral("Style")))
            style = button;
    ASSERT_NE(style, nullptr);
    QTest::mouseClick(style, Qt::LeftButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    QStringList themes;
    for (QAction* entry : menu->actions())
        themes << entry->text();
    EXPECT_EQ(themes, (QStringList{QStringLiteral("Office 2016 Colorful Theme"), QStringLiteral("Office 2016 White Theme")}));
    menu->hide();
}

} // namespace
} // namespace ribboncommands
