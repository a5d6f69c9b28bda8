// The common controls: limits, notifications, a progress bar driven by a worker, lists, tooltips,
// file filters and the wait cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <QTest>
#include <thread>

#include "Controls.h"
#include "FileDialogs.h"
#include "ListCtrl.h"
#include "PumpUntil.h"
#include "Shell.h"

namespace {

// A parent window that records the WM_COMMAND notifications of its controls.
class Parent : public CWidgetWnd {
public:
    // The plain QWidget is shown at once because Qt paints a child only while its parent is
    // visible, and the paint-counting test below waits for real paints.
    Parent()
    {
        AttachWidget(new QWidget, nullptr, 0);
        Widget()->resize(400, 300);
        Widget()->show();
    }
    std::vector<std::pair<UINT, UINT>> commands; // id, code

protected:
    // WM_COMMAND carries the control's id in the low word of wParam and the notification code in
    // the high word, so a click on control 2 is kept as {2, BN_CLICKED}. The message still goes on
    // to the base class, so recording it takes nothing away from the normal handling.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND)
            commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return CWidgetWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(Controls, EditKeepsToItsLimitWhetherTypedOrSet)
{
    Parent parent;
    CEdit edit;
    edit.Create(WS_VISIBLE, QRect(0, 0, 200, 20), &parent, 10);
    edit.SetLimitText(5);
    QTest::keyClicks(edit.Widget(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(edit.GetWindowText(), CString(u"abcde"));
    edit.SetWindowText(u"0123456789");
    EXPECT_EQ(edit.GetWindowText(), CString(u"01234"));
    // The Qt widget is asked as well as the wrapper, so a limit applied only to the text the
    // wrapper reports would fail here.
    EXPECT_EQ(static_cast<QLineEdit*>(edit.Widget())->text(), QStringLiteral("01234"));
    EXPECT_FALSE(parent.commands.empty());
    // Only the last notification is compared, which leaves open how many EN_CHANGE messages the
    // typing and the setting cause.
    EXPECT_EQ(parent.commands.back(), std::make_pair(10u, EN_CHANGE));
}

TEST(Controls, ButtonsAndStaticLinksNotifyTheirParent)
{
    Parent parent;
    CButton button;
    CButton check;
    CStatic link;
    button.Create(u"Go", WS_VISIBLE, QRect(0, 0, 60, 24), &parent, 1);
    check.Create(u"Subfolders", BS_AUTOCHECKBOX | WS_VISIBLE, QRect(0, 30, 120, 20), &parent, 2);
    link.Create(u"Support", SS_NOTIFY | WS_VISIBLE, QRect(0, 60, 120, 20), &parent, 3);
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    // The click goes near the left end at half height, where the check mark is drawn. Without a
    // position QTest clicks the centre, x = 60 of 120, which a short label may not reach, and Qt's
    // check box ignores clicks beside its label.
    QTest::mouseClick(check.Widget(), Qt::LeftButton, {}, QPoint(5, 10));
    QTest::mouseClick(link.Widget(), Qt::LeftButton);
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    const std::vector<std::pair<UINT, UINT>> expected = {{1, BN_CLICKED}, {2, BN_CLICKED}, {3, STN_CLICKED}};
    // Comparing the whole list also checks the order and that no click was reported twice.
    EXPECT_EQ(parent.commands, expected);
    // A disabled button stays silent.
    button.EnableWindow(FALSE);
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(parent.commands.size(), 3u);
}

TEST(Controls, WorkerDrivesTheProgressBarOnScreen)
{
    Parent parent;
    CProgressBarCtrl bar;
    bar.Create(WS_VISIBLE, QRect(0, 0, 200, 16), &parent, 5);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The range comes first because 250 lies above QProgressBar's default maximum of 100.
        bar.SetRange32(0, 1000);
        bar.SetPos(250);
        done = true;
    });
    // The worker's calls are answered on this thread, so it has to handle events until `done` is
    // set; joining first would leave both threads waiting for each other.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    auto* widget = static_cast<QProgressBar*>(bar.GetWidgetObject());
    EXPECT_EQ(widget->maximum(), 1000);
    EXPECT_EQ(widget->value(), 250);
    EXPECT_EQ(parent.GetDlgItem(5), &bar);
}

// Counts the paints a widget gets.
class ProgressPaintCounter : public QObject {
public:
    explicit ProgressPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // Returning false passes the event on, so the widget still paints itself while it is
        // counted.
        return false;
    }
};

TEST(Controls, AProgressStepIsDrawnWithTheWindowsNextPaintNotAtOnce)
{
    // A worker's step waits for its handler: a paint in the handler would hold the worker too.
    Parent parent;
    CProgressBarCtrl bar;
    bar.Create(WS_VISIBLE, QRect(0, 0, 200, 16), &parent, 5);
    bar.SetRange32(0, 100);
    auto* widget = static_cast<QProgressBar*>(bar.GetWidgetObject());
    ProgressPaintCounter counter(widget);
    // The first paint has to be over before the count is taken, or it could be mistaken for one
    // caused by the steps below.
    ASSERT_TRUE(WaitFor([&] { return counter.paints > 0; }));
    const int before = counter.paints;
    // No events are handled between these five calls, so a paint counted by the end of the loop
    // can only have been made inside SetPos itself. The value is already 50 by then; only the
    // drawing is left for later.
    for (int pos = 10; pos <= 50; pos += 10)
        bar.SetPos(pos);
    EXPECT_EQ(counter.paints, before);
    EXPECT_EQ(widget->value(), 50);
    EXPECT_TRUE(WaitFor([&] { return counter.paints > before; }));
    EXPECT_EQ(widget->value(), 50);
}

TEST(Controls, ComboAndReportListKeepRowsAndSelection)
{
    Parent parent;
    CComboBox combo;
    combo.Create(WS_VISIBLE, QRect(0, 0, 100, 20), &parent, 6);
    combo.AddString(u"MSG");
    combo.AddString(u"EML");
    combo.InsertString(0, u"PST");
    EXPECT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.SetCurSel(2), 2);
    // Inserting PST at 0 moved the others down, giving PST, MSG, EML: row 2 is EML, and the search
    // for "msg" finds row 1 because case is ignored.
    EXPECT_EQ(combo.GetLBText(combo.GetCurSel()), CString(u"EML"));
    EXPECT_EQ(combo.FindStringExact(-1, u"msg"), 1);
    EXPECT_EQ(combo.SetCurSel(9), CB_ERR);

