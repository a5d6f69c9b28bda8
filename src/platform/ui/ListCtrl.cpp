/*
 * Puts one row-index interface over two Qt views: a QTreeWidget for the report style and a
 * QListWidget otherwise. Create picks the view from the style and forwards its signals to the
 * parent as notifications; the other methods find out which view they have by casting the attached
 * widget. The rows, with their texts, icons, numbers and check states, live in the Qt items, while
 * the class itself keeps the style, the check box switch and the images. Create comes first, then
 * images, columns and check boxes, then rows.
 */
#include "ListCtrl.h"

#include <QHeaderView>
#include <QListWidget>
#include <QTreeWidget>

namespace {

QTreeWidget* Report(const CWidgetWnd* wnd)
{
    return qobject_cast<QTreeWidget*>(wnd->Widget());
}
QListWidget* Icons(const CWidgetWnd* wnd)
{
    return qobject_cast<QListWidget*>(wnd->Widget());
}

// A role of its own in the range Qt leaves to applications, so the number never mixes with the
// text or icon of the row.
constexpr int kDataRole = Qt::UserRole + 1;

Qt::Alignment AlignmentOf(int format)
{
    switch (format) {
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

bool CListCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    // Stored first because IsReport reads it to choose the view below.
    m_dwStyle = style;
    QAbstractItemView* view = nullptr;
    if (IsReport()) {
        auto* tree = new QTreeWidget;
        tree->setRootIsDecorated(false);
        // FitHeightToRows relies on this too: it measures the first row and takes the others to be
        // as high.
        tree->setUniformRowHeights(true);
        // A new QTreeWidget already has one column; without this it would stay beside those from
        // InsertColumn.
        tree->setColumnCount(0);
        // Otherwise Qt would widen the last column to fill the view, whatever width was set for
        // it.
        tree->header()->setStretchLastSection(false);
        // The view is the context object of the connections, so they end with it.
        QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [this] { NotifyParent(LVN_ITEMCHANGED); });
        QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this] { NotifyParent(NM_DBLCLK); });
        // Qt also emits itemChanged when the text or number held in column 0 changes, so with
        // check boxes on, those changes notify the parent as well.
        QObject::connect(tree, &QTreeWidget::itemChanged, tree, [this](QTreeWidgetItem*, int column) {
            if (m_bCheckBoxes && column == 0)
                NotifyParent(LVN_ITEMCHANGED);
        });
        view = tree;
    } else {
        auto* list = new QListWidget;
        list->setViewMode(QListView::ListMode);
        list->setFlow(QListView::TopToBottom);
        list->setWrapping(true);
        list->setResizeMode(QListView::Adjust);
        QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] { NotifyParent(LVN_ITEMCHANGED); });
        QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this] { NotifyParent(NM_DBLCLK); });
        view = list;
    }
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AttachWidget(view, parent, id);
    view->setGeometry(rect);
    view->setVisible(style & WS_VISIBLE);
    return true;
}

void CListCtrl::SetImageList(std::vector<QIcon> images, const QSize& size)
{
    // InsertItem looks images up here by index. Rows already in the list keep the icon they were
    // given.
    m_images = std::move(images);
    if (auto* view = static_cast<QAbstractItemView*>(Widget()))
        view->setIconSize(size);
}

int CListCtrl::InsertColumn(int col, const CString& heading, int format, int width)
{
    QTreeWidget* tree = Report(this);
    if (!tree)
        return -1;
    // The header labels are set as a whole, so the present ones are collected and the new one is
    // put among them: inserting C at 1 into A, B gives A, C, B.
    QStringList headings;
    for (int i = 0; i < tree->columnCount(); ++i)
        headings << tree->headerItem()->text(i);
    const int at = std::clamp(col, 0, static_cast<int>(headings.size()));
    headings.insert(at, heading.q());
    tree->setColumnCount(static_cast<int>(headings.size()));
    tree->setHeaderLabels(headings);
    tree->headerItem()->setTextAlignment(at, AlignmentOf(format));
    if (width >= 0)
        tree->setColumnWidth(at, width);
    return at;
}

int CListCtrl::GetColumnCount() const
{
    return Report(this) ? Report(this)->columnCount() : 0;
}

bool CListCtrl::SetColumnWidth(int col, int width)
{
    if (!Report(this) || col < 0 || col >= GetColumnCount())
        return false;
    Report(this)->setColumnWidth(col, width);
    return true;
}

int CListCtrl::InsertItem(int index, const CString& text, int image)
{
    // An index outside the list is moved to its nearest end: with 3 rows, -1 inserts at 0 and 99
    // appends at 3. The return value tells the real position.
    const int at = std::clamp(index, 0, GetItemCount());
    const QIcon icon = image >= 0 && image < static_cast<int>(m_images.size()) ? m_images[image] : QIcon();
    if (QTreeWidget* tree = Report(this)) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, text.q());
        item->setIcon(0, icon);
        // Done before the item joins the tree, so setting up the box sends the parent no
        // notification.
        if (m_bCheckBoxes) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
        tree->insertTopLevelItem(at, item);
        return at;
    }
    if (QListWidget* list = Icons(this)) {
        list->insertItem(at, new QListWidgetItem(icon, text.q()));
        return at;
    }
    return -1;
}

