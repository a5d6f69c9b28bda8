// The report grid: the sort and grouping proxies over a small table (each checked by
// QAbstractItemModelTester while it changes), the filter bar, the column state text.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <memory>
#include <numeric>
#include <QCollator>

#include "GridModel.h"
#include "GridProxies.h"
#include "TimeFormat.h"
#include "ReportCtrl.h"

namespace {

using grid::CellKind;

// A FILETIME of a UTC date and time.
uint64_t FileTime(int year, int month, int day, int hour = 12, int minute = 0)
{
    const QDateTime utc(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
    return static_cast<uint64_t>(utc.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

struct Row {
    QString from;
    QString subject;
    uint64_t date = 0;
    int icon = -1;
};

// Icon, From, Subject, Date.
class TableModel : public grid::ReportGridModel {
public:
    TableModel()
        : ReportGridModel({{"Importance", 40, grid::kHeaderImportance, CellKind::Icon, true},
                           {"From", 160, -1, CellKind::Text, false},
                           {"Subject", 210, -1, CellKind::Text, false},
                           {"Date", 120, -1, CellKind::DateTime, false}})
    {
    }
    void Set(std::vector<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    void Append(Row row)
    {
        const int at = static_cast<int>(m_rows.size());
        beginInsertRows(QModelIndex(), at, at);
        m_rows.push_back(std::move(row));
        endInsertRows();
    }
    void RemoveAll() override { Set({}); }

protected:
    int RowTotal() const override { return static_cast<int>(m_rows.size()); }
    QString CellText(int row, int column) const override
    {
        return column == 1 ? m_rows[static_cast<size_t>(row)].from : m_rows[static_cast<size_t>(row)].subject;
    }
    int CellIcon(int row, int) const override { return m_rows[static_cast<size_t>(row)].icon; }
    uint64_t CellFileTime(int row, int) const override { return m_rows[static_cast<size_t>(row)].date; }
    const void* RowData(int row) const override { return &m_rows[static_cast<size_t>(row)]; }

private:
    std::vector<Row> m_rows;
};

std::vector<Row> Sample()
{
    return {
        {"carol", "c1", FileTime(2024, 3, 2, 9), -1},
        {"Alice", "a1", FileTime(2024, 3, 1, 10), 0},
        {"bob", "b1", FileTime(2024, 3, 2, 8), -1},
        {"alice", "a2", 0, -1}, // no date
        {"Émile", "e1", FileTime(2023, 12, 31, 12), 0},
    };
}

// The model, both proxies and a tester on each.
struct Stack {
    TableModel model;
    grid::GridSortProxy sorter;
    grid::GridGroupProxy grouper;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    Stack()
    {
        model.Set(Sample());
        sorter.setSourceModel(&model);
        grouper.setSourceModel(&sorter);
        for (QAbstractItemModel* m : std::initializer_list<QAbstractItemModel*>{&model, &sorter, &grouper})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(m, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // The subjects as shown: flat rows, or each group's rows after its heading ("#title").
    QStringList Shown() const
    {
        QStringList out;
        for (int r = 0; r < grouper.rowCount(); ++r) {
            const QModelIndex top = grouper.index(r, 0);
            if (top.data(grid::GroupHeadingRole).toBool()) {
                out << QStringLiteral("#") + top.data().toString();
                for (int c = 0; c < grouper.rowCount(top); ++c)
                    out << grouper.index(c, 2, top).data().toString();
            } else {
                out << grouper.index(r, 2).data().toString();
            }
        }
        return out;
    }
};

TEST(GridProxies, SortOrdersDatesByTheirRawValueAndTextByCollationStably)
{
    const struct {
        int column;
        Qt::SortOrder order;
        QStringList expected;
    } cases[] = {
        // No date (0) first; the rest by FILETIME.
        {3, Qt::AscendingOrder, {"a2", "e1", "a1", "b1", "c1"}},
        {3, Qt::DescendingOrder, {"c1", "b1", "a1", "e1", "a2"}},
        // Case-insensitive collation: the two alices keep their order, É sorts with e.
        {1, Qt::AscendingOrder, {"a1", "a2", "b1", "c1", "e1"}},
        {1, Qt::DescendingOrder, {"e1", "c1", "b1", "a1", "a2"}},
        // Icon cells by their icon: no icon before the exclamation mark.
        {0, Qt::AscendingOrder, {"c1", "b1", "a2", "a1", "e1"}},
        {-1, Qt::AscendingOrder, {"c1", "a1", "b1", "a2", "e1"}},
    };
    for (const auto& c : cases) {
        Stack stack;
        stack.grouper.sort(c.column, c.order);
        EXPECT_EQ(stack.Shown(), c.expected) << c.column << " " << c.order;
    }
}

TEST(GridProxies, TextSortKeepsTheOrderOfTheLocalesCollationKeys)
{
    // Texts whose keys are easy to get wrong: case, accents, German sharp s, a character outside
    // the basic plane, CJK, digits, empty text, a NUL inside (the key ends there), equal texts.
    const std::vector<QString> texts{
        u"Zeta"_qs, u"alpha"_qs, u"Alpha"_qs, u"ÉCOLE"_qs, u"école"_qs, u"Straße"_qs, u"STRASSE"_qs,
        u"𝒜 script"_qs, u"受信トレイ"_qs, u"item 10"_qs, u"item 9"_qs, QString(), u"RE: report"_qs,
        QString::fromUtf16(u"ab\0z", 4), QString::fromUtf16(u"ab\0a", 4), u"ab"_qs, u"re: Report"_qs, u"\uFF21 wide"_qs, u"zeta"_qs,
    };
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        const QLocale saved;
        QLocale::setDefault(locale);
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        for (const QString& text : texts)
            keys.push_back(collator.sortKey(text.toCaseFolded()));
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            std::vector<int> expected(texts.size());
            std::iota(expected.begin(), expected.end(), 0);
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                const int c = keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]);
                return order == Qt::DescendingOrder ? c > 0 : c < 0;
            });
            TableModel model;
            std::vector<Row> rows;
            for (const QString& text : texts)
                rows.push_back({text, text, 0, -1});
            model.Set(rows);
            grid::GridSortProxy sorter;
            sorter.setSourceModel(&model);
            sorter.sort(2, order);
            std::vector<int> shown;
            for (int r = 0; r < sorter.rowCount(); ++r)
                shown.push_back(sorter.mapToSource(sorter.index(r, 2)).row());
            EXPECT_EQ(shown, expected) << locale.name().toStdString() << " " << order;
        }
        QLocale::setDefault(saved);
    }
}

TEST(GridProxies, FilterNarrowsByCaseInsensitiveSubstringAndClearingRestoresTheSortedRows)
{
    Stack stack;
    stack.grouper.sort(3, Qt::DescendingOrder);
    stack.sorter.SetFilterText(1, QStringLiteral("ALI"));
    EXPECT_EQ(stack.Shown(), (QStringList{"a1", "a2"}));
    stack.sorter.SetFilterText(2, QStringLiteral("2"));
    EXPECT_EQ(stack.Shown(), (QStringList{"a2"}));
    stack.sorter.SetFilterText(1, QStringLiteral("nobody"));
    EXPECT_EQ(stack.Shown(), QStringList());
    stack.sorter.ClearFilters();
    EXPECT_EQ(stack.Shown(), (QStringList{"c1", "b1", "a1", "e1", "a2"}));
    // The date column filters on its shown text.
    stack.sorter.SetFilterText(3, QStringLiteral("2023"));
    EXPECT_EQ(stack.Shown(), (QStringList{"e1"}));
    stack.sorter.ClearFilters();
    // Typing on narrows what is shown; taking a letter back widens it again.
    const std::pair<const char*, QStringList> typed[] = {
        {"l", {"c1", "a1", "e1", "a2"}}, {"li", {"a1", "a2"}}, {"lic", {"a1", "a2"}},
        {"lice", {"a1", "a2"}},          {"l", {"c1", "a1", "e1", "a2"}}, {"", {"c1", "b1", "a1", "e1", "a2"}},
    };
    for (const auto& [text, expected] : typed) {
        stack.sorter.SetFilterText(1, QString::fromLatin1(text));
        EXPECT_EQ(stack.Shown(), expected) << text;
    }
}

TEST(GridProxies, GroupingByDateMakesOneHeadingPerLocalDayWithNoneLast)
{
    qputenv("TZ", "UTC");
    tzset();
    Stack stack;
    stack.grouper.SetGroupColumn(3);
    EXPECT_EQ(stack.Shown(), (QStringList{"#Date: Sunday, December 31, 2023 (1 item)", "e1",
                                          "#Date: Friday, March 1, 2024 (1 item)", "a1",
                                          "#Date: Saturday, March 2, 2024 (2 items)", "c1", "b1", "#Date: None (1 item)",
                                          "a2"}));
    // The first data row sits under the first heading; headings are not selectable.
    const QModelIndex heading = stack.grouper.index(0, 0);
    EXPECT_FALSE(stack.grouper.flags(heading) & Qt::ItemIsSelectable);
    EXPECT_EQ(stack.grouper.mapToSource(stack.grouper.index(0, 2, heading)).data().toString(), "e1");
    // Sorting within groups; a descending sort of the group column turns the groups round.
    stack.grouper.sort(3, Qt::DescendingOrder);
    EXPECT_EQ(stack.Shown().first(), "#Date: Saturday, March 2, 2024 (2 items)");
    EXPECT_EQ(stack.Shown()[1], "c1");
    // Filters apply below the groups.
    stack.sorter.SetFilterText(2, QStringLiteral("b"));
    EXPECT_EQ(stack.Shown(), (QStringList{"#Date: Saturday, March 2, 2024 (1 item)", "b1"}));
}

TEST(GridModel, LocalDayAgreesWithTheFullConversionAcrossSummerTimeChanges)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDate dayZero(1970, 1, 1);
    const uint64_t times[] = {
        FileTime(2025, 3, 30, 0, 30), FileTime(2025, 3, 30, 1, 0),  FileTime(2025, 3, 30, 22, 30),
        FileTime(2025, 3, 30, 21, 59), FileTime(2025, 10, 25, 22, 30), FileTime(2025, 10, 26, 22, 30),
        FileTime(2025, 10, 26, 23, 10), FileTime(1965, 7, 1, 22, 30),  1,
    };
    for (uint64_t ft : times)
        EXPECT_EQ(grid::LocalDayOf(ft), dayZero.daysTo(FileTimeToLocal(ft).date())) << ft;
    EXPECT_EQ(grid::LocalDayOf(0), grid::kNoDay);
    EXPECT_EQ(grid::LocalDayOf(~uint64_t{0}), grid::kNoDay);
    qputenv("TZ", "UTC");
    tzset();
}

