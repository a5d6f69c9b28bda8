// The program's grids as the frame and the user drive them: the mail grid's icons, first selection,
// menus, Arrange By, Show in Groups and Save As; the scan list's order and rows; the task and journal
// grids; the grid reset and the column state kept in the workspace.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <QHeaderView>
#include <QScrollBar>

#include "ItemOutputs.h"
#include "GridViews.h"
#include "Registry.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "WorkerMessages.h"

namespace {

// Drives the mail, scan, task and journal grids through their views and checks what the models,
// headers and callbacks then show. MailGrid joins a frame, a view and four records for the mail
// tests: it names the records to the view, fills it, and collects selections and saves in vectors.
// TaskFolder serves the task and journal grids by making its own folder the frame's current one.
// Where a grid works through the event loop, the tests wait with WaitFor or flush the model before
// they look. The Grids fixture clears the stored column state before each test.
uint64_t FileTime(int year, int month, int day, int hour = 12)
{
    const QDateTime utc(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
    // Milliseconds since 1970 become steps of 100 nanoseconds, and the constant moves the start
    // back to 1601, as in a Windows FILETIME. FileTime(2024, 1, 30) gives 133510896000000000, the
    // same value as kTime in the scan list's date test.
    return static_cast<uint64_t>(utc.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

// Stands for a node of the scan index: the grids only pass it on.
const NodeEntry* FakeNode(uintptr_t n)
{
    // The result is an address made from a number, so it may be compared but never dereferenced.
    // Different numbers give different addresses: 1 gives 64 and 2 gives 128.
    return reinterpret_cast<const NodeEntry*>(n * 64);
}

// The read mark has three states in these tests: u'1' for read, u'0' for unread and 0 for unset.
// Passing 0 as node leaves the row without a node reference, which the Save As test needs.
FrameMailNode Mail(int32_t kind, char16_t importance, char16_t read, int32_t attachments, const char16_t* from,
                   uint64_t date, uintptr_t node = 1)
{
    FrameMailNode mail;
    mail.nKind = kind;
    mail.chImportance = importance;
    mail.chRead = read;
    mail.nAttachments = attachments;
    mail.strFrom = from;
    mail.strSubject = CString(u"subject of ") + from;
    mail.ftDate = date;
    mail.node.pNode = node ? FakeNode(node) : nullptr;
    return mail;
}

// The rows differ in what the tests sort, group and save by. By date the order is carl (0), dora,
// bob, ann, the reverse of nothing the folder has, so a sort is easy to tell from the folder's
// order. Only bob has attachments, and only dora has no node.
std::deque<FrameMailNode> Folder()
{
    return {
        Mail(ITEM_KIND_MAIL, u'1', u'1', 0, u"ann", FileTime(2024, 3, 2), 1),
        Mail(ITEM_KIND_MAIL, u'2', u'0', 2, u"bob", FileTime(2024, 3, 1), 2),
        Mail(ITEM_KIND_OTHER, u'1', 0, 0, u"carl", 0, 3),
        Mail(ITEM_KIND_CONTACT, u'2', u'1', 0, u"dora", FileTime(2024, 2, 28), 0),
    };
}

int Icon(const QAbstractItemModel& model, int row, int column)
{
    return model.index(row, column).data(grid::IconIndexRole).toInt();
}

// A mail view over a folder, with its seams recording.
struct MailGrid {
    // Declared before the view, so the records outlive it: members are destroyed in reverse order,
    // and the grid hands out pointers to these records rather than copies.
    std::deque<FrameMailNode> rows = Folder();
    CMainFrame frame{&ItemOutputs::Instance()};
    CMailView view;
    std::vector<const FrameMailNode*> shown;
    std::vector<std::pair<const NodeEntry*, int32_t>> saved;

    explicit MailGrid(int32_t showInGroup)
    {
        // The setting is written before the view is created and filled, so the grid comes up
        // grouped or not as the test asked.
        SetShowInGroupSetting(showInGroup);
        EXPECT_TRUE(view.Create(nullptr, 1));
        view.SetRecords(frame.Grids());
        // The address is kept, not a copy, so an entry in shown is good only while the record it
        // points at stays in place.
        view.m_pfnItemSelected = [this](const FrameMailNode& node) { shown.push_back(&node); };
        view.m_pfnSaveSelectedItems = [this](const ItemRef& item, int32_t format) { saved.emplace_back(item.node.pNode, format); };
        view.Widget()->resize(800, 400);
        view.Widget()->show();
        // The fill uses this pointer once. A later FillFromList without a new one lists the
        // frame's current folder instead.
        view.m_pFillNode = &rows;
        view.FillFromList();
    }
    // Some tests put the address of a local int here to look like a running worker. It has to be
    // gone before the frame is destroyed, because no CWinThread exists at that address.
    ~MailGrid() { frame.m_pSecondThread = nullptr; }
    CBCGPReportCtrl& Grid() { return *view.GetReportCtrl(); }
    const FrameMailNode* Current() { return static_cast<const FrameMailNode*>(Grid().GetCurrentRowData()); }
    // The From texts in display order (group headings as "#").
    QStringList Shown()
    {
        QStringList out;
        grid::GridGroupProxy& groups = Grid().GetGroupProxy();
        // The proxy has one level when ungrouped and two when grouped. A heading's rows are its
        // children, so they are read with the heading as parent. Grouped by From, the four records
        // give #, ann, #, bob, #, carl, #, dora.
        for (int r = 0; r < groups.rowCount(); ++r) {
            const QModelIndex top = groups.index(r, 0);
            if (top.data(grid::GroupHeadingRole).toBool()) {
                out << "#";
                for (int c = 0; c < groups.rowCount(top); ++c)
                    out << groups.index(c, 3, top).data().toString();
            } else {
                out << groups.index(r, 3).data().toString();
            }
        }
        return out;
    }
    QPoint HeaderPoint() { return Grid().GetHeader()->mapToGlobal(QPoint(200, 5)); }
    // The point lies near the top of the rows' area whatever row is selected, so a menu that
    // differs between two calls differs because of the selection.
    QPoint RowsPoint() { return Grid().GetTreeView()->viewport()->mapToGlobal(QPoint(200, 5)); }
};

// A fresh workspace for the column state of every test.
class Grids : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A grid reads its stored columns when it is created. Without this removal, a sort or
        // width set in one test would show up in the next one that makes the same grid.
        for (const char16_t* name : {u"MailReportColumns", u"ScanListColumns", u"TasksReportColumns", u"JournalReportColumns"}) {
            auto settings = OpenSettingsFile();
            settings->remove(QStringLiteral("HKEY_CURRENT_USER/Software/BCGP AppWizard-Generated Applications/Quorvan Taldrin Brevanto/Settings/") +
                             QString::fromUtf16(name));
        }
        SetShowInGroupSetting(0);
    }
};

TEST_F(Grids, MailRowsShowTheirImportanceKindAndAttachmentIcons)
{
    CMailGridModel model;
    // The tester follows the model's signals and stops the run at the first breach of the item
    // model rules, so SetRows is checked as well as the cells.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::deque<FrameMailNode> rows = {
        Mail(ITEM_KIND_MAIL, u'1', u'1', 0, u"a", 0),
        Mail(ITEM_KIND_MAIL, u'2', u'0', 3, u"b", 0),
        Mail(ITEM_KIND_OTHER, u'1', 0, 0, u"c", 0),
        Mail(ITEM_KIND_CONTACT, u'2', u'1', 0, u"d", 0),
        Mail(ITEM_KIND_MAIL, u'1', 0, 0, u"e", 0), // read mark unset: open envelope
        Mail(ITEM_KIND_APPOINTMENT, u'2', 0, 1, u"f", 0),
        Mail(ITEM_KIND_DISTLIST, u'1', 0, 0, u"g", 0),
        Mail(ITEM_KIND_JOURNAL, u'1', 0, 0, u"h", 0),
        Mail(ITEM_KIND_NOTE, u'1', 0, 0, u"i", 0),
        Mail(ITEM_KIND_TASK, u'2', 0, 0, u"j", 0),
    };
    model.SetRows(&rows);
    // Each entry holds the icons of columns 0 to 2, with -1 for none. The importance mark is for
    // mails only: b has importance u'2' and gets 0, while d, f and j have it too and get -1. The
    // paper clip, 9, depends on the count alone, so the appointment f gets it with one attachment.
    const std::array<int, 3> expected[] = {
        {-1, 3, -1}, {0, 2, 9}, {-1, 3, -1}, {-1, 6, -1}, {-1, 3, -1},
        {-1, 4, 9},  {-1, 6, -1}, {-1, 8, -1}, {-1, 7, -1}, {-1, 5, -1},
    };
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(Icon(model, row, column), expected[row][static_cast<size_t>(column)]) << row << "," << column;
    // The attachment column's value is the count; an invalid date leaves an empty cell.
    EXPECT_EQ(model.index(1, 2).data(grid::SortKeyRole).toULongLong(), 3u);
    EXPECT_TRUE(model.index(0, 6).data().toString().isEmpty());
}

TEST_F(Grids, FirstSelectionTakesTheFirstRowOrTheFirstRowUnderTheFirstHeading)
{
    for (int32_t grouped : {0, 1}) {
        MailGrid mail(grouped);
        mail.view.SelectFirstRow();
        // Exactly one record is reported. With grouping on, the first display row is a heading,
        // which has no record and must not be reported.
        ASSERT_EQ(mail.shown.size(), 1u) << grouped;
        // Grouped by date, the oldest day comes first: dora's; ungrouped, the folder's first row.
        EXPECT_EQ(mail.shown[0]->strFrom, grouped ? CString(u"dora") : CString(u"ann"));
    }
}

TEST_F(Grids, AnEmptyFolderSelectsNothing)
{
    MailGrid mail(0);
    mail.rows.clear();
    // The constructor's fill has used up the pointer, so it is named again; otherwise the next
    // fill would turn to the frame's current folder and not to the emptied rows.
    mail.view.m_pFillNode = &mail.rows;
    mail.view.FillFromList();
    mail.view.SelectFirstRow();
    EXPECT_TRUE(mail.shown.empty());
    // Even the header, which offers Arrange By when there are rows, gives no menu for an empty
    // grid.
    EXPECT_EQ(mail.view.BuildContextMenu(mail.HeaderPoint()), nullptr);
}

TEST_F(Grids, ContextMenusFollowWhereTheClickIsAndWhatIsSelected)
{
    MailGrid mail(0);
    // Arranging by From first gives the menu something to tick; the check below expects that one
    // entry alone, so Show in Groups must be unticked in an ungrouped grid.
    mail.view.OnArrangeBy(ID_ARRANGE_FROM);
    std::unique_ptr<QMenu> header = mail.view.BuildContextMenu(mail.HeaderPoint());
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->actions().size(), 1);
    QMenu* arrange = header->actions()[0]->menu();
    ASSERT_NE(arrange, nullptr);
    QStringList labels, checked;
    for (QAction* action : arrange->actions()) {
        labels << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->isChecked())
            checked << action->text();
    }
    EXPECT_EQ(labels, (QStringList{"Date", "From", "To", "Subject", "Type", "Attachment", "Importance", "-", "Show in Groups"}));
    EXPECT_EQ(checked, QStringList{"From"});

    const struct {
        int row;
        bool menu;
    } rows[] = {{0, true}, {2, false}, {3, false}}; // a mail, a kind 13 row, a contact row
    for (const auto& c : rows) {
        mail.Grid().SelectDisplayRow(c.row);
        std::unique_ptr<QMenu> menu = mail.view.BuildContextMenu(mail.RowsPoint());
        EXPECT_EQ(menu != nullptr, c.menu) << c.row;
        if (!menu)
            continue;
        QStringList items;
        // Separators and disabled entries are left out of the comparison, so the positions in
        // items are not those in the menu. Save as EML is at 1 in items but at 2 in actions().
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                items << action->text();
        EXPECT_EQ(items, (QStringList{"Save as MSG", "Save as EML", "Save as RTF", "Save as HTML", "Save as PDF"}));
        menu->actions()[2]->trigger(); // Save as EML
        ASSERT_EQ(mail.saved.size(), 1u);
        // The callback gets the format as a number: EML, second of the five formats, is 2, and the
        // Save As test gets 5 for PDF, the fifth.
        EXPECT_EQ(mail.saved[0].second, 2);
    }
}

