// The frame's side of its window, against a recording window: the module pages, the navigation
// bar's page changes, the commands and their enable rules, the theme and the help links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ItemOutputs.h"
#include "FrameCommandFlags.h"
#include "FrameDoubles.h"
#include "MainFrm.h"
#include "Registry.h"
#include "TestTemp.h"

namespace {

using framedoubles::RecordingWindow;

// Ribbon category numbers that the tests compare with the window's activeCategory.
constexpr UINT kHome = 132, kView = 206, kCalendar = 414;

// A frame wired to recording doubles. Tests set the frame's fields, call it, then read what the
// doubles noted. The message box hook captures this, so the object must stay where it was built
// and not be copied or moved.
struct FrameWithWindow {
    FrameWithWindow()
    {
        auto owned = std::make_unique<RecordingWindow>();
        // The plain pointer is taken first, because owned is given up in the AttachWindow call;
        // from then on the fixture only looks at the window and does not own it.
        window = owned.get();
        frame.AttachWindow(std::move(owned), &status, nullptr);
        frame.m_pNavigationBar = &navigation;
        frame.m_pScanListView = &scanList;
        // Stands in for the real message box: it notes the text, the kind and the one-button flag,
        // and answers 1 at once, so no test waits for a user.
        frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t oneButton, int32_t) {
            boxes.push_back({text.ToUtf8(), kind, oneButton});
            return 1;
        };
    }
    struct Box {
        std::string text;
        int32_t kind, oneButton;
    };
    // The doubles are declared before the frame that points to them, so they are destroyed after
    // it.
    framedoubles::RecordingStatusBar status;
    framedoubles::RecordingNavigation navigation;
    framedoubles::RecordingScanList scanList;
    CMainFrame frame{&ItemOutputs::Instance()};
    RecordingWindow* window = nullptr;
    std::vector<Box> boxes;
};

// Mail, page 1, is the one page with two views side by side in the splitter. From page 2 on, page
// n shows view n + 1 and fills with n: page 4 gives "view 5 in 0" and "fill 4".
TEST(FrameWindow, EachPageShowsItsViewsTreeAndCategory)
{
    struct Case {
        int32_t page;
        std::vector<std::string> panes; // the splitter calls, in order
        bool treeShown;
        UINT category;
    };
    const Case cases[] = {
        {0, {"view 0 in 0", "show pane of 0", "hide 1"}, true, kHome},
        {1, {"show pane of 1", "show pane of 2", "view 1 in 0", "view 2 in 1", "style -63 +50"}, true, kHome},
        {2, {"view 3 in 0", "hide 1", "calendar view", "fill 2"}, false, kCalendar},
        {3, {"view 4 in 0", "hide 1", "fill 3"}, false, kHome},
        {4, {"view 5 in 0", "hide 1", "fill 4"}, false, kHome},
        {5, {"view 6 in 0", "hide 1", "fill 5"}, false, kHome},
        {6, {"view 7 in 0", "hide 1", "fill 6"}, false, kHome},
    };
    for (const Case& c : cases) {
        FrameWithWindow f;
        // Starting at the calendar category means that a row expecting Home passes only if the
        // switch really set it.
        f.window->activeCategory = kCalendar; // the calendar page leaves the category alone
        f.frame.ShowViewForPage(c.page);
        std::vector<std::string> panes;
        // Keeps the calls that touch the panes, in their order, and drops the others, so the rows
        // need not list every call to the window.
        for (const std::string& call : f.window->calls)
            if (call.rfind("view", 0) == 0 || call.rfind("show", 0) == 0 || call.rfind("hide", 0) == 0 ||
                call.rfind("style", 0) == 0 || call.rfind("fill", 0) == 0 || call == "calendar view")
                panes.push_back(call);
        EXPECT_EQ(panes, c.panes) << c.page;
        EXPECT_EQ(f.window->treeShown, c.treeShown) << c.page;
        EXPECT_EQ(f.window->activeCategory, c.category) << c.page;
        // The layout has to be the last call, after the panes, tree and category are settled.
        EXPECT_EQ(f.window->calls.back(), "layout") << c.page;
        EXPECT_EQ(f.frame.m_nCurrentModule, c.page);
    }
}

