// The two-pane splitter: position on resize by mode, the clamp, no layout while minimised, and
// which views the panes show.
#include <gtest/gtest.h>

#include <QTest>

#include "BiSplitterWnd.h"
#include "PumpUntil.h"

namespace {

class View : public CWidgetWnd {
public:
    bool Create(CWnd* parent, UINT id)
    {
        AttachWidget(new QWidget, parent, id);
        return true;
    }
};

// A top-level window holding a splitter with views 0..2; pane 0 shows view 1, pane 1 view 2.
struct Fixture {
    CWidgetWnd* frame = nullptr;
    QWidget top;
    CBiSplitterWnd splitter;
    std::vector<View*> views;

    explicit Fixture(DWORD style, QSize size = QSize(600, 900))
    {
        top.resize(size);
        splitter.Create(nullptr, style, 59648);
        splitter.Widget()->setParent(&top);
        splitter.Widget()->setGeometry(QRect(QPoint(), size));
        for (UINT id = 0; id < 3; ++id)
            views.push_back(splitter.CreateView<View>(id));
        splitter.SetPane(0, 0x108, CString(), views[1]);
        splitter.SetPane(1, 0x100, CString(), views[2]);
        splitter.SetBarThickness(5);
        top.show();
    }
    void Resize(QSize size)
    {
        top.resize(size);
        splitter.Widget()->resize(size);
    }
};

TEST(BiSplitterWnd, ProportionalModeKeepsTheRatioTheUserSetLast)
{
    struct Step {
        int height, expected;
    };
    const struct {
        int pos;
        std::vector<Step> steps;
    } cases[] = {
        // A third of the height stays a third.
        {300, {{600, 200}, {90, 30}, {900, 300}, {450, 150}}},
        // Near the far edge: a shrink clamps the bar, and growing again comes back to the ratio the
        // user chose, not to the clamped one.
        {890, {{100, 95}, {50, 45}, {900, 890}, {450, 445}}},
    };
    for (const auto& c : cases) {
        Fixture f(BSS_STACKED | BSS_RESIZE_PROPORTIONAL | BSS_3D);
        f.splitter.SetSplitterPos(c.pos);
        for (const Step& s : c.steps) {
            f.Resize(QSize(600, s.height));
            EXPECT_EQ(f.splitter.GetSplitterPos(), s.expected) << c.pos << " at " << s.height;
        }
    }
}

TEST(BiSplitterWnd, ResizeModesMoveThePosition)
{
    struct Case {
        DWORD style;
        int expected; // after 900 -> 600 with the position at 300
    };
    const Case cases[] = {
        {BSS_STACKED | BSS_RESIZE_PROPORTIONAL, 200},
        {BSS_STACKED | BSS_RESIZE_KEEP_PANE1, 0},
        {BSS_STACKED, 300},
    };
    for (const Case& c : cases) {
        Fixture f(c.style);
        f.splitter.SetSplitterPos(300);
        f.Resize(QSize(600, 600));
        EXPECT_EQ(f.splitter.GetSplitterPos(), c.expected) << c.style;
    }
}

TEST(BiSplitterWnd, PositionIsClampedToTheClientArea)
{
    Fixture f(BSS_SIDE_BY_SIDE | BSS_RESIZE_PROPORTIONAL, QSize(800, 500));
    const std::pair<int, int> cases[] = {{5000, 795}, {-40, 0}, {400, 400}, {796, 795}};
    for (const auto& [asked, kept] : cases) {
        f.splitter.SetSplitterPos(asked);
        EXPECT_EQ(f.splitter.GetSplitterPos(), kept) << asked;
    }
}

TEST(BiSplitterWnd, NoLayoutWhileMinimisedOrEmpty)
{
    Fixture f(BSS_STACKED | BSS_RESIZE_PROPORTIONAL);
    f.splitter.SetSplitterPos(300);
    const struct {
        WPARAM kind;
        int width, height;
        bool laysOut;
    } cases[] = {
        {SIZE_MINIMIZED, 600, 900, false},
        {SIZE_RESTORED, 0, 900, false},
        {SIZE_RESTORED, 600, 0, false},
        {SIZE_RESTORED, 600, 900, true},
        {SIZE_MAXIMIZED, 600, 900, true},
    };
    for (const auto& c : cases) {
        const int before = f.splitter.GetLayoutCount();
        f.splitter.SendMessage(WM_SIZE, c.kind, MAKELPARAM(c.width, c.height));
        EXPECT_EQ(f.splitter.GetLayoutCount() > before, c.laysOut) << c.kind << " " << c.width << "x" << c.height;
    }
    // Minimising the real window lays nothing out either.
    const int before = f.splitter.GetLayoutCount();
    f.top.showMinimized();
    f.Resize(QSize(300, 300));
    EXPECT_EQ(f.splitter.GetLayoutCount(), before);
}

TEST(BiSplitterWnd, PanesShowTheChosenViewsAndHidingTheLastHidesTheSplitter)
{
    Fixture f(BSS_STACKED | BSS_RESIZE_PROPORTIONAL);
    EXPECT_EQ(f.splitter.GetPaneChild(2), f.views[2]);
    EXPECT_EQ(f.splitter.GetActivePane(), 1);
    // Module pages: the scan list alone, then the mail list with the reading pane, side by side.
    f.splitter.ShowPaneWindow(0, 0);
    f.splitter.ShowPaneOfWindow(f.views[0]);
    f.splitter.HidePane(1);
    EXPECT_TRUE(f.views[0]->IsWindowVisible());
    EXPECT_FALSE(f.views[1]->IsWindowVisible());
    EXPECT_FALSE(f.views[2]->IsWindowVisible());
    EXPECT_TRUE(f.splitter.IsPaneVisible(0));
    EXPECT_FALSE(f.splitter.IsPaneVisible(1));

    f.splitter.ShowPaneWindow(1, 0);
    f.splitter.ShowPaneWindow(2, 1);
    f.splitter.ShowPaneOfWindow(f.views[2]);
    f.splitter.ModifySplitterStyle(63, 49);
    EXPECT_EQ(f.splitter.GetSplitterStyle(), 49u);
    EXPECT_TRUE(f.views[1]->IsWindowVisible());
    EXPECT_TRUE(f.views[2]->IsWindowVisible());
    EXPECT_FALSE(f.views[0]->IsWindowVisible());
    EXPECT_TRUE(WaitFor([&] {
        return GetWidget(f.views[1])->mapTo(&f.top, QPoint()).x() < GetWidget(f.views[2])->mapTo(&f.top, QPoint()).x();
    }));

    f.splitter.HidePane(1);
    f.splitter.HidePane(0);
    EXPECT_FALSE(f.splitter.IsSplitterVisible());
    f.splitter.ShowPane(0);
    EXPECT_TRUE(f.splitter.IsSplitterVisible());
    EXPECT_TRUE(f.splitter.IsPaneVisible(0));
}

} // namespace