TEST(GridProxies, UngroupingKeepsTheRowsInTheOrderTheyWereShown)
{
    Stack stack;
    stack.grouper.SetGroupColumn(1);
    QStringList grouped;
    for (const QString& s : stack.Shown())
        if (!s.startsWith(u'#'))
            grouped << s;
    stack.grouper.SetGroupColumn(-1);
    EXPECT_EQ(stack.Shown(), grouped);
    EXPECT_EQ(stack.sorter.SortColumn(), -1);
    // A new sort replaces that order.
    stack.grouper.sort(2, Qt::AscendingOrder);
    EXPECT_EQ(stack.Shown(), (QStringList{"a1", "a2", "b1", "c1", "e1"}));
}

TEST(GridProxies, RowsAppendedPassThroughUngroupedAndRegroupWhenGrouped)
{
    Stack stack;
    stack.model.Append({"dave", "d1", FileTime(2024, 3, 1, 23), -1});
    EXPECT_EQ(stack.Shown().last(), "d1");
    stack.grouper.SetGroupColumn(1);
    stack.model.Append({"Dave", "d2", 0, -1});
    EXPECT_TRUE(stack.Shown().contains("#From: dave (2 items)")) << stack.Shown().join(u'|').toStdString();
    stack.grouper.sort(2, Qt::DescendingOrder);
    stack.model.Append({"Ülrich", "z1", 0, -1});
    EXPECT_EQ(stack.Shown().last(), "z1");
    stack.model.RemoveAll();
    EXPECT_EQ(stack.Shown(), QStringList());
}