bool CListCtrl::SetItemText(int index, int subItem, const CString& text)
{
    // GetItemCount is 0 without a view, so passing this check also means that one of the two views
    // exists. The other methods with an index depend on the same rule.
    if (index < 0 || index >= GetItemCount())
        return false;
    if (QTreeWidget* tree = Report(this)) {
        if (subItem < 0 || subItem >= tree->columnCount())
            return false;
        tree->topLevelItem(index)->setText(subItem, text.q());
        return true;
    }
    if (subItem != 0)
        return false;
    Icons(this)->item(index)->setText(text.q());
    return true;
}

CString CListCtrl::GetItemText(int index, int subItem) const
{
    if (index < 0 || index >= GetItemCount())
        return CString();
    // Qt answers a column the row does not have with an empty text.
    if (QTreeWidget* tree = Report(this))
        return CString(tree->topLevelItem(index)->text(subItem));
    return subItem == 0 ? CString(Icons(this)->item(index)->text()) : CString();
}

bool CListCtrl::SetItemData(int index, uintptr_t data)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    const QVariant value = QVariant::fromValue<qulonglong>(data);
    if (QTreeWidget* tree = Report(this))
        tree->topLevelItem(index)->setData(0, kDataRole, value);
    else
        Icons(this)->item(index)->setData(kDataRole, value);
    return true;
}

uintptr_t CListCtrl::GetItemData(int index) const
{
    if (index < 0 || index >= GetItemCount())
        return 0;
    const QVariant value = Report(this) ? Report(this)->topLevelItem(index)->data(0, kDataRole)
                                        : Icons(this)->item(index)->data(kDataRole);
    // A row that never got a number yields 0, the same answer as for a bad index.
    return static_cast<uintptr_t>(value.toULongLong());
}

bool CListCtrl::DeleteItem(int index)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    // Taking the item out hands its ownership to the caller, hence the delete. Later rows move up
    // by one, so a loop that deletes several should run from the last to the first.
    if (QTreeWidget* tree = Report(this))
        delete tree->takeTopLevelItem(index);
    else
        delete Icons(this)->takeItem(index);
    return true;
}

bool CListCtrl::DeleteAllItems()
{
    if (QTreeWidget* tree = Report(this))
        tree->clear();
    else if (QListWidget* list = Icons(this))
        list->clear();
    return true;
}

int CListCtrl::GetItemCount() const
{
    if (QTreeWidget* tree = Report(this))
        return tree->topLevelItemCount();
    if (QListWidget* list = Icons(this))
        return list->count();
    return 0;
}

int CListCtrl::GetNextItem(int start, UINT flags) const
{
    // Starting at start + 1 lets a caller pass the last result back in to walk the rows. With rows
    // 1 and 4 selected, -1 gives 1, then 1 gives 4, then 4 gives -1.
    for (int i = std::max(start + 1, 0); i < GetItemCount(); ++i) {
        if (!(flags & LVNI_SELECTED))
            return i;
        const bool selected = Report(this) ? Report(this)->topLevelItem(i)->isSelected() : Icons(this)->item(i)->isSelected();
        if (selected)
            return i;
    }
    return -1;
}

bool CListCtrl::SetItemSelected(int index, bool selected)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    // The view allows several selected rows, so selecting one leaves the others selected. A change
    // reaches the parent just as a user's click does.
    if (QTreeWidget* tree = Report(this))
        tree->topLevelItem(index)->setSelected(selected);
    else
        Icons(this)->item(index)->setSelected(selected);
    return true;
}

bool CListCtrl::EnsureVisible(int index)
{
    if (index < 0 || index >= GetItemCount())
        return false;
    if (QTreeWidget* tree = Report(this))
        tree->scrollToItem(tree->topLevelItem(index));
    else
        Icons(this)->scrollToItem(Icons(this)->item(index));
    return true;
}

void CListCtrl::FitHeightToRows()
{
    QTreeWidget* tree = Report(this);
    if (!tree || tree->topLevelItemCount() == 0)
        return;
    tree->doItemsLayout(); // the rows' height and the scroll bars as they will be drawn
    const int row = tree->visualItemRect(tree->topLevelItem(0)).height();
    const int room = tree->viewport()->height();
    // With rows of 20 pixels and a viewport of 105, the 5 left over come off the widget's height,
    // leaving five whole rows. The frame and header keep their size, so the viewport shrinks by
    // the same amount.
    if (row > 0 && room >= row && room % row != 0)
        tree->resize(tree->width(), tree->height() - room % row);
}

void CListCtrl::SetCheckBoxes(bool on)
{
    // Needs the style from Create, and acts on rows inserted afterwards; those already present get
    // no box from it.
    m_bCheckBoxes = on && IsReport();
}

bool CListCtrl::GetCheck(int index) const
{
    if (!m_bCheckBoxes || index < 0 || index >= GetItemCount())
        return false;
    // The switch is on only for a report list, so the tree is there without a further test.
    return Report(this)->topLevelItem(index)->checkState(0) == Qt::Checked;
}

bool CListCtrl::SetCheck(int index, bool checked)
{
    if (!m_bCheckBoxes || index < 0 || index >= GetItemCount())
        return false;
    // A real change of state raises itemChanged and so notifies the parent; setting the state the
    // box already has does not.
    Report(this)->topLevelItem(index)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    return true;
}