TEST_F(Grids, ArrangeByRegroupsWhenGroupedAndSortsAscendingOtherwise)
{
    {
        MailGrid mail(1);
        mail.view.OnArrangeBy(ID_ARRANGE_FROM);
        EXPECT_EQ(mail.Grid().GetGroupColumn(), 3);
        // Grouping takes the place of sorting, so no sort column is left, and the headings
        // themselves come in ascending order.
        EXPECT_EQ(mail.Grid().GetSortColumn(), -1);
        EXPECT_EQ(mail.Shown(), (QStringList{"#", "ann", "#", "bob", "#", "carl", "#", "dora"}));
    }
    {
        MailGrid mail(0);
        // The grid starts with a descending sort on another column, so the ascending result below
        // can only come from Arrange By and not from a default.
        mail.Grid().SetSortColumn(5, FALSE);
        mail.view.OnArrangeBy(ID_ARRANGE_DATE);
        EXPECT_EQ(mail.Grid().GetGroupColumn(), -1);
        EXPECT_EQ(mail.Grid().GetSortColumn(), 6);
        EXPECT_TRUE(mail.Grid().IsSortAscending());
        // carl has date 0 and so sorts before the dated rows.
        EXPECT_EQ(mail.Shown(), (QStringList{"carl", "dora", "bob", "ann"}));
        EXPECT_EQ(mail.view.m_nArrangeCommand, static_cast<int32_t>(ID_ARRANGE_DATE));
    }
}