// ---------------------------------------------------------------------------------------------
// The grid window

class GridFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.Set(Sample());
        ASSERT_TRUE(ctrl.Create(nullptr, 0));
        ctrl.SetModel(&model);
        ctrl.EnableHeader(TRUE, TRUE);
        ctrl.EnableFilterBar(TRUE, CString(u"<Search>"), {1, 2});
        ctrl.Widget()->resize(700, 300);
        ctrl.Widget()->show();
    }
    TableModel model;
    CBCGPReportCtrl ctrl;
};

TEST_F(GridFixture, FilterEditsNarrowTheRowsAndResetClearsThem)
{
    ASSERT_EQ(ctrl.GetFilterEdits().size(), 2u);
    QLineEdit* from = ctrl.GetFilterEdits()[0]->Edit();
    EXPECT_EQ(from->placeholderText(), "<Search>");
    from->setText(QStringLiteral("bo"));
    EXPECT_EQ(ctrl.GetDisplayRowCount(), 1);
    ctrl.ResetFilters();
    EXPECT_TRUE(from->text().isEmpty());
    EXPECT_EQ(ctrl.GetDisplayRowCount(), 5);
}

TEST_F(GridFixture, TheSearchPromptShowsOnlyWhereItFitsWhole)
{
    QLineEdit* from = ctrl.GetFilterEdits()[0]->Edit();
    struct Case {
        int width;
        const char* prompt;
    };
    for (const Case c : {Case{20, ""}, Case{160, "<Search>"}, Case{30, ""}, Case{120, "<Search>"}}) {
        ctrl.GetHeader()->resizeSection(1, c.width);
        EXPECT_EQ(from->placeholderText(), c.prompt) << c.width;
    }
}

