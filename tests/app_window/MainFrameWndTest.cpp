// The main window on the offscreen platform: its ribbon and status bar as the program lays them
// out, the commands following the frame's flags, the Style menu, the module pages, and the
// program's box asked through the frame.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <thread>

#include "ItemOutputs.h"
#include "FrameCommandFlags.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "StartStopDlg.h"
#include "VisualManager.h"

namespace {

// Each test builds its own frame and shows it, because Qt counts a child widget as visible only
// while its parents are shown, and the tests below ask for just that. Creation is checked with
// EXPECT_TRUE since an ASSERT returns from the function, which a constructor does not allow.
struct Window {
    Window()
    {
        EXPECT_TRUE(CreateMainWindow(frame));
        parts = GetMainFrameWnd(frame);
        GetWidget(&frame)->resize(1200, 800);
        GetWidget(&frame)->show();
    }
    CMainFrame frame{&ItemOutputs::Instance()};
    CMainFrameWnd* parts = nullptr;
};

// Keeps the panel's order, so a comparison with a list also checks where each button stands. A
// drop-down counts once, by its own id: GoTo is the 0 that ends the Calendar row, and its menu
// items are not listed.
std::vector<UINT> ButtonIds(const CBCGPRibbonPanel& panel)
{
    std::vector<UINT> ids;
    for (const auto& button : panel.GetElements())
        ids.push_back(button->GetID());
    return ids;
}

TEST(MainFrameWnd, RibbonAndStatusBarAsLaidOut)
{
    Window w;
    ASSERT_NE(w.parts, nullptr);
    EXPECT_EQ(GetWidget(&w.frame)->windowTitle(), QStringLiteral("Quorvan Taldrin Brevanto"));
    CBCGPRibbonBar1& ribbon = w.parts->GetRibbon();
    struct Panel {
        const char* category;
        const char* panel;
        std::vector<UINT> buttons;
    };
    const Panel panels[] = {
        {"Home", "Home", {32784, 32794, 32793, 110}},
        {"Home", "Scan Info", {270, 273}},
        {"View", "View", {32778, 32786}},
        {"Tools", "Tools", {32775}},
        {"Calendar", "Mode", {2001, 2002, 2003, 2004, 0}},
        {"Help", "Help", {32789, 32791, 32792, 32781, 57664}},
    };
    // Both layouts are turned into rows of text such as "Home/Scan Info: 270 273". One comparison
    // then covers categories, panels, buttons and their order, and a failure prints readable rows.
    std::vector<std::string> seen, expected;
    for (int i = 0; i < ribbon.GetCategoryCount(); ++i)
        for (const auto& panel : ribbon.GetCategory(i)->GetPanels()) {
            std::string row = ribbon.GetCategory(i)->GetName().ToUtf8() + "/" + panel->GetName().ToUtf8() + ":";
            for (UINT id : ButtonIds(*panel))
                row += " " + std::to_string(id);
            seen.push_back(row);
        }
    for (const Panel& p : panels) {
        std::string row = std::string(p.category) + "/" + p.panel + ":";
        for (UINT id : p.buttons)
            row += " " + std::to_string(id);
        expected.push_back(row);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ButtonIds(*ribbon.GetMainPanel()), (std::vector<UINT>{32784, 32793, 32785}));
    EXPECT_EQ(ribbon.GetApplicationButtonLabel().ToUtf8(), "File");
    EXPECT_EQ(ribbon.GetActiveCategory()->GetName().ToUtf8(), "Home");
    // The GoTo drop-down and the Style menu.
    const auto& goTo = ribbon.GetCategory(3)->GetPanels()[0]->GetElements().back();
    EXPECT_EQ(goTo->GetText().ToUtf8(), "GoTo");
    ASSERT_EQ(goTo->GetMenuItems().size(), 2u);
    EXPECT_EQ(goTo->GetMenuItems()[1].id, 33021u);
    ASSERT_NE(ribbon.GetCommandAction(32875), nullptr);
    EXPECT_EQ(ribbon.GetCommandAction(32876)->text(), QStringLiteral("Office 2016 White Theme"));

    CBCGPRibbonStatusBar1& status = w.parts->GetStatusBar();
    // The count is checked as well as the four ids, so a pane added to the status bar fails here
    // even though every id is still found.
    ASSERT_EQ(status.GetCount(), 4);
    for (UINT id : {2525u, 2526u, 32773u, 32793u})
        EXPECT_NE(status.FindByID(id), nullptr) << id;
    // The progress bar, the Stop pane and the Save pane wait hidden.
    EXPECT_FALSE(status.FindByID(2526)->IsVisible());
    EXPECT_FALSE(status.FindByID(32773)->IsVisible());
    EXPECT_FALSE(status.FindByID(32793)->IsVisible());
    EXPECT_TRUE(status.FindByID(2525)->IsVisible());
    w.frame.ShowProgressPanes(TRUE);
    EXPECT_TRUE(status.FindByID(2526)->IsVisible());
    EXPECT_TRUE(status.FindByID(32773)->IsVisible());
}

TEST(MainFrameWnd, EachCommandFollowsItsFlagWithinOneUpdatePass)
{
    Window w;
    CBCGPRibbonBar1& ribbon = w.parts->GetRibbon();
    // The second 0 shows that a command is disabled again after it was enabled, not merely
    // disabled from the start. Flags change one at a time and keep their value, so early in the
    // round of 1 the later flags are still 0, and a command that followed one of those would be
    // caught. The last round leaves every flag in the table at 0 for the check after the loop.
    for (int32_t value : {0, 1, 0})
        for (const FrameCommandFlag& c : FrameCommandFlags()) {
            w.frame.*c.flag = value;
            // The action is read straight after this call, with no event loop in between, so this
            // single pass has to carry the flag over.
            ribbon.UpdateCommands();
            QAction* action = ribbon.GetCommandAction(c.id);
            ASSERT_NE(action, nullptr) << c.id;
            EXPECT_EQ(action->isEnabled(), value != 0) << c.id << " " << value;
        }
    // The rest stay enabled.
    for (UINT id : {32785u, 32789u, 57664u, 32875u, 32876u})
        EXPECT_TRUE(ribbon.GetCommandAction(id)->isEnabled()) << id;
}

TEST(MainFrameWnd, WhiteFromTheStyleMenuIsMarkedAndKept)
{
    Window w;
    CBCGPRibbonBar1& ribbon = w.parts->GetRibbon();
    ribbon.GetCommandAction(32876)->trigger();
    // The check marks are read only after an update pass, as the enabled states are in the test
    // above.
    ribbon.UpdateCommands();
    EXPECT_TRUE(ribbon.GetCommandAction(32876)->isChecked());
    EXPECT_FALSE(ribbon.GetCommandAction(32875)->isChecked());
    EXPECT_EQ(CBCGPVisualManager::GetLook(), KitLook::Office2016White);
    // The default of 0 cannot be mistaken for the command id, so a value that was never stored
    // fails too.
    EXPECT_EQ(GetWorkspaceInt(kApplicationLookValue, 0), 32876);
    // Going back shows that the mark moves between the two entries. The look is static and
    // outlasts this window, so this also leaves the colourful one set for tests that run later in
    // the process.
    ribbon.GetCommandAction(32875)->trigger();
    ribbon.UpdateCommands();
    EXPECT_TRUE(ribbon.GetCommandAction(32875)->isChecked());
    EXPECT_EQ(CBCGPVisualManager::GetLook(), KitLook::Office2016Colorful);
}

TEST(MainFrameWnd, PagesShowTheirViews)
{
    Window w;
    auto visible = [&](UINT id) { return GetWidget(w.parts->GetView(id))->isVisible(); };
    EXPECT_TRUE(visible(0)); // the scan list alone at creation
    EXPECT_FALSE(visible(1));
    EXPECT_FALSE(w.parts->GetSplitter().IsPaneVisible(1));
    w.frame.ShowViewForPage(1);
    EXPECT_TRUE(visible(1));
    EXPECT_TRUE(visible(2));
    EXPECT_FALSE(visible(0));
    // Only the low six bits are compared: 50 is 32 + 16 + 2, so the bits 1, 4 and 8 must be clear,
    // while style bits from 64 up may have any value.
    EXPECT_EQ(w.parts->GetSplitter().GetSplitterStyle() & 63, 50u);
    w.frame.ShowViewForPage(4);
    EXPECT_TRUE(visible(5));
    EXPECT_FALSE(visible(2));
    EXPECT_FALSE(w.parts->GetFolderTree()->isVisible());
    // Page 4 hid the folder tree; another page has to bring it back.
    w.frame.ShowViewForPage(0);
    EXPECT_TRUE(w.parts->GetFolderTree()->isVisible());
}

TEST(MainFrameWnd, BoxesOfTheFrameAreTheProgramsOwn)
{
    CQuorvanTaldrinFennrawApp app;
    InstallWindowSeams(app);
    app.m_pfnEndProcess = [](int, bool) {};
    // The start opens the mailbox selection at once; it is cancelled here.
    bool selectionShown = false;
    // The hook has to be in place before InitInstance, which runs the selection dialog inside the
    // call and would otherwise wait for an answer that nobody gives.
    CDialog::SetModalHook([&](CDialog& dialog) {
        selectionShown = true;
        dialog.EndDialog(IDCANCEL);
    });
    app.m_pEngineOutputs = &ItemOutputs::Instance();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(selectionShown);
    CMainFrame& frame = *app.m_pMainFrame;
    CDialog::SetModalHook([](CDialog& box) {
        EXPECT_EQ(box.GetTemplateId(), static_cast<UINT>(CStartStopDlg::IDD));
        QTest::mouseClick(GetWidget(box.GetDlgItem(IDOK)), Qt::LeftButton);
    });
    // ShowMessage hands its answer back through m_nMsgBoxResult: 1 for the OK button here, 2 for
    // Esc below. As the two differ, a result left over from this box could not pass for the
    // worker's.
    frame.ShowMessage(u"Do you want to exit?", 2, 0, 0, 1);
    EXPECT_EQ(frame.m_nMsgBoxResult, 1);

    // A worker's box runs on the user-interface thread while the worker waits; Esc answers No.
    CDialog::SetModalHook([](CDialog& box) { QTest::keyClick(box.Widget(), Qt::Key_Escape); });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        frame.ShowMessage(u"Do you want to stop the current process?", 2, 0, 0, 1);
        done = true;
    });
    // This thread must keep handling events while the worker waits, since the box runs here.
    // Joining at once would block both threads: the worker on its box, this one on the worker.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(frame.m_nMsgBoxResult, 2);
    // The hook is static and would otherwise stay set after this test.
    CDialog::SetModalHook(nullptr);
}

} // namespace