TEST_F(Grids, ShowInGroupsOffKeepsTheOrderAndOnGroupsByTheLastArrangeColumn)
{
    MailGrid mail(1);
    // The row order without headings is noted before the switch, since turning the groups off must
    // leave the rows where the user saw them.
    QStringList grouped = mail.Shown();
    grouped.removeAll("#");
    mail.view.OnShowInGroups();
    EXPECT_EQ(GetShowInGroupSetting(), 0);
    EXPECT_EQ(mail.Shown(), grouped);
    // While ungrouped, this only sorts, but the column is remembered: the next OnShowInGroups
    // groups by column 2, not by the date the grid began with.
    mail.view.OnArrangeBy(ID_ARRANGE_ATTACHMENT); // ungrouped: a sort
    mail.view.OnShowInGroups();
    EXPECT_EQ(GetShowInGroupSetting(), 1);
    EXPECT_EQ(mail.Grid().GetGroupColumn(), 2);
    // The attachment counts are 0, 2, 0 and 0, which makes two groups.
    EXPECT_EQ(mail.Grid().GetGroupProxy().GroupCount(), 2);
}

TEST_F(Grids, SaveAsWaitsForARunningPreviewWithTheWindowResponsive)
{
    MailGrid mail(0);
    mail.Grid().SelectDisplayRow(1);
    int ticks = 0;
    // Any pointer that is not null counts as a running worker, and the address of ticks serves.
    // Nothing may call through it.
    mail.frame.m_pSecondThread = reinterpret_cast<CWinThread*>(&ticks); // a preview worker runs
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The worker ends at the fifth tick, about 50 ms in. The timer fires only if OnSaveAs
        // keeps the event loop turning while it waits; a wait that blocked the thread would never
        // see the pointer cleared.
        if (++ticks == 5)
            mail.frame.m_pSecondThread = nullptr;
    });
    tick.start(10);
    mail.view.OnSaveAs(ID_SAVE_AS_PDF);
    EXPECT_GE(ticks, 5);
    ASSERT_EQ(mail.saved.size(), 1u);
    // Row 1 is bob, made with node 2, so the save gets the row that was selected when the command
    // came.
    EXPECT_EQ(mail.saved[0], std::make_pair(FakeNode(2), 5));
    // A row without a node reference saves nothing.
    mail.Grid().SelectDisplayRow(3);
    mail.view.OnSaveAs(ID_SAVE_AS_MSG);
    EXPECT_EQ(mail.saved.size(), 1u);
}

TEST_F(Grids, ARowSelectedWhileAWorkerRunsIsShownWhenTheWorkerEnds)
{
    MailGrid mail(0);
    mail.Grid().SelectDisplayRow(0);
    ASSERT_EQ(mail.shown.size(), 1u);
    int worker = 0;
    mail.frame.m_pSecondThread = reinterpret_cast<CWinThread*>(&worker);
    // Two selections fall in the worker's time. They are not queued: only the later one, row 2, is
    // shown afterwards, so the total is two and not three.
    mail.Grid().SelectDisplayRow(1);
    mail.Grid().SelectDisplayRow(2);
    EXPECT_EQ(mail.shown.size(), 1u); // nothing starts while the worker runs
    mail.frame.m_pSecondThread = nullptr;
    // Nothing tells the view that the pointer was cleared, so the pending row turns up only after
    // the event loop has run for a while.
    ASSERT_TRUE(WaitFor([&] { return mail.shown.size() == 2; }));
    EXPECT_EQ(mail.shown[1]->strFrom, CString(u"carl"));
}

