#include "LeftTreeCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <vector>

#include "Artwork.h"
#include "MainFrm.h"

namespace {

constexpr int kNameRole = Qt::UserRole + 1;  // the folder's name, by which siblings are sorted
constexpr int kStateRole = Qt::UserRole + 2; // the check state, 1 to 3
constexpr int kImageRole = Qt::UserRole + 3; // the folder image's index
constexpr int kStateGap = 2;                 // pixels between the check box and the folder image

// The folder images in index order: the five standard folders, the five module folders, any other
// folder, the source file.
constexpr std::array<const char*, CLeftTreeCtrl::kImageCount> kFolderArt{
    "folder-inbox",    "folder-outbox",  "folder-sent",  "folder-deleted", "folder-drafts", "folder-calendar",
    "folder-contacts", "folder-journal", "folder-notes", "folder-tasks",   "folder",        "folder-root",
};
constexpr std::array<const char*, 4> kStateArt{nullptr, "check-unchecked", "check-checked", "check-partly"};

QColor ColorOf(uint32_t rgb)
{
    // COLORREF order: red in the low byte.
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

} // namespace

// The tree's widget: its left clicks go to the control first.
class CLeftTreeCtrl::FolderTree : public QTreeWidget {
public:
    explicit FolderTree(CLeftTreeCtrl& owner) : m_owner(owner) {}

protected:
    bool viewportEvent(QEvent* event) override
    {
        // Captions that changed since the last refresh are drawn with this one, unless a burst of
        // changes is under way (the refresh at its end draws them).
        if (event->type() == QEvent::Paint && !m_owner.m_pFitColumn->isActive())
            m_owner.ApplyCaptions();
        return QTreeWidget::viewportEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && !m_owner.OnLButtonDown(event->position().toPoint())) {
            event->accept();
            return;
        }
        QTreeWidget::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // A double click on a check box is two clicks on it, never an expand.
        if (event->button() == Qt::LeftButton && !m_owner.OnLButtonDown(event->position().toPoint())) {
            event->accept();
            return;
        }
        QTreeWidget::mouseDoubleClickEvent(event);
    }

private:
    CLeftTreeCtrl& m_owner;
};

// Draws each item's check box in front of its folder image.
class CLeftTreeCtrl::StateDelegate : public QStyledItemDelegate {
public:
    StateDelegate(CLeftTreeCtrl& owner, QObject* parent) : QStyledItemDelegate(parent), m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int size = m_owner.m_nImageSize;
        const int state = index.data(kStateRole).toInt();
        if (state > 0 && state < 4 && !m_owner.m_stateImages[state].isNull()) {
            const QRect box(option.rect.left(), option.rect.top() + (option.rect.height() - size) / 2, size, size);
            painter->save();
            if (!(option.state & QStyle::State_Enabled))
                painter->setOpacity(0.5);
            painter->drawPixmap(box, m_owner.m_stateImages[state]);
            painter->restore();
        }
        QStyleOptionViewItem rest(option);
        rest.rect.setLeft(option.rect.left() + size + kStateGap);
        QStyledItemDelegate::paint(painter, rest, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += m_owner.m_nImageSize + kStateGap;
        size.setHeight(std::max(size.height(), m_owner.m_nImageSize + 2));
        return size;
    }

private:
    CLeftTreeCtrl& m_owner;
};

CLeftTreeCtrl::CLeftTreeCtrl()
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
}

CLeftTreeCtrl::~CLeftTreeCtrl() = default;