// From the View category the mail page stays on View, though the table above shows it going to
// Home from the calendar category. Page 3 goes to Home from View as well.
TEST(FrameWindow, MailPageKeepsTheViewCategoryAndTreeSelectionKeepsTheTree)
{
    FrameWithWindow f;
    f.window->activeCategory = kView;
    f.frame.ShowViewForPage(1);
    EXPECT_EQ(f.window->activeCategory, kView);
    f.frame.ShowViewForPage(3);
    EXPECT_EQ(f.window->activeCategory, kHome);

    // A switch that the folder tree asked for leaves the tree as it is.
    f.frame.ShowViewForPage(1);
    // Without this flag page 4 hides the tree, as the page table shows; with it the tree stays as
    // page 1 left it.
    f.frame.m_bTreeSelection = 1;
    f.frame.ShowViewForPage(4);
    EXPECT_TRUE(f.window->treeShown);
}

TEST(FrameWindow, SideBySideLayoutComesBackWithTheMailPage)
{
    FrameWithWindow f;
    // The command acts only while the mail page is current, so the module is set by hand first.
    f.frame.m_nCurrentModule = 1;
    f.frame.OnCommand(32778); // Switch Reading Pane: to the right
    EXPECT_EQ(f.frame.m_nReadingPanePos, 1);
    f.frame.ShowViewForPage(5);
    // Forgets the earlier calls, so the style searched for below can only come from the return to
    // the mail page.
    f.window->calls.clear();
    f.frame.ShowViewForPage(1);
    // The default for the mail page is "+50"; "+49" shows that the chosen layout was kept in
    // m_nSplitterLayout while page 5 was on view.
    EXPECT_NE(std::find(f.window->calls.begin(), f.window->calls.end(), "style -63 +49"), f.window->calls.end());

    // Outside the mail page the command changes nothing.
    f.frame.ShowViewForPage(2);
    f.frame.OnCommand(32778);
    EXPECT_EQ(f.frame.m_nReadingPanePos, 1);
    EXPECT_EQ(f.frame.m_nSplitterLayout, 49);
}

// A nonzero answer refuses the change and 0 allows it. Items must be loaded and no progress thread
// may run: the test changes one flag at a time until both conditions hold.
TEST(FrameWindow, PageChangesAreRefusedBeforeAndDuringALoad)
{
    FrameWithWindow f;
    EXPECT_NE(f.frame.OnChangingActiveTab(2, nullptr), 0); // nothing loaded
    f.frame.m_bItemsLoaded = 1;
    f.frame.m_bProgressThreadRunning = 1;
    EXPECT_NE(f.frame.OnChangingActiveTab(2, nullptr), 0); // a load runs
    f.frame.m_bProgressThreadRunning = 0;
    EXPECT_EQ(f.frame.OnChangingActiveTab(2, nullptr), 0);
}

// The module is the tab index plus one: index 1 gives module 2 and index 5 gives module 6. Indexes
// 6 and -1 lie outside the range and leave module 3 in place.
TEST(FrameWindow, ChangeOfNavigationPage)
{
    struct Case {
        const char* name;
        int32_t index;
        bool foreignTabs;
        bool stopRequested;
        int32_t module; // the page shown afterwards (3 = unchanged)
        UINT category;
    };
    const Case cases[] = {
        {"calendar", 1, false, false, 2, kCalendar},
        {"mail", 0, false, false, 1, kView}, // the mail page keeps "View"
        {"journal", 5, false, false, 6, kHome},
        {"bad index", 6, false, false, 3, kView},
        {"negative index", -1, false, false, 3, kView},
        {"another tab window", 1, true, false, 3, kView},
        {"while stopping", 1, false, true, 3, kView},
    };
    for (const Case& c : cases) {
        FrameWithWindow f;
        framedoubles::RecordingWnd ownTabs, otherTabs;
        f.window->tabWnd = &ownTabs;
        // No row leads to module 3, so finding it afterwards means that no page was shown.
        f.frame.m_nCurrentModule = 3;
        f.window->activeCategory = kView;
        f.frame.m_bTreeSelection = 1;
        f.frame.m_bStopRequested = c.stopRequested ? 1 : 0;
        // The answer is 1 in each row, including those where the change is ignored.
        EXPECT_EQ(f.frame.OnChangeActiveTab(c.index, c.foreignTabs ? &otherTabs : &ownTabs), 1) << c.name;
        EXPECT_EQ(f.frame.m_nCurrentModule, c.module) << c.name;
        EXPECT_EQ(f.window->activeCategory, c.category) << c.name;
        // A bad index still sets this flag, although no page is shown; only a foreign tab window
        // or a stop request leaves it at 0.
        EXPECT_EQ(f.frame.m_bNavPageChanged, c.foreignTabs || c.stopRequested ? 0 : 1) << c.name;
        // The tree selection mark is cleared even for another tab window or a bad index. Only a
        // stop request leaves it, so that check has to come before the clearing.
        EXPECT_EQ(f.frame.m_bTreeSelection, c.stopRequested ? 1 : 0) << c.name;
        // The mail page starts over with an empty scan list.
        EXPECT_EQ(f.scanList.removeAllCalls, c.module == 1 ? 1 : 0) << c.name;
    }
}