    // Both styles go through the same steps; the one difference expected is that only the report
    // style accepts text for a second column.
    for (DWORD kind : {LVS_REPORT, LVS_SMALLICON}) {
        CListCtrl list;
        list.Create(kind | WS_VISIBLE, QRect(0, 0, 300, 200), &parent, 7);
        list.InsertColumn(0, u"Name", LVCFMT_LEFT, 120);
        list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 60);
        EXPECT_EQ(list.InsertItem(0, u"b.pst"), 0);
        EXPECT_EQ(list.InsertItem(0, u"a.pst"), 0);
        // An index past the end appends: the second insert at 0 pushed b.pst to row 1, so 99
        // becomes row 2 and the order is a.pst, b.pst, c.ost.
        EXPECT_EQ(list.InsertItem(99, u"c.ost"), 2);
        list.SetItemData(1, 0xBEEF);
        EXPECT_EQ(list.SetItemText(1, 1, u"2 MB"), kind == LVS_REPORT);
        EXPECT_EQ(list.GetItemCount(), 3);
        EXPECT_EQ(list.GetItemText(1, 0), CString(u"b.pst"));
        EXPECT_EQ(list.GetItemData(1), 0xBEEFu);
        EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), -1);
        list.SetItemSelected(2, true);
        EXPECT_EQ(list.GetSelectionMark(), 2);
        list.DeleteItem(0);
        EXPECT_EQ(list.GetItemText(0, 0), CString(u"b.pst"));
        list.DeleteAllItems();
        EXPECT_EQ(list.GetItemCount(), 0);
    }
}

// A list fitted to its rows shows no row cut by its bottom edge, whatever height it had; it only
// ever shrinks, by less than a row, and one without rows keeps its height.
TEST(Controls, ReportListFitsItsHeightToWholeRows)
{
    Parent parent;
    // Different starting heights leave different remainders when divided by the row height, so the
    // fit cannot pass by one lucky size.
    for (const int height : {60, 97, 143, 200}) {
        SCOPED_TRACE(height);
        CListCtrl list;
        list.Create(LVS_REPORT | WS_VISIBLE, QRect(10, 20, 180, height), &parent, 7);
        list.SetCheckBoxes(true);
        list.InsertColumn(0, u"Mail Ids", LVCFMT_LEFT, 150);
        list.FitHeightToRows();
        EXPECT_EQ(list.Widget()->height(), height) << "no rows";
        // Row 7 holds a Japanese name, which may be drawn with a fallback font of another height;
        // the whole-row check below divides by the height of row 0 and so relies on equal rows.
        for (int i = 0; i < 30; ++i)
            list.SetCheck(list.InsertItem(i, i == 7 ? CString(u"\u4f50\u85e4 \u5065\u4e00") : CString(u"someone")), true);
        list.FitHeightToRows();
        auto* tree = static_cast<QTreeWidget*>(list.Widget());
        const int row = tree->visualItemRect(tree->topLevelItem(0)).height();
        ASSERT_GT(row, 0);
        // The viewport is measured, not the list, because the header and the frame take part of
        // the list's height.
        EXPECT_EQ(tree->viewport()->height() % row, 0);
        EXPECT_LE(tree->height(), height);
        // With rows of 20 and a list of 97, for example, the fitted height must lie between 78 and
        // 97.
        EXPECT_GT(tree->height(), height - row);
        EXPECT_EQ(tree->geometry().topLeft(), QPoint(10, 20));
        EXPECT_EQ(tree->width(), 180);
    }
}

