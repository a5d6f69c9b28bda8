// The tile control: where tiles stand and which one is under a point, drawing only the tiles in view
// (also after scrolling), tool tips, and its model under QAbstractItemModelTester.
#include <QAbstractItemModelTester>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include "TilesCtrl.h"

namespace {

// Tests tile placement first as plain arithmetic and then in a live control. TileLayout is built
// from a tile size, margins, a width and a count, and answers for columns, rectangles and hits in
// content coordinates. The control tests use Shown, whose GetTileRect and HitTest work in viewport
// coordinates and so move with the scroll bar. The model tests check that tiles reach the control
// through item roles, from its own model or a foreign one.
TEST(TileLayoutTest, ColumnsRowsAndRects)
{
    struct Case {
        const char* name;
        int width;
        int count;
        int columns;
        int rows;
        QSize content;
    };
    // Tiles of 100 by 50 with margins of 5 on each side and between them.
    const Case cases[] = {
        {"three fit exactly", 5 + 3 * 105, 7, 3, 3, QSize(320, 5 + 3 * 55)},
        {"one pixel short of three", 5 + 3 * 105 - 1, 7, 2, 4, QSize(215, 5 + 4 * 55)},
        {"narrower than one tile keeps one column", 40, 3, 1, 3, QSize(110, 170)},
        {"fewer tiles than columns", 1000, 2, 9, 1, QSize(215, 60)},
        {"no tiles", 500, 0, 4, 0, QSize()},
    };
    for (const Case& c : cases) {
        const tiles::TileLayout layout(QSize(100, 50), 5, 5, c.width, c.count);
        EXPECT_EQ(layout.Columns(), c.columns) << c.name;
        EXPECT_EQ(layout.Rows(), c.rows) << c.name;
        EXPECT_EQ(layout.ContentSize(), c.content) << c.name;
    }
    const tiles::TileLayout layout(QSize(100, 50), 5, 5, 320, 7);
    EXPECT_EQ(layout.TileRect(0), QRect(5, 5, 100, 50));
    // Index 4 is row 1, column 1: x is 5 + 105 and y is 5 + 55.
    EXPECT_EQ(layout.TileRect(4), QRect(110, 60, 100, 50));
    EXPECT_EQ(layout.TileRect(6), QRect(5, 115, 100, 50));
    // Seven tiles end at index 6; an index outside gives an empty rectangle, not the nearest tile.
    EXPECT_TRUE(layout.TileRect(7).isEmpty());
    EXPECT_TRUE(layout.TileRect(-1).isEmpty());
}

TEST(TileLayoutTest, IndexAtPoints)
{
    const tiles::TileLayout layout(QSize(100, 50), 5, 5, 320, 7);
    struct Case {
        const char* name;
        QPoint point;
        int index;
    };
    // The first tile covers x from 5 to 104, so 107 is in the gap. The point (160, 130) falls on
    // row 2, column 1, which would be index 7, one past the last tile.
    const Case cases[] = {
        {"top left pixel of the first tile", {5, 5}, 0},
        {"bottom right pixel of the first tile", {104, 54}, 0},
        {"left margin", {2, 20}, -1},
        {"between two tiles", {107, 20}, -1},
        {"between two rows", {50, 57}, -1},
        {"middle of the fifth tile", {160, 85}, 4},
        {"the last tile", {50, 130}, 6},
        {"after the last tile on its row", {160, 130}, -1},
        {"right of the last column", {318, 20}, -1},
        {"below every row", {50, 400}, -1},
        {"above the control", {50, -3}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout.IndexAt(c.point), c.index) << c.name;
}

TEST(TileLayoutTest, VisitsOnlyTheTilesThatMeetTheArea)
{
    const tiles::TileLayout layout(QSize(100, 50), 5, 5, 320, 100000);
    std::vector<int> seen;
    // Rows 1000 and 1001 (each 55 pixels from 5 on), all three columns.
    layout.ForEachIn(QRect(0, 5 + 1000 * 55, 320, 100), [&](int index, const QRect&) { seen.push_back(index); });
    // Row 1000 starts at 55005 and row 1001 at 55060. The area ends at 55104, before row 1002 at
    // 55115, so the indexes run from 3 * 1000 to 3 * 1001 + 2.
    EXPECT_EQ(seen, (std::vector<int>{3000, 3001, 3002, 3003, 3004, 3005}));
    seen.clear();
    // The last row holds one tile.
    layout.ForEachIn(QRect(0, layout.ContentSize().height() - 60, 320, 200), [&](int index, const QRect&) { seen.push_back(index); });
    // 100000 is 3 * 33333 + 1. The area starts in the gap under the row before and reaches beyond
    // the content, which must add no index past the count.
    EXPECT_EQ(seen, (std::vector<int>{99999}));
}

// The header starts with a line break and the text ends with one, so the model test can tell that
// neither is trimmed.
CBCGPWinUITile Tile(int i)
{
    CBCGPWinUITile tile;
    tile.SetHeader(CString(QStringLiteral("\nCard %1").arg(i)));
    tile.SetText(CString(QStringLiteral("line one\nline two\n")));
    tile.SetToolTipText(CString(QStringLiteral("Summary of card %1").arg(i)));
    return tile;
}

// A shown control of 560 by 400 pixels with `count` tiles of 100 by 60 and margins of 10.
struct Shown {
    explicit Shown(int count)
    {
        tiles.Create(WS_VISIBLE, QRect(0, 0, 560, 400), nullptr, 1);
        tiles.SetTileSize(QSize(100, 60));
        tiles.SetHorzMargin(10);
        tiles.SetVertMargin(10);
        tiles.EnableTileToolTips(TRUE);
        for (int i = 0; i < count; ++i)
            tiles.Add(Tile(i));
        tiles.Widget()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(tiles.Widget()));
    }
    // Mouse and help events go to the viewport, as its coordinates are the ones GetTileRect and
    // HitTest use.
    QWidget* Viewport() const { return tiles.GetScrollArea()->viewport(); }
    CBCGPWinUITilesCtrl tiles;
};

TEST(TilesCtrlTest, DrawsOnlyTheTilesInViewAndScrollsItself)
{
    Shown s(500);
    EXPECT_EQ(s.tiles.GetCount(), 500);
    const tiles::TileLayout layout = s.tiles.GetLayout();
    ASSERT_GT(layout.Columns(), 1);
    // Division rounded up, so that a partly filled last row counts.
    EXPECT_EQ(layout.Rows(), (500 + layout.Columns() - 1) / layout.Columns());

    s.tiles.RedrawWindow();
    // A row takes 60 pixels and a margin of 10; the 2 extra allow for rows cut off at the top and
    // bottom.
    const int visibleRows = s.Viewport()->height() / 70 + 2;
    EXPECT_GT(s.tiles.GetLastPaintedCount(), 0);
    EXPECT_LE(s.tiles.GetLastPaintedCount(), visibleRows * layout.Columns());

    // At the bottom the last tile is in view and the hit test finds it where it is drawn.
    QScrollBar* bar = s.tiles.GetScrollArea()->verticalScrollBar();
    // The range is what doesn't fit, so the largest value puts the content's end at the viewport's
    // lower edge.
    EXPECT_EQ(bar->maximum(), layout.ContentSize().height() - s.Viewport()->height());
    bar->setValue(bar->maximum());
    s.tiles.RedrawWindow();
    EXPECT_LE(s.tiles.GetLastPaintedCount(), visibleRows * layout.Columns());
    // Taken after scrolling, so the rectangle is where the tile now stands in the viewport.
    const QRect last = s.tiles.GetTileRect(499);
    ASSERT_FALSE(last.isEmpty());
    EXPECT_TRUE(s.Viewport()->rect().contains(last));
    EXPECT_EQ(s.tiles.HitTest(last.center()), 499);
    EXPECT_EQ(s.tiles.HitTest(QPoint(3, 3)), -1); // the margin

    s.tiles.EnsureVisible(0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(s.tiles.HitTest(s.tiles.GetTileRect(0).center()), 0);

    // Removing every tile leaves nothing to scroll or hit.
    s.tiles.RemoveAll();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(s.tiles.HitTest(QPoint(50, 40)), -1);
    s.tiles.RedrawWindow();
    EXPECT_EQ(s.tiles.GetLastPaintedCount(), 0);
}

TEST(TilesCtrlTest, WidthChangesTheColumnsAndKeepsTilesUnderTheirPoints)
{
    Shown s(40);
    const int before = s.tiles.GetLayout().Columns();
    s.tiles.Widget()->resize(250, 400);
    // Lets the resize reach the control, so that the columns are counted for the new width.
    QApplication::processEvents();
    EXPECT_LT(s.tiles.GetLayout().Columns(), before);
    for (int index : {0, 1, 17, 39}) {
        // Scrolls first, because the rectangle read next depends on the scroll position and its
        // centre should lie in view.
        s.tiles.EnsureVisible(index);
        EXPECT_EQ(s.tiles.HitTest(s.tiles.GetTileRect(index).center()), index) << index;
    }
}

TEST(TilesCtrlTest, ToolTipOfTheTileUnderThePoint)
{
    Shown s(12);
    const QPoint onFifth = s.tiles.GetTileRect(4).center();
    EXPECT_EQ(s.tiles.GetToolTipAt(onFifth).ToUtf8(), "Summary of card 4");
    EXPECT_TRUE(s.tiles.GetToolTipAt(QPoint(2, 2)).IsEmpty());

    // The help event over a tile shows its tip; over a margin, none.
    QHelpEvent over(QEvent::ToolTip, onFifth, s.Viewport()->mapToGlobal(onFifth));
    QApplication::sendEvent(s.Viewport(), &over);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Summary of card 4"));
    QHelpEvent margin(QEvent::ToolTip, QPoint(2, 2), s.Viewport()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(s.Viewport(), &margin);
    // Qt hides a tip after a short delay, so the test waits instead of looking at once.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));

    s.tiles.EnableTileToolTips(FALSE);
    EXPECT_TRUE(s.tiles.GetToolTipAt(onFifth).IsEmpty());
}

TEST(TilesCtrlTest, AClickSelectsOrChangesNothing)
{
    Shown s(6);
    const QRect first = s.tiles.GetTileRect(0);
    QTest::mouseClick(s.Viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(s.Viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(s.tiles.GetCount(), 6);
    EXPECT_EQ(s.tiles.GetTileRect(0), first);
    // Without the selectable flag, no selection can come from the model's side either.
    EXPECT_EQ(s.tiles.GetTileModel().flags(s.tiles.GetTileModel().index(0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);
}

TEST(TilesCtrlTest, DrawsAnotherListModelThroughTheRoles)
{
    Shown s(0);
    QStandardItemModel model;
    // The header travels as the item's display text and the tip as its standard tool tip role;
    // only the body text needs a role of the control's own.
    for (int i = 0; i < 30; ++i) {
        auto* item = new QStandardItem(QStringLiteral("Header %1").arg(i));
        item->setToolTip(QStringLiteral("tip %1").arg(i));
        item->setData(QStringLiteral("text"), tiles::TextRole);
        model.appendRow(item);
    }
    s.tiles.SetModel(&model);
    EXPECT_EQ(s.tiles.GetCount(), 30);
    EXPECT_EQ(s.tiles.GetToolTipAt(s.tiles.GetTileRect(7).center()).ToUtf8(), "tip 7");
    // Rows 20 to 29 remain and move up, so the first tile now has tip 20. The control must follow
    // the model's signals, as SetModel isn't called again.
    model.removeRows(0, 20);
    EXPECT_EQ(s.tiles.GetCount(), 10);
    EXPECT_EQ(s.tiles.GetToolTipAt(s.tiles.GetTileRect(0).center()).ToUtf8(), "tip 20");
    // The model is declared after the control and so is destroyed first; the control lets go of it
    // here.
    s.tiles.SetModel(nullptr);
    EXPECT_EQ(s.tiles.GetCount(), 0);
}

TEST(TileModelTest, PassesTheModelTester)
{
    tiles::TileModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Append(Tile(0));
    std::vector<CBCGPWinUITile> more;
    for (int i = 1; i < 50; ++i)
        more.push_back(Tile(i));
    model.Append(std::move(more));
    // An empty batch must not be announced as an insertion, since its last row would come before
    // its first.
    model.Append(std::vector<CBCGPWinUITile>());
    EXPECT_EQ(model.rowCount(), 50);
    EXPECT_EQ(model.index(3).data(Qt::DisplayRole).toString(), QStringLiteral("\nCard 3"));
    EXPECT_EQ(model.index(3).data(tiles::TextRole).toString(), QStringLiteral("line one\nline two\n"));
    EXPECT_EQ(model.index(3).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    EXPECT_FALSE(model.index(3).data(Qt::BackgroundRole).isValid()); // the kit's default
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