TEST_F(Grids, RowsGoWhenTheFrameFreesTheRecordsTheyPointAt)
{
    MailGrid mail(0);
    itemsintreeview& inbox = mail.frame.m_folderRecords.AddFolder(nullptr, nullptr, u"Inbox", ITEM_KIND_MAIL, 0x8062, 0x8022);
    PostedMailHeader header;
    header.strFrom = u"eve";
    for (int i = 0; i < 3; ++i)
        mail.frame.m_folderRecords.FileMail(inbox, header);
    mail.frame.m_folderRecords.m_pCurrentFolder = &inbox;
    mail.view.FillFromList(); // no rows named: the current folder's
    EXPECT_EQ(mail.Grid().GetDisplayRowCount(), 3);
    // Only the records are cleared and no method of the view is called. The grid must still be
    // empty on the next line, without a turn of the event loop, because its rows would otherwise
    // point at freed records.
    mail.frame.m_folderRecords.Clear();
    EXPECT_EQ(mail.Grid().GetDisplayRowCount(), 0);
}

// A folder chosen in the tree names itself as the fill cursor: the fill lists its mails, not those of
// the folder the load filed its last item in.
TEST_F(Grids, TheFillListsTheFolderOfTheFillCursor)
{
    MailGrid mail(0);
    FolderRecords& records = mail.frame.m_folderRecords;
    itemsintreeview& inbox = records.AddFolder(nullptr, nullptr, u"Inbox", ITEM_KIND_MAIL, 0x8062, 0x8022);
    itemsintreeview& sent = records.AddFolder(nullptr, nullptr, u"Sent Items", ITEM_KIND_MAIL, 0x8082, 0x8022);
    PostedMailHeader header;
    header.strFrom = u"eve";
    for (int i = 0; i < 3; ++i)
        records.FileMail(inbox, header);
    header.strFrom = u"sam";
    records.FileMail(sent, header);
    // The two folders are set against each other: sent is the current one and has one mail, inbox
    // is the cursor and has three, so the result shows which one the fill followed.
    records.m_pCurrentFolder = &sent;
    mail.view.SetFillCursor(&inbox);
    mail.view.FillFromList();
    EXPECT_EQ(mail.Shown(), QStringList({"eve", "eve", "eve"}));
    mail.view.FillFromList(); // the cursor is used once: then the current folder's rows
    EXPECT_EQ(mail.Shown(), QStringList({"sam"}));
    records.Clear();
}

// A window that counts the messages it gets.
class Recorder : public CWnd {
public:
    std::map<UINT, int> counts;

protected:
    // Every message is answered here and not passed on to CWnd, so WM_CLOSE is only counted and
    // the window stays to be asked for its counts.
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override
    {
        ++counts[message];
        return 0;
    }
};

TEST_F(Grids, TheFillStepsTheLoadingBoxOncePerRowAndClosesIt)
{
    MailGrid mail(0);
    Recorder box;
    mail.view.SetLoadingDialog(&box);
    mail.view.m_pFillNode = &mail.rows;
    mail.view.FillFromList();
    // The steps are sent during the fill itself, so they can be counted at once: four records,
    // four steps. The close comes by way of the event loop, hence the wait that follows.
    EXPECT_EQ(box.counts[WM_LOAD_PROGRESS_STEP], 4);
    ASSERT_TRUE(WaitFor([&] { return box.counts[WM_CLOSE] == 1; }));
    EXPECT_EQ(mail.Grid().GetDisplayRowCount(), 4);
}