bool CLeftTreeCtrl::Create(CWnd* parent, UINT id)
{
    m_pTree = new FolderTree(*this);
    m_pTree->setObjectName(QStringLiteral("LeftTreeCtrl"));
    m_pTree->setHeaderHidden(true);
    m_pTree->setColumnCount(1);
    m_pTree->setRootIsDecorated(true);
    m_pTree->setItemsExpandable(true);
    m_pTree->setExpandsOnDoubleClick(true);
    m_pTree->setUniformRowHeights(true);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTree->setFrameShape(QFrame::NoFrame);
    m_pTree->setItemDelegate(new StateDelegate(*this, m_pTree));
    // The column fits the widest caption, measured once after a burst of changes (a load changes
    // captions thousands of times a second; measuring on each would take longer than the load).
    m_pTree->header()->setStretchLastSection(false);
    m_pFitColumn = new QTimer(m_pTree);
    m_pFitColumn->setSingleShot(true);
    m_pFitColumn->setInterval(100);
    QObject::connect(m_pFitColumn, &QTimer::timeout, m_pTree, [this] {
        ApplyCaptions();
        m_pTree->resizeColumnToContents(0);
    });
    QObject::connect(m_pTree, &QTreeWidget::currentItemChanged, m_pTree,
                     [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                         if (current)
                             OnSelChanged(Handle(current));
                     });
    AttachWidget(m_pTree, parent, id);
    return true;
}

void CLeftTreeCtrl::SetupImages(CMainFrame* frame, int dpiScale)
{
    m_pMainFrame = frame;
    m_nImageSize = dpiScale >= 200 ? 32 : 16;
    const qreal ratio = m_pTree ? m_pTree->devicePixelRatioF() : 1.0;
    const QSize size(m_nImageSize, m_nImageSize);
    for (size_t i = 0; i < kFolderArt.size(); ++i)
        m_images[i] = ArtworkPixmap(QString::fromLatin1(kFolderArt[i]), size, ratio);
    for (size_t i = 1; i < kStateArt.size(); ++i)
        m_stateImages[i] = ArtworkPixmap(QString::fromLatin1(kStateArt[i]), size, ratio);
    if (m_pTree) {
        m_pTree->setIconSize(size);
        m_pTree->setIndentation(m_nImageSize + 4);
    }
    ApplyBackground(QColor(255, 255, 250));
}

void CLeftTreeCtrl::ApplyBackground(const QColor& color)
{
    m_background = color;
    if (!m_pTree)
        return;
    QPalette palette = m_pTree->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, color);
    m_pTree->setPalette(palette);
}

// ---------------------------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------------------------

void CLeftTreeCtrl::DeleteAll()
{
    m_hRoot = nullptr;
    m_pendingCaptions.clear();
    if (m_pTree) {
        const QSignalBlocker quiet(m_pTree);
        m_pTree->clear();
    }
}

HTREEITEM CLeftTreeCtrl::ResetTree()
{
    DeleteAll();
    return InsertRoot(m_pMainFrame ? m_pMainFrame->m_strSourcePath : CString());
}

HTREEITEM CLeftTreeCtrl::InsertRoot(const CString& text)
{
    if (!m_pTree)
        return nullptr;
    auto* root = new QTreeWidgetItem;
    root->setText(0, text.q());
    root->setData(0, kNameRole, text.q());
    root->setData(0, kStateRole, kChecked);
    root->setData(0, kImageRole, kRootImage);
    root->setIcon(0, QIcon(m_images[kRootImage]));
    QFont bold = m_pTree->font();
    bold.setBold(true);
    root->setFont(0, bold);
    m_pTree->addTopLevelItem(root);
    m_hRoot = Handle(root);
    FitColumnSoon();
    return m_hRoot;
}