TEST_F(GridFixture, TheCurrentRowStaysCurrentAcrossSortingGroupingAndFiltering)
{
    ASSERT_TRUE(ctrl.SelectDisplayRow(2)); // b1
    const void* current = ctrl.GetCurrentRowData();
    ctrl.SetSortColumn(2, FALSE);
    EXPECT_EQ(ctrl.GetCurrentRowData(), current);
    ctrl.InsertGroupColumn(3);
    EXPECT_EQ(ctrl.GetCurrentRowData(), current);
    ctrl.GetSortProxy().SetFilterText(1, QStringLiteral("b"));
    EXPECT_EQ(ctrl.GetCurrentRowData(), current);
}

TEST_F(GridFixture, ColumnStateRoundTripsAndAStateThatDoesNotFitIsRefused)
{
    ctrl.SetColumnWidth(1, 77);
    ctrl.GetHeader()->moveSection(3, 0);
    ctrl.SetSortColumn(2, FALSE);
    ctrl.InsertGroupColumn(1);
    const QString saved = ctrl.SaveColumnState();

    TableModel other;
    CBCGPReportCtrl restored;
    ASSERT_TRUE(restored.Create(nullptr, 0));
    restored.SetModel(&other);
    const QString defaults = restored.SaveColumnState();
    const QString damaged[] = {
        QString(),
        QStringLiteral("garbage"),
        QStringLiteral("1;5;40,160,210,120,1;0,1,2,3,4;-1;1;-1"),  // another column count
        QStringLiteral("1;4;40,160,210,120;0,1,1,3;-1;1;-1"),      // order not a permutation
        QStringLiteral("1;4;40,160,210,120;0,1,2,3;4;1;-1"),       // sort column outside
        QStringLiteral("1;4;40,160,210,120;0,1,2,3;-1;1;9"),       // group column outside
        QStringLiteral("1;4;40,160,x,120;0,1,2,3;-1;1;-1"),        // a width that is no number
        QStringLiteral("1;4;40,160,210,120;0,1,2,3;-1;2;-1"),      // an order flag that is neither
        QStringLiteral("2;4;40,160,210,120;0,1,2,3;-1;1;-1"),      // another version
    };
    for (const QString& state : damaged) {
        EXPECT_FALSE(restored.LoadColumnState(state)) << state.toStdString();
        EXPECT_EQ(restored.SaveColumnState(), defaults);
    }
    ASSERT_TRUE(restored.LoadColumnState(saved));
    EXPECT_EQ(restored.SaveColumnState(), saved);
    EXPECT_EQ(restored.GetColumnWidth(1), 77);
    EXPECT_EQ(restored.GetGroupColumn(), 1);
    EXPECT_EQ(restored.GetSortColumn(), 2);
    EXPECT_FALSE(restored.IsSortAscending());
}

TEST_F(GridFixture, HeaderIconsAndCellIconsComeInTheSizeOfTheDpiBucket)
{
    const std::tuple<int, int, int> cases[] = {{100, 16, 12}, {125, 16, 12}, {150, 32, 24}, {200, 32, 24}, {175, 16, 12}};
    for (const auto& [scale, cell, header] : cases) {
        ctrl.SetImageScale(scale);
        EXPECT_EQ(ctrl.CellIcon(grid::kIconAttachment).width(), cell) << scale;
        EXPECT_EQ(ctrl.HeaderIcon(grid::kHeaderFlag).width(), header) << scale;
    }
    EXPECT_TRUE(ctrl.CellIcon(grid::kGridIconCount).isNull());
    // An icon column hides its title; its header still names it.
    EXPECT_TRUE(model.headerData(0, Qt::Horizontal).toString().isEmpty());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "Importance");
}

} // namespace