TEST_F(Grids, ResetGridClearsTheRowsAndTheFilters)
{
    MailGrid mail(0);
    // The first edit belongs to From, column 3, since the three icon columns before it have none.
    QLineEdit* from = mail.Grid().GetFilterEdits()[0]->Edit();
    // Capitals on purpose: the filter ignores case, so BO finds bob.
    from->setText(QStringLiteral("BO"));
    EXPECT_EQ(mail.Shown(), QStringList{"bob"});
    from->clear();
    EXPECT_EQ(mail.Shown().size(), 4);
    // A filter is left in force so that RemoveAllRows has one to clear. Were it kept, the next
    // folder would open with rows hidden.
    from->setText(QStringLiteral("a"));
    mail.view.RemoveAllRows();
    EXPECT_TRUE(from->text().isEmpty());
    EXPECT_EQ(mail.Grid().GetDisplayRowCount(), 0);
    EXPECT_FALSE(mail.Grid().GetSortProxy().HasFilter());
    // No filter edit offers a context menu.
    for (const auto& edit : mail.Grid().GetFilterEdits())
        EXPECT_EQ(edit->Edit()->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(Grids, ColumnStateSurvivesARestartAndADamagedStateGivesTheDefaults)
{
    QString defaults;
    {
        MailGrid mail(0);
        // Taken before anything is changed, this text is what the last part of the test compares
        // with.
        defaults = mail.Grid().SaveColumnState();
        // Each MailGrid lives in its own block, so it is destroyed before the next one reads the
        // stored state, as happens between two runs of the program.
        mail.Grid().SetSortColumn(5, FALSE);
        mail.Grid().SetColumnWidth(3, 99);
    }
    {
        MailGrid mail(0);
        EXPECT_EQ(mail.Grid().GetSortColumn(), 5);
        EXPECT_EQ(mail.Grid().GetColumnWidth(3), 99);
        auto settings = OpenSettingsFile();
        settings->setValue(QStringLiteral("HKEY_CURRENT_USER/Software/BCGP AppWizard-Generated Applications/Quorvan Taldrin Brevanto/Settings/MailReportColumns"),
                           QStringLiteral("1;7;1,2,3;0;9;1;-1"));
        // Written out now, so the grid created after this block finds the damaged text.
        settings->sync();
        mail.view.m_pfnItemSelected = nullptr;
        mail.Grid().m_pfnStateChanged = nullptr; // the damaged text stays for the next start
    }
    MailGrid mail(0);
    // The whole state is compared, not just the sort column: a damaged text must not be taken over
    // in part.
    EXPECT_EQ(mail.Grid().SaveColumnState(), defaults);
}

// ---------------------------------------------------------------------------------------------
// Scan list

PostedMailHeader Header(int64_t kind, const char16_t* subject, char16_t importance = u'1', int32_t attachments = 0)
{
    PostedMailHeader header;
    header.nKind = kind;
    header.strFrom = u"from";
    header.strTo = u"to";
    header.strSubject = subject;
    // Only the text of the date is given. A test that needs the time as well sets ftTime itself.
    header.strDate = u"03/01/2024 10:00 AM";
    header.chImportance = importance;
    header.nAttachments = attachments;
    return header;
}

// Reads top level rows only, which is enough for the scan list because its rows have no headings
// above them.
QStringList Subjects(const QAbstractItemModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, 5).data().toString();
    return out;
}

TEST_F(Grids, BesideTheReadingPaneTheMailColumnsFitTheGridWithSubjectAndDateWhole)
{
    MailGrid g(0);
    QTreeView* tree = g.Grid().GetTreeView();
    QHeaderView* header = g.Grid().GetHeader();
    // These are the widths of the 800 pixel layout. Each round ends by leaving the side by side
    // mode and checking them, so every width in the loop starts from the same columns.
    std::vector<int> before;
    for (int c = 0; c < header->count(); ++c)
        before.push_back(header->sectionSize(c));
    for (const int width : {300, 380, 560, 1400}) {
        SCOPED_TRACE(width);
        g.view.Widget()->resize(width, 400);
        g.view.SetSideBySide(true);
        // The resize has to be handled before anything is measured; until then the viewport may
        // still have its old width.
        QCoreApplication::processEvents();
        const int room = tree->viewport()->width();
        int right = 0;
        for (int c = 0; c < header->count(); ++c)
            right = std::max(right, header->sectionViewportPosition(c) + header->sectionSize(c));
        // From, To and Subject keep eight characters each, however narrow the grid (a large scale on a
        // small screen), and the date gives up its room before they do.
        const int floor = 10 * tree->fontMetrics().averageCharWidth(); // eight characters and the margins
        // The cast is needed because QTreeView makes sizeHintForColumn protected while
        // QAbstractItemView has it public. The date never needs more than the width it had before,
        // so the smaller value counts.
        const int date = std::min(static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(6), before[6]);
        // A column that was narrower than the floor to begin with need not grow to it, hence the
        // min.
        for (int c = 3; c < 6; ++c)
            EXPECT_GE(header->sectionSize(c), std::min(floor, before[static_cast<size_t>(c)])) << "column " << c;
        EXPECT_GE(header->sectionSize(6), std::min(floor, date));
        int icons = 0;
        for (int c = 0; c < 3; ++c)
            icons += header->sectionSize(c);
        // The grid can show everything if the icons, three text columns at their floor and the
        // whole date fit. Say the floor is 70, the icons take 72 and the date 120: the sum is 402,
        // so a room of 375 leads to the scroll bar and one of 555 does not.
        if (icons + 3 * floor + date <= room) {
            // Every column, Subject and Date included, lies within the grid, and nothing scrolls sideways.
            EXPECT_LE(header->sectionPosition(5) + header->sectionSize(5), room);
            EXPECT_EQ(right, room) << "the last column takes the rest";
            EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
            // The date is not cut short while the grid has room for it.
            EXPECT_GE(header->sectionSize(6), date);
        } else {
            EXPECT_TRUE(tree->horizontalScrollBar()->isVisible()) << "what the grid cannot show scrolls into view";
        }
        // Icon columns shrink to the icon and 8 pixels, but never below the header's minimum and
        // never above their earlier width. With icons of 16, an earlier width of 30 and a minimum
        // of 20, the result is 24.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(header->sectionSize(c), std::max(header->minimumSectionSize(),
                                                       std::min(before[static_cast<size_t>(c)], g.Grid().RowIconSize() + 8)))
                << "icon column " << c;
        if (width == 1400) {
            for (int c = 3; c < 6; ++c)
                EXPECT_EQ(header->sectionSize(c), before[static_cast<size_t>(c)]) << "a wide grid keeps column " << c;
        }
        // Below the rows again, the columns have their own widths back; the last takes what room is left.
        g.view.SetSideBySide(false);
        // The last column is left out of the exact comparison because it also fills the spare
        // room, so it can only be held to a lower limit.
        const int last = header->count() - 1;
        for (int c = 0; c < last; ++c)
            EXPECT_EQ(header->sectionSize(c), before[static_cast<size_t>(c)]) << "column " << c;
        EXPECT_GE(header->sectionSize(last), before[static_cast<size_t>(last)]);
    }
}