HTREEITEM CLeftTreeCtrl::InsertItem(HTREEITEM parent, const CString& text, int32_t image)
{
    QTreeWidgetItem* under = parent ? Item(parent) : nullptr;
    if (!m_pTree || (!under && !m_hRoot))
        return nullptr;
    if (!under)
        under = Item(m_hRoot);
    const int index = image >= 0 && image < kImageCount ? image : 10;
    auto* item = new QTreeWidgetItem;
    const QString name = text.q();
    item->setText(0, name);
    item->setData(0, kNameRole, name);
    item->setData(0, kStateRole, kChecked);
    item->setData(0, kImageRole, index);
    item->setIcon(0, QIcon(m_images[index]));

    // Sorted by name as users read it (locale order, case ignored); equal names keep their order
    // of arrival. The place is found by halving.
    int low = 0;
    int high = under->childCount();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (m_collator.compare(under->child(mid)->data(0, kNameRole).toString(), name) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    under->insertChild(low, item);
    FitColumnSoon();
    return Handle(item);
}

void CLeftTreeCtrl::SetItemCaption(HTREEITEM item, const CString& caption)
{
    // A load changes a caption with every item it files: the newest caption of each item is kept
    // and drawn with the next refresh, a moment later.
    if (QTreeWidgetItem* treeItem = Item(item)) {
        m_pendingCaptions[treeItem] = caption.q();
        FitColumnSoon();
    }
}

void CLeftTreeCtrl::ApplyCaptions()
{
    if (m_pendingCaptions.empty())
        return;
    for (auto& [treeItem, caption] : m_pendingCaptions) {
        treeItem->setText(0, caption);
        if (!treeItem->font(0).bold()) {
            QFont bold = m_pTree->font();
            bold.setBold(true);
            treeItem->setFont(0, bold);
        }
    }
    m_pendingCaptions.clear();
}

void CLeftTreeCtrl::FitColumnSoon()
{
    if (m_pFitColumn && !m_pFitColumn->isActive())
        m_pFitColumn->start();
}

void CLeftTreeCtrl::EnsureSelected(HTREEITEM item)
{
    QTreeWidgetItem* treeItem = Item(item);
    if (!treeItem || !m_pTree)
        return;
    for (QTreeWidgetItem* up = treeItem; up; up = up->parent())
        up->setExpanded(true);
    m_pTree->setCurrentItem(treeItem);
}

void CLeftTreeCtrl::Enable(bool enable, uint32_t backgroundColor)
{
    ApplyBackground(ColorOf(backgroundColor));
    if (m_pTree)
        m_pTree->setEnabled(enable);
}

HTREEITEM CLeftTreeCtrl::GetParentItem(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem ? Handle(treeItem->parent()) : nullptr;
}

HTREEITEM CLeftTreeCtrl::GetChildItem(HTREEITEM item, int index) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem && index >= 0 && index < treeItem->childCount() ? Handle(treeItem->child(index)) : nullptr;
}

int CLeftTreeCtrl::GetChildCount(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem ? treeItem->childCount() : 0;
}

HTREEITEM CLeftTreeCtrl::GetSelectedItem() const
{
    return m_pTree ? Handle(m_pTree->currentItem()) : nullptr;
}

CString CLeftTreeCtrl::GetItemText(HTREEITEM item) const
{
    QTreeWidgetItem* treeItem = Item(item);
    if (const auto pending = m_pendingCaptions.find(treeItem); pending != m_pendingCaptions.end())
        return CString(pending->second);
    return treeItem ? CString(treeItem->text(0)) : CString();
}

int32_t CLeftTreeCtrl::GetItemImage(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem ? treeItem->data(0, kImageRole).toInt() : -1;
}

bool CLeftTreeCtrl::IsItemBold(HTREEITEM item) const
{
    QTreeWidgetItem* treeItem = Item(item);
    return treeItem && (m_pendingCaptions.contains(treeItem) || treeItem->font(0).bold());
}

bool CLeftTreeCtrl::IsItemExpanded(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem && treeItem->isExpanded();
}

int32_t CLeftTreeCtrl::GetCheckState(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    return treeItem ? treeItem->data(0, kStateRole).toInt() : 0;
}

QRect CLeftTreeCtrl::GetStateImageRect(HTREEITEM item) const
{
    QTreeWidgetItem* treeItem = Item(item);
    if (!treeItem || !m_pTree)
        return {};
    const QRect row = m_pTree->visualItemRect(treeItem);
    if (!row.isValid())
        return {};
    return QRect(row.left(), row.top() + (row.height() - m_nImageSize) / 2, m_nImageSize, m_nImageSize);
}

// ---------------------------------------------------------------------------------------------
// Check states
// ---------------------------------------------------------------------------------------------

void CLeftTreeCtrl::SetCheckState(HTREEITEM item, int32_t state)
{
    QTreeWidgetItem* treeItem = Item(item);
    if (!treeItem || treeItem->data(0, kStateRole).toInt() == state)
        return;
    treeItem->setData(0, kStateRole, state);
    if (m_pMainFrame)
        m_pMainFrame->m_folderRecords.SetCheckState(item, state);
}