TEST(FrameWindow, EachCommandFollowsItsFlag)
{
    FrameWithWindow f;
    for (const FrameCommandFlag& c : FrameCommandFlags())
        for (int32_t value : {0, 1}) {
            // The flag is reached through a pointer to member from the table. It stays at 1 once
            // its command is done, so a later command tied to the wrong flag would show as enabled
            // when its own is 0.
            f.frame.*c.flag = value;
            CCmdUI state(c.id);
            f.frame.SendMessage(WM_IDLEUPDATECMDUI, 0, reinterpret_cast<LPARAM>(&state));
            // Shows that the frame really answered; m_bEnabled alone could hold a value that
            // nobody set.
            EXPECT_TRUE(state.m_bEnableChanged) << c.id;
            EXPECT_EQ(state.m_bEnabled, value != 0) << c.id;
        }
    CCmdUI style(32830);
    f.frame.OnUpdateCommandUI(&style);
    EXPECT_TRUE(style.m_bEnabled);
}

TEST(FrameWindow, WhiteThemeIsMarkedAndKept)
{
    FrameWithWindow f;
    f.frame.SendMessage(WM_COMMAND, 32876);
    EXPECT_EQ(f.window->looks, std::vector<UINT>{32876});
    // The fallback 0 differs from the expected number, so a value that was never stored fails
    // here.
    EXPECT_EQ(GetWorkspaceInt(kApplicationLookValue, 0), 32876);
    // Both theme commands are shown as radio items, but only the chosen one carries the mark.
    for (UINT id : {32875u, 32876u}) {
        CCmdUI state(id);
        f.frame.OnUpdateCommandUI(&state);
        EXPECT_TRUE(state.m_bRadio);
        EXPECT_EQ(state.m_nCheck, id == 32876 ? 1 : 0) << id;
    }
    // A new frame starts with the kept theme command.
    EXPECT_EQ(CMainFrame().m_nThemeCommand, 32876);
}

TEST(FrameWindow, CommandsOfPartsNotBuiltSaySoInOneButtonBox)
{
    FrameWithWindow f;
    f.frame.SendMessage(WM_COMMAND, 2001);
    f.frame.SendMessage(WM_COMMAND, 2004);
    ASSERT_EQ(f.boxes.size(), 2u);
    EXPECT_EQ(f.boxes[0].text, "Day is not available yet.");
    EXPECT_EQ(f.boxes[1].text, "Month is not available yet.");
    for (const auto& box : f.boxes) {
        EXPECT_EQ(box.kind, MB_KIND_INFORMATION);
        EXPECT_EQ(box.oneButton, 1);
    }
    // The start opens the selection dialog at once, without a box of its own.
    std::vector<std::string> dialogs;
    // Replaces the running of dialogs: it notes the name and returns 0, so no dialog opens.
    f.frame.m_pfnModalDialog = [&](const char* name) -> intptr_t {
        dialogs.emplace_back(name);
        return 0;
    };
    f.frame.RunStartupCommand();
    EXPECT_EQ(dialogs, std::vector<std::string>{CMainFrame::kSelectMailboxDialog});
    // Still the two boxes from the commands above, so the start added none.
    EXPECT_EQ(f.boxes.size(), 2u);
    // Find Message runs its dialog.
    dialogs.clear();
    f.frame.SendMessage(WM_COMMAND, 110);
    EXPECT_EQ(dialogs, std::vector<std::string>{CMainFrame::kFindMessageDialog});
}