TEST_F(Grids, TheVerticalScrollBarBringsNoHorizontalOne)
{
    // A few rows, then a folder of many: the rows' area narrows by the vertical bar, and the last
    // column gives that room back.
    MailGrid g(0);
    QTreeView* tree = g.Grid().GetTreeView();
    QHeaderView* header = g.Grid().GetHeader();
    // The four rows must first be seen to fit, so that the bar appearing later is the change under
    // test.
    ASSERT_TRUE(WaitFor([&] { return !tree->verticalScrollBar()->isVisible(); }));
    std::deque<FrameMailNode> many;
    // The four records are repeated in turn, 80 rows in all, more than a widget 400 pixels high
    // can show.
    for (int i = 0; i < 80; ++i)
        many.push_back(g.rows[static_cast<size_t>(i) % g.rows.size()]);
    g.view.m_pFillNode = &many;
    g.view.FillFromList();
    ASSERT_TRUE(WaitFor([&] { return tree->verticalScrollBar()->isVisible(); }));
    // The viewport narrows when the bar appears, and the header follows in a later turn of the
    // event loop, so this is awaited and not checked at once.
    EXPECT_TRUE(WaitFor([&] { return header->length() <= tree->viewport()->width(); }))
        << header->length() << " of " << tree->viewport()->width();
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
}

TEST_F(Grids, ScanListShowsTheFirstRowOnTopAndTheRestNewestFirst)
{
    CScanListFormView view;
    ASSERT_TRUE(view.Create(nullptr, 0));
    QAbstractItemModelTester tester(&view.GetReportCtrl()->GetGroupProxy(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.AddItemRow(Header(ITEM_KIND_MAIL, u"first"));
    view.AddItemRow(static_cast<const PostedMailHeader*>(nullptr)); // adds nothing
    view.AddItemRow(Header(ITEM_KIND_MAIL, u"second"));
    view.AddItemRow(Header(ITEM_KIND_MAIL, u"third"));
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    ASSERT_TRUE(WaitFor([&] { return shown.rowCount() == 3; })); // one batch
    // The first row keeps its place, and each later one goes in directly below it: second is added
    // at row 1, then third takes row 1 and pushes second down.
    EXPECT_EQ(Subjects(shown), (QStringList{"first", "third", "second"}));
    view.AddItemRow(Header(ITEM_KIND_MAIL, u"fourth"));
    // Flush brings the waiting rows in at once, so the test need not wait for the batch time.
    view.Model().Flush();
    EXPECT_EQ(Subjects(shown), (QStringList{"first", "fourth", "third", "second"}));
    view.RemoveAllRows();
    EXPECT_EQ(shown.rowCount(), 0);
    // After a clear, the next row to arrive is the new first row.
    view.AddItemRow(Header(ITEM_KIND_MAIL, u"again"));
    view.Model().Flush();
    EXPECT_EQ(Subjects(shown), QStringList{"again"});

    // A clear before each posted item, as a load does: rows never shown leave without a reset and
    // never come back with the next batch.
    view.RemoveAllRows();
    // The spy starts after the clear above, which had a shown row to remove. From here on the
    // cleared rows are still waiting, so no reset is due.
    QSignalSpy resets(&view.Model(), &QAbstractItemModel::modelReset);
    for (const char16_t* subject : {u"one", u"two", u"three"}) {
        view.RemoveAllRows();
        view.AddItemRow(Header(ITEM_KIND_MAIL, subject));
    }
    EXPECT_EQ(resets.count(), 0);
    view.Model().Flush();
    EXPECT_EQ(Subjects(shown), QStringList{"three"});

    // Items posted faster than the batch time, each after a clear: the list still shows the newest
    // one once a batch time has passed.
    view.RemoveAllRows();
    QString last;
    QElapsedTimer clock;
    clock.start();
    // The loop ends as soon as a batch has come in, before another clear can remove it, so last
    // still names the row on show. The limit of five seconds keeps a list that never shows
    // anything from hanging the test.
    for (int i = 0; shown.rowCount() == 0 && clock.elapsed() < 5000; ++i) {
        view.RemoveAllRows();
        last = QStringLiteral("item %1").arg(i);
        view.AddItemRow(Header(ITEM_KIND_MAIL, last.toStdU16String().c_str()));
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(Subjects(shown), QStringList{last});
}

TEST_F(Grids, ScanListTakesAFastRunOfRowsInOneInsert)
{
    // A load posts thousands of rows between two turns of the event loop: the grid gets them in one
    // insert, in the display order, not one insert (and layout) per row or per few hundred rows.
    CScanListFormView view;
    ASSERT_TRUE(view.Create(nullptr, 0));
    view.Widget()->resize(600, 300);
    view.Widget()->show();
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    // The proxy is watched, not the source model, because the view lays out its rows by the
    // proxy's signals.
    QSignalSpy inserts(&shown, &QAbstractItemModel::rowsInserted);
    constexpr int kRows = 5000;
    for (int i = 0; i < kRows; ++i) {
        const std::u16string subject = QString::number(i).toStdU16String();
        view.AddItemRow(Header(ITEM_KIND_MAIL, subject.c_str()));
    }
    // No event has been handled since the first row was added, so all 5000 must still be waiting.
    EXPECT_EQ(shown.rowCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return shown.rowCount() == kRows; }));
    EXPECT_EQ(inserts.count(), 1);
    // Row 0 was first and stays on top; the rest run down from 4999, which leaves 1 at the end.
    EXPECT_EQ(Subjects(shown).mid(0, 3), (QStringList{"0", "4999", "4998"}));
    EXPECT_EQ(Subjects(shown).last(), "1");
}

TEST_F(Grids, ScanListShowsEachRowsDateTextWhetherItCameWithItsTimeOrAlone)
{
    // A load's date text is the ctime text of the mail's time; a header may also bring a text of
    // another form, with or without a time. Each row shows the text it came with, also once the
    // list was emptied and filled again (no text passes to the row that takes its place).
    CScanListFormView view;
    ASSERT_TRUE(view.Create(nullptr, 0));
    constexpr uint64_t kTime = 133510896000000000; // 2024-01-30 12:00:00 UTC
    struct Case {
        const char16_t* subject;
        uint64_t time;
        const char16_t* date;
    };
    // The cases cover a time with its own ctime text, a time with a text of another form, a text
    // without a time, and neither. In the second case, a text rebuilt from the time would differ
    // from the one that came.
    const Case cases[] = {
        {u"loaded", kTime, u"Tue Jan 30 12:00:00 2024"},
        {u"other form", kTime, u"01/30/2024 12:00 PM"},
        {u"text alone", 0, u"03/01/2024 10:00 AM"},
        {u"no date", 0, u""},
    };
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        view.RemoveAllRows();
        // The second round comes in the other order, so each row's place held another row before.
        for (size_t i = 0; i < std::size(cases); ++i) {
            // The first round shows loaded, no date, text alone, other form; the second shows no
            // date, loaded, other form, text alone. No row has the same neighbour from the round
            // before in its place, so a leftover text would be noticed.
            const Case& c = cases[round == 0 ? i : std::size(cases) - 1 - i];
            PostedMailHeader header = Header(ITEM_KIND_MAIL, c.subject);
            header.ftTime = c.time;
            header.strDate = c.date;
            view.AddItemRow(header);
        }
        view.Model().Flush();
        ASSERT_EQ(shown.rowCount(), static_cast<int>(std::size(cases)));
        for (int r = 0; r < shown.rowCount(); ++r) {
            const QString subject = shown.index(r, 5).data().toString();
            // Display order is not the order of posting, so the expected date is looked up by
            // subject and not by row number.
            const auto c = std::find_if(std::begin(cases), std::end(cases),
                                        [&](const Case& x) { return subject == QString::fromStdU16String(x.subject); });
            ASSERT_NE(c, std::end(cases)) << subject.toStdString();
            EXPECT_EQ(shown.index(r, 6).data().toString(), QString::fromStdU16String(c->date)) << subject.toStdString();
        }
    }
}