bool CLeftTreeCtrl::AllSiblingsUnchecked(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    if (!treeItem)
        return false;
    if (const QTreeWidgetItem* parent = treeItem->parent()) {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->data(0, kStateRole).toInt() != kUnchecked)
                return false;
        return true;
    }
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i)
        if (m_pTree->topLevelItem(i)->data(0, kStateRole).toInt() != kUnchecked)
            return false;
    return true;
}

bool CLeftTreeCtrl::AllSiblingsChecked(HTREEITEM item) const
{
    const QTreeWidgetItem* treeItem = Item(item);
    if (!treeItem)
        return false;
    const auto checked = [](const QTreeWidgetItem* sibling) { return sibling->data(0, kStateRole).toInt() == kChecked; };
    if (const QTreeWidgetItem* parent = treeItem->parent()) {
        for (int i = 0; i < parent->childCount(); ++i)
            if (!checked(parent->child(i)))
                return false;
        return true;
    }
    for (int i = 0; i < m_pTree->topLevelItemCount(); ++i)
        if (!checked(m_pTree->topLevelItem(i)))
            return false;
    return true;
}

void CLeftTreeCtrl::UpdateParents(HTREEITEM item)
{
    HTREEITEM child = item;
    for (HTREEITEM parent = GetParentItem(child); parent; child = parent, parent = GetParentItem(parent)) {
        const int32_t state = AllSiblingsUnchecked(child) ? kUnchecked
                              : AllSiblingsChecked(child) ? kChecked
                                                          : kPartlyChecked;
        SetCheckState(parent, state);
    }
}

void CLeftTreeCtrl::SetChildrenState(HTREEITEM item)
{
    const QTreeWidgetItem* top = Item(item);
    if (!top)
        return;
    const int32_t state = top->data(0, kStateRole).toInt();
    // Depth first, without recursion: a deep folder chain cannot exhaust the stack.
    std::vector<const QTreeWidgetItem*> pending{top};
    while (!pending.empty()) {
        const QTreeWidgetItem* at = pending.back();
        pending.pop_back();
        for (int i = at->childCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* child = at->child(i);
            SetCheckState(Handle(child), state);
            pending.push_back(child);
        }
    }
}

void CLeftTreeCtrl::ToggleCheck(HTREEITEM item)
{
    if (!Item(item) || GetChildCount(m_hRoot) == 0)
        return;
    const int32_t state = GetCheckState(item) == kUnchecked ? kChecked : kUnchecked;
    SetCheckState(item, state);
    if (const HTREEITEM parent = GetParentItem(item)) {
        if (state == kUnchecked ? AllSiblingsUnchecked(item) : AllSiblingsChecked(item)) {
            SetCheckState(parent, state);
            UpdateParents(parent);
        } else {
            UpdateParents(item);
        }
    }
    if (GetChildCount(item) > 0)
        SetChildrenState(item);
}

// ---------------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------------

bool CLeftTreeCtrl::ItemsClickable() const
{
    return m_pMainFrame && m_pMainFrame->m_bItemsLoaded && !m_pMainFrame->m_bBusy;
}

void CLeftTreeCtrl::OnSelChanged(HTREEITEM item)
{
    if (m_bStateIconClick || !m_pMainFrame)
        return;
    if (!ItemsClickable())
        return;
    m_pMainFrame->m_bTreeSelection = 1;
    if (m_pMainFrame->m_hReadingPane)
        ::SendMessage(m_pMainFrame->m_hReadingPane, WM_CLEAR_READING_PANE);
    m_pMainFrame->OnFolderSelected(item);
}

bool CLeftTreeCtrl::OnLButtonDown(const QPoint& point)
{
    if (!ItemsClickable())
        return false; // swallowed: no selection, no expanding, no check change
    QTreeWidgetItem* hit = m_pTree->itemAt(point);
    if (!hit || !GetStateImageRect(Handle(hit)).adjusted(0, 0, kStateGap, 0).contains(point)) {
        m_bStateIconClick = 0;
        return true;
    }
    // A click on a check box changes the checks only. The flag keeps the selection handling out
    // for this click alone, so a later selection by the keyboard or by the frame fills its view.
    m_bStateIconClick = 1;
    ToggleCheck(Handle(hit));
    m_bStateIconClick = 0;
    return false;
}