TEST(Controls, ToolTipTextSetTwiceReplacesTheSameTool)
{
    Parent parent;
    CButton button;
    button.Create(u"i", WS_VISIBLE, QRect(0, 0, 20, 20), &parent, 8);
    CToolTipCtrl tip;
    // A tool offered before Create is refused, and the count of 1 further down shows that it was
    // not kept for later either.
    EXPECT_FALSE(tip.AddTool(&button, u"before Create"));
    tip.Create(&parent);
    tip.AddTool(&button, u"first", 1);
    // The same control with the same id 1 names the same tool, so this text replaces "first"
    // instead of adding a second entry.
    tip.AddTool(&button, u"second", 1);
    EXPECT_EQ(tip.GetToolCount(), 1);
    EXPECT_EQ(button.Widget()->toolTip(), QStringLiteral("second"));
    // Deactivating empties the widget's tooltip but keeps the text in the control, which is how
    // activating again can bring "second" back.
    tip.Activate(false);
    EXPECT_TRUE(button.Widget()->toolTip().isEmpty());
    tip.Activate(true);
    EXPECT_EQ(button.Widget()->toolTip(), QStringLiteral("second"));
}

TEST(FileDialogs, WindowsFiltersBecomeNameFilters)
{
    // A filter is a row of label and pattern pairs split by bars. Semicolons between patterns
    // become spaces, and a bracketed part of the label gives way to the patterns, so "Mailbox
    // (old)" with *.pst turns into "Mailbox (*.pst)". One closing bar is enough, and a label
    // without patterns yields no filter.
    const std::pair<const char*, QStringList> cases[] = {
        {"DAT Files (*.DAT)|*.DAT||", {"DAT Files (*.DAT)"}},
        {"Outlook files|*.pst;*.ost|All files (*.*)|*.*||", {"Outlook files (*.pst *.ost)", "All files (*.*)"}},
        {"Mailbox (old)|*.pst|", {"Mailbox (*.pst)"}},
        {"", {}},
        {"label without patterns", {}},
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(NameFiltersFromWindowsFilter(QString::fromUtf8(filter)), expected) << filter;
}

TEST(FileDialogs, ChosenPathIsKeptAndCancelLeavesItEmpty)
{
    // The hook plays the user: it picks a file in the dialog and returns the code that DoModal is
    // expected to hand back.
    AfxSetFileDialogHook([](QFileDialog& dialog) {
        dialog.selectFile(QStringLiteral("/tmp/chosen.dat"));
        return INT_PTR(IDOK);
    });
    CFileDialog save(FALSE, u"dat", u"scan", OFN_OVERWRITEPROMPT, u"DAT Files (*.DAT)|*.DAT||");
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_EQ(save.GetFileName(), CString(u"chosen.dat"));

    AfxSetFileDialogHook([](QFileDialog&) { return INT_PTR(IDCANCEL); });
    CFolderPickerDialog folder;
    EXPECT_EQ(folder.DoModal(), IDCANCEL);
    EXPECT_TRUE(folder.GetPathName().IsEmpty());
}

TEST(WaitCursor, FollowsTheDepthFromAnyThread)
{
    AfxInstallWaitCursor();
    // This thread handles no events during the join, so the call must return without waiting for
    // it; the cursor itself may appear later, hence the wait that follows.
    std::thread([] { AfxBeginWaitCursor(); }).join();
    EXPECT_TRUE(WaitFor([] { return QApplication::overrideCursor() != nullptr; }));
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The depth goes 1, 2, 1, 0 across the two threads, and the cursor may only go at 0, whichever
    // thread makes the last call.
    AfxBeginWaitCursor();
    std::thread([] { AfxEndWaitCursor(); }).join();
    AfxEndWaitCursor();
    EXPECT_TRUE(WaitFor([] { return QApplication::overrideCursor() == nullptr; }));
    // Leaves no wait cursor hook set for tests that run later in the same process.
    AfxSetWaitCursorHook(nullptr);
}

} // namespace