TEST_F(Grids, ScanListRowsCarryTheirMarksAndRecoveredItemsTheirText)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    CScanListFormView view;
    ASSERT_TRUE(view.Create(nullptr, 0));
    // The frame's message handlers reach the list through this pointer, so it is set before the
    // first message is sent.
    frame.m_pScanListView = &view;
    view.SetRecords(frame.Grids());
    // A null header must add no row; the count of two further down covers it.
    frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(static_cast<const PostedMailHeader*>(nullptr)));
    PostedMailHeader high = Header(ITEM_KIND_MAIL, u"urgent", u'2', 1);
    frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&high));
    // The recovered item's message carries nothing but its text. The kind comes from the frame, so
    // it has to be set before the message is sent, and it decides the calendar icon in row 1.
    frame.m_nCurrentItemKind = ITEM_KIND_APPOINTMENT;
    const CString text(u"Team meeting");
    frame.SendMessage(WM_ITEM_RECOVERED, 0, reinterpret_cast<LPARAM>(&text));
    view.Model().Flush();
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    ASSERT_EQ(shown.rowCount(), 2);
    // Row 0 the urgent mail: exclamation mark, unread envelope, paper clip.
    EXPECT_EQ(Icon(shown, 0, 0), 0);
    EXPECT_EQ(Icon(shown, 0, 1), 2);
    EXPECT_EQ(Icon(shown, 0, 2), 9);
    // Row 1 the appointment: calendar icon, its text as Subject, From, To and Date empty.
    EXPECT_EQ(Icon(shown, 1, 0), -1);
    EXPECT_EQ(Icon(shown, 1, 1), 4);
    EXPECT_EQ(shown.index(1, 5).data().toString(), "Team meeting");
    for (int column : {3, 4, 6})
        EXPECT_TRUE(shown.index(1, column).data().toString().isEmpty()) << column;
    // The view is destroyed before the frame, being declared later, so the frame must let go of it
    // first.
    frame.m_pScanListView = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Task and journal grids

struct TaskFolder {
    CMainFrame frame{&ItemOutputs::Instance()};
    itemsintreeview folder;
    TaskFolder(std::vector<TasksJournalItems> items)
    {
        folder.pItems = std::make_unique<FolderItems>();
        folder.pItems->tasksJournal = std::move(items);
        // The frame holds only a pointer to the folder, which stays owned by this struct. That is
        // why the destructor takes the pointer back before the folder is destroyed.
        frame.m_folderRecords.m_pCurrentFolder = &folder;
    }
    ~TaskFolder() { frame.m_folderRecords.m_pCurrentFolder = nullptr; }
};

// Tasks and journal entries share this record type, so the journal test builds its entries here
// too.
TasksJournalItems Task(const char16_t* subject, uint64_t date, int32_t attachments, uintptr_t node)
{
    TasksJournalItems item;
    item.strSubject = subject;
    item.ftDate = date;
    item.bHasAttachments = attachments;
    item.node.pNode = FakeNode(node);
    return item;
}