// Only http and https links reach the window. Anything else, an empty link included, is dropped
// without a box.
TEST(FrameWindow, SupportLinksOpenOnlyWebAddresses)
{
    struct Case {
        const char16_t* link;
        bool opened;
    };
    const Case cases[] = {
        {u"https://support.example.com/quorvan", true},
        {u"http://example.com/kb", true},
        {u"", false},
        {u"file:///usr/bin/xterm", false},
        {u"/usr/bin/xterm", false},
        {u"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        FrameWithWindow f;
        f.frame.m_strSupportUrl = c.link;
        f.frame.m_strKnowledgebaseUrl = c.link;
        f.frame.m_strTicketUrl = c.link;
        // Each command opens one link, so a good address gives three entries and a refused one
        // gives none.
        for (UINT id : {32791u, 32792u, 32781u})
            f.frame.OnCommand(id);
        EXPECT_EQ(f.window->urls.size(), c.opened ? 3u : 0u) << CString(c.link).ToUtf8();
        EXPECT_TRUE(f.boxes.empty());
    }
}

TEST(FrameWindow, HelpAndLinksThatCannotOpenSaySo)
{
    testsupport::ScratchDir folder("help");
    const std::string page = (folder.Path() / "VAKTO.htm").string();
    struct Case {
        const char* name;
        bool pagePresent, browser;
        UINT command;
        std::string message; // empty: nothing to say
    };
    // In the second row a browser is there but the page is not, and the message names the missing
    // file. The last row shows that a web link gets the same kind of message as the help page when
    // nothing can open it.
    const Case cases[] = {
        {"help opens", true, true, 32789, ""},
        {"help page missing", false, true, 32789, "The help file \"" + page + "\" was not found."},
        {"no browser for help", true, false, 32789,
         "No program to show \"file://" + page + "#topic117\" was found. Open it in a web browser."},
        {"no browser for a link", true, false, 32791,
         "No program to show \"https://support.example.com/q\" was found. Open it in a web browser."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the page an earlier row wrote, so "help page missing" really runs without it.
        std::filesystem::remove(page);
        if (c.pagePresent)
            std::ofstream(page) << "<html></html>";
        FrameWithWindow f;
        f.window->browser = c.browser;
        // The folder ends in a slash, the form that creation gives m_strProgramFolder, so the file
        // name can follow directly.
        f.frame.m_strProgramFolder = CString(QString::fromStdString(folder.Path().string() + "/"));
        f.frame.m_strSupportUrl = u"https://support.example.com/q";
        f.frame.OnCommand(c.command);
        if (c.message.empty()) {
            EXPECT_TRUE(f.boxes.empty());
            EXPECT_EQ(f.window->urls.size(), 1u);
        } else {
            // Stops the test here if there is no box, since the lines below read the first one.
            ASSERT_EQ(f.boxes.size(), 1u);
            EXPECT_EQ(f.boxes[0].text, c.message);
            EXPECT_EQ(f.boxes[0].oneButton, 1);
        }
    }
}

TEST(FrameWindow, CreationLaysOutTheScanListAndAFailedPartFailsIt)
{
    {
        FrameWithWindow f;
        // The bars are made in OnCreate and the splitter in OnCreateClient, so the test calls them
        // in that order and then checks the state both leave: module 0, a temporary folder and a
        // program folder ending in a slash.
        EXPECT_EQ(f.frame.OnCreate(), 0);
        EXPECT_FALSE(f.status.progressShown);
        EXPECT_TRUE(f.frame.OnCreateClient());
        const auto& calls = f.window->calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), "pos 200"), calls.end()); // a third of 600
        EXPECT_NE(std::find(calls.begin(), calls.end(), "bar 5"), calls.end());
        EXPECT_EQ(f.frame.m_nCurrentModule, 0);
        EXPECT_FALSE(f.frame.m_szTempFolder.empty());
        EXPECT_EQ(f.frame.m_strProgramFolder.q().back(), u'/');
    }
    FrameWithWindow bars;
    bars.window->barsOk = false;
    // OnCreate reports a failure as -1 and success as 0, whereas OnCreateClient answers with true
    // or false.
    EXPECT_EQ(bars.frame.OnCreate(), -1);
    FrameWithWindow splitter;
    // The bars stay good here, so the splitter is the only part that can make the client creation
    // fail.
    splitter.window->splitterOk = false;
    EXPECT_FALSE(splitter.frame.OnCreateClient());
}

} // namespace