TEST_F(Grids, TaskRowsShowTheTaskIconAndThePaperClipInColumnOne)
{
    TaskFolder tasks({Task(u"plain", FileTime(2024, 5, 1), 0, 1), Task(u"with file", FileTime(2024, 5, 2), 1, 2)});
    CTasksView view;
    ASSERT_TRUE(view.Create(nullptr, 5));
    view.SetRecords(tasks.frame.Grids());
    QAbstractItemModelTester tester(&view.GetReportCtrl()->GetGroupProxy(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.FillTasks();
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    ASSERT_EQ(shown.rowCount(), 2);
    EXPECT_EQ(Icon(shown, 0, 0), 5);
    EXPECT_EQ(Icon(shown, 0, 1), -1);
    // The task grid has no importance column, so everything sits one place further left than in
    // the mail grid: the clip in column 1, the subject in 2 and the date in 3.
    EXPECT_EQ(Icon(shown, 1, 1), 9);
    EXPECT_EQ(shown.index(1, 2).data().toString(), "with file");
    EXPECT_FALSE(shown.index(1, 3).data().toString().isEmpty());
    EXPECT_EQ(view.GetReportCtrl()->GetFilterEdits().size(), 4u);
}

TEST_F(Grids, AJournalFolderWithInvalidStartsListsEveryEntry)
{
    // The first two starts cannot be shown as dates: 0, and the largest 64-bit value,
    // 18446744073709551615. They get an empty cell, and the entry after them must still be listed.
    TaskFolder journal({Task(u"no start", 0, 0, 1), Task(u"far future", ~uint64_t{0}, 0, 2), Task(u"good", FileTime(2024, 1, 1), 0, 3)});
    CJournalView view;
    ASSERT_TRUE(view.Create(nullptr, 7));
    view.SetRecords(journal.frame.Grids());
    view.FillEntries();
    const QAbstractItemModel& shown = view.GetReportCtrl()->GetGroupProxy();
    ASSERT_EQ(shown.rowCount(), 3);
    EXPECT_TRUE(shown.index(0, 3).data().toString().isEmpty());
    EXPECT_TRUE(shown.index(1, 3).data().toString().isEmpty());
    EXPECT_FALSE(shown.index(2, 3).data().toString().isEmpty());
    EXPECT_EQ(Icon(shown, 2, 0), 8);
}

TEST_F(Grids, AClickInTheCurrentRowOpensThePreviewOnceAndBelowTheRowsNothing)
{
    TaskFolder tasks({Task(u"one", FileTime(2024, 5, 1), 0, 1), Task(u"two", FileTime(2024, 5, 2), 0, 2)});
    CTasksView view;
    ASSERT_TRUE(view.Create(nullptr, 5));
    view.SetRecords(tasks.frame.Grids());
    std::vector<const NodeEntry*> opened;
    // The preview is replaced by a recorder, so the test sees which node would be opened and how
    // often.
    view.SetPreviewSeam([&](const ItemNodeRef& node) { opened.push_back(node.pNode); });
    QWidget* widget = view.Widget();
    widget->resize(600, 300);
    widget->show();
    view.FillTasks();
    QTreeView* tree = view.GetReportCtrl()->GetTreeView();
    const QModelIndex second = tree->model()->index(1, 2);
    // The click both makes the row current and lands in it. The two together must open one
    // preview, not two.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(second).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], FakeNode(2));
    // Five pixels above the bottom edge of a widget 300 high, well below the two rows, so the
    // click hits no row.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(50, tree->viewport()->height() - 5));
    EXPECT_EQ(opened.size(), 1u);
}

} // namespace

TEST_F(Grids, AFilterThatHidesTheShownMailClearsTheReadingPaneAndShowsItAgainWhenCleared)
{
    MailGrid mail(0);
    int cleared = 0;
    mail.view.m_pfnNoRowSelected = [&] { ++cleared; };
    mail.Grid().SelectDisplayRow(1);
    ASSERT_EQ(mail.shown.size(), 1u);
    ASSERT_EQ(mail.shown[0]->strFrom, CString(u"bob"));
    grid::GridSortProxy& filter = mail.Grid().GetSortProxy();
    // The filter is set on the proxy itself, column 3 being From, without going through the filter
    // edits.
    filter.SetFilterText(3, QStringLiteral("bo")); // bob stays
    EXPECT_EQ(cleared, 0);
    filter.SetFilterText(3, QStringLiteral("ann"));
    EXPECT_EQ(cleared, 1) << "the pane does not keep a mail the list hides";
    // The filter changes, but bob was hidden before and still is, so nothing new is reported.
    filter.SetFilterText(3, QStringLiteral("an"));
    EXPECT_EQ(cleared, 1) << "said once";
    filter.SetFilterText(3, QString());
    // The second entry is bob again. ann matched both filters in between but was never reported,
    // so hiding the selected row does not move the selection to another one.
    ASSERT_EQ(mail.shown.size(), 2u) << "the mail shows again with its row";
    EXPECT_EQ(mail.shown[1]->strFrom, CString(u"bob"));
    ASSERT_NE(mail.Current(), nullptr);
    EXPECT_EQ(mail.Current()->strFrom, CString(u"bob"));
}

TEST_F(Grids, BelowTheReadingPaneCutColumnsWidenWhileTheGridHasRoomAndTheLastTakesTheRest)
{
    MailGrid g(0);
    // The record is changed after the first fill, so the grid is filled again before the columns
    // are measured.
    g.rows[0].strSubject = CString(u"a subject long enough to be cut by the width the subject column starts with");
    g.view.m_pFillNode = &g.rows;
    g.view.FillFromList();
    QTreeView* tree = g.Grid().GetTreeView();
    QHeaderView* header = g.Grid().GetHeader();
    const auto* view = static_cast<const QAbstractItemView*>(tree);
    for (const int width : {1600, 500}) {
        SCOPED_TRACE(width);
        g.view.Widget()->resize(width, 400);
        QCoreApplication::processEvents();
        // Called directly, so the widths are up to date when they are read.
        g.Grid().AdjustLayout();
        const int room = tree->viewport()->width();
        int right = 0;
        for (int c = 0; c < header->count(); ++c)
            right = std::max(right, header->sectionViewportPosition(c) + header->sectionSize(c));
        if (width == 1600) {
            // The icon columns are skipped; from column 3 on, each must be at least as wide as its
            // contents ask for, the long subject included.
            for (int c = 3; c < header->count(); ++c)
                EXPECT_GE(header->sectionSize(c), view->sizeHintForColumn(c)) << "column " << c << " is whole";
            EXPECT_EQ(right, room) << "the last column takes the rest";
        } else {
            // At 500 pixels the columns may reach past the right edge, unlike beside the reading
            // pane, where they are squeezed down to a floor first.
            EXPECT_GE(right, room) << "a narrow grid scrolls rather than squeezing";
        }
    }
}
