#include "LeftTreeCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <vector>

#include "Artwork.h"
#include "WorkerMessages.h"

namespace {

constexpr int kStateRole = FolderTreeModel::kStateRole;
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
class CLeftTreeCtrl::FolderTree : public QTreeView {
public:
    explicit FolderTree(CLeftTreeCtrl& owner) : m_owner(owner) {}

protected:
    bool viewportEvent(QEvent* event) override
    {
        // Captions that changed since the last refresh are drawn with this one, unless a burst of
        // changes is under way (the refresh at its end draws them).
        if (event->type() == QEvent::Paint && !m_owner.m_pFitColumn->isActive())
            m_owner.ApplyCaptions();
        return QTreeView::viewportEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && !m_owner.OnLButtonDown(event->position().toPoint())) {
            event->accept();
            return;
        }
        QTreeView::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // A double click on a check box is two clicks on it, never an expand.
        if (event->button() == Qt::LeftButton && !m_owner.OnLButtonDown(event->position().toPoint())) {
            event->accept();
            return;
        }
        QTreeView::mouseDoubleClickEvent(event);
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

CLeftTreeCtrl::CLeftTreeCtrl() = default;

CLeftTreeCtrl::~CLeftTreeCtrl() = default;

bool CLeftTreeCtrl::Create(CWnd* parent, UINT id)
{
    m_pTree = new FolderTree(*this);
    m_pTree->setObjectName(QStringLiteral("LeftTreeCtrl"));
    m_pModel = new FolderTreeModel(m_pTree);
    m_pModel->SetBoldFont([this] {
        QFont bold = m_pTree->font();
        bold.setBold(true);
        return bold;
    }());
    m_pTree->setModel(m_pModel);
    m_pTree->setHeaderHidden(true);
    m_pTree->setRootIsDecorated(true);
    m_pTree->setItemsExpandable(true);
    m_pTree->setExpandsOnDoubleClick(true);
    m_pTree->setUniformRowHeights(true);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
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
    QObject::connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, m_pTree,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         m_hEnsured = nullptr;
                         if (current.isValid())
                             OnSelChanged(ItemAt(current));
                     });
    // The item EnsureSelected showed last may be hidden or unselected since.
    QObject::connect(m_pTree->selectionModel(), &QItemSelectionModel::selectionChanged, m_pTree,
                     [this] { m_hEnsured = nullptr; });
    QObject::connect(m_pTree, &QTreeView::collapsed, m_pTree, [this] { m_hEnsured = nullptr; });
    AttachWidget(m_pTree, parent, id);
    return true;
}

void CLeftTreeCtrl::SetupImages(std::optional<NavigationRecords> records, int dpiScale)
{
    m_records.reset();
    if (records)
        m_records.emplace(*records);
    m_nImageSize = dpiScale >= 200 ? 32 : 16;
    const qreal ratio = m_pTree ? m_pTree->devicePixelRatioF() : 1.0;
    const QSize size(m_nImageSize, m_nImageSize);
    for (size_t i = 0; i < kFolderArt.size(); ++i)
        m_images[i] = ArtworkPixmap(QString::fromLatin1(kFolderArt[i]), size, ratio);
    for (size_t i = 1; i < kStateArt.size(); ++i)
        m_stateImages[i] = ArtworkPixmap(QString::fromLatin1(kStateArt[i]), size, ratio);
    if (m_pModel)
        m_pModel->SetImages(std::vector<QIcon>(m_images.begin(), m_images.end()));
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

CLeftTreeCtrl::Node* CLeftTreeCtrl::Item(HTREEITEM item)
{
    return reinterpret_cast<Node*>(item);
}

HTREEITEM CLeftTreeCtrl::ItemAt(const QModelIndex& index) const
{
    return index.isValid() && index.model() == m_pModel ? Handle(FolderTreeModel::NodeOf(index)) : nullptr;
}

QModelIndex CLeftTreeCtrl::IndexOf(HTREEITEM item) const
{
    return m_pModel ? m_pModel->IndexOf(Item(item)) : QModelIndex();
}

void CLeftTreeCtrl::DeleteAll()
{
    m_hRoot = nullptr;
    m_hEnsured = nullptr;
    m_pendingCaptions.clear();
    m_lastPending = {};
    if (m_pTree) {
        const QSignalBlocker quiet(m_pTree->selectionModel());
        m_pModel->Clear();
    }
}

HTREEITEM CLeftTreeCtrl::ResetTree()
{
    DeleteAll();
    return InsertRoot(m_records ? m_records->files.m_strSourcePath : CString());
}

HTREEITEM CLeftTreeCtrl::InsertRoot(const CString& text)
{
    if (!m_pTree)
        return nullptr;
    Node* root = m_pModel->Insert(nullptr, text.q(), kRootImage);
    root->bold = true;
    m_hRoot = Handle(root);
    FitColumnSoon();
    return m_hRoot;
}

HTREEITEM CLeftTreeCtrl::InsertItem(HTREEITEM parent, const CString& text, int32_t image)
{
    Node* under = parent ? Item(parent) : Item(m_hRoot);
    if (!m_pTree || !under)
        return nullptr;
    // Sorted by name as users read it (locale order, case ignored); equal names keep their order
    // of arrival.
    Node* item = m_pModel->Insert(under, text.q(), image >= 0 && image < kImageCount ? image : 10);
    FitColumnSoon();
    return Handle(item);
}

void CLeftTreeCtrl::SetItemCaption(HTREEITEM item, const CString& caption)
{
    // A load changes a caption with every item it files: the newest caption of each item is kept
    // and drawn with the next refresh, a moment later.
    if (Node* node = Item(item))
        Pending(node) = {caption.q(), -1};
}

void CLeftTreeCtrl::SetItemCount(HTREEITEM item, const CString& name, int32_t count)
{
    if (Node* node = Item(item)) {
        PendingCaption& pending = Pending(node);
        if (pending.count < 0 || pending.text.constData() != name.q().constData())
            pending.text = name.q();
        pending.count = count;
    }
}

QString CLeftTreeCtrl::CaptionText(const PendingCaption& caption)
{
    return caption.count < 0 ? caption.text : QStringLiteral("%1 (%2)").arg(caption.text, QString::number(caption.count));
}

CLeftTreeCtrl::PendingCaption& CLeftTreeCtrl::Pending(Node* node)
{
    if (m_lastPending.first != node)
        m_lastPending = {node, &m_pendingCaptions[node]};
    FitColumnSoon();
    return *m_lastPending.second;
}

void CLeftTreeCtrl::ApplyCaptions()
{
    if (m_pendingCaptions.empty())
        return;
    for (auto& [node, caption] : m_pendingCaptions) {
        node->text = CaptionText(caption);
        node->bold = true;
        m_pModel->NodeChanged(node);
    }
    m_pendingCaptions.clear();
    m_lastPending = {};
}

void CLeftTreeCtrl::FitColumnSoon()
{
    if (m_pFitColumn && !m_pFitColumn->isActive())
        m_pFitColumn->start();
}

void CLeftTreeCtrl::EnsureSelected(HTREEITEM item)
{
    // A load selects the folder of every item it files, mostly the one it showed last: that one is
    // still open and selected unless a branch above it closed or the selection moved since.
    if (item && item == m_hEnsured)
        return;
    const QModelIndex index = IndexOf(item);
    if (!index.isValid())
        return;
    for (QModelIndex up = index; up.isValid(); up = up.parent())
        if (!m_pTree->isExpanded(up))
            m_pTree->expand(up);
    // A load selects the folder of every item it files, mostly the one already selected.
    if (m_pTree->currentIndex() != index || !m_pTree->selectionModel()->isSelected(index))
        m_pTree->setCurrentIndex(index);
    if (m_pTree->currentIndex() == index && m_pTree->selectionModel()->isSelected(index))
        m_hEnsured = item;
}

void CLeftTreeCtrl::Enable(bool enable, uint32_t backgroundColor)
{
    ApplyBackground(ColorOf(backgroundColor));
    if (m_pTree)
        m_pTree->setEnabled(enable);
}

HTREEITEM CLeftTreeCtrl::GetParentItem(HTREEITEM item) const
{
    const Node* node = Item(item);
    return node && node->parent && node->parent->parent ? Handle(node->parent) : nullptr;
}

HTREEITEM CLeftTreeCtrl::GetChildItem(HTREEITEM item, int index) const
{
    const Node* node = Item(item);
    return node ? Handle(node->children.At(index)) : nullptr;
}

int CLeftTreeCtrl::GetChildCount(HTREEITEM item) const
{
    const Node* node = Item(item);
    return node ? node->children.Size() : 0;
}

HTREEITEM CLeftTreeCtrl::GetSelectedItem() const
{
    return m_pTree ? ItemAt(m_pTree->currentIndex()) : nullptr;
}

CString CLeftTreeCtrl::GetItemText(HTREEITEM item) const
{
    Node* node = Item(item);
    if (const auto pending = m_pendingCaptions.find(node); pending != m_pendingCaptions.end())
        return CString(CaptionText(pending->second));
    return node ? CString(node->text) : CString();
}

int32_t CLeftTreeCtrl::GetItemImage(HTREEITEM item) const
{
    const Node* node = Item(item);
    return node ? node->image : -1;
}

bool CLeftTreeCtrl::IsItemBold(HTREEITEM item) const
{
    Node* node = Item(item);
    return node && (m_pendingCaptions.contains(node) || node->bold);
}

bool CLeftTreeCtrl::IsItemExpanded(HTREEITEM item) const
{
    const QModelIndex index = IndexOf(item);
    return index.isValid() && m_pTree->isExpanded(index);
}

int32_t CLeftTreeCtrl::GetCheckState(HTREEITEM item) const
{
    const Node* node = Item(item);
    return node ? node->state : 0;
}

QRect CLeftTreeCtrl::GetStateImageRect(HTREEITEM item) const
{
    const QModelIndex index = IndexOf(item);
    if (!index.isValid())
        return {};
    const QRect row = m_pTree->visualRect(index);
    if (!row.isValid())
        return {};
    return QRect(row.left(), row.top() + (row.height() - m_nImageSize) / 2, m_nImageSize, m_nImageSize);
}

// ---------------------------------------------------------------------------------------------
// Check states
// ---------------------------------------------------------------------------------------------

void CLeftTreeCtrl::SetCheckState(HTREEITEM item, int32_t state)
{
    Node* node = Item(item);
    if (!node || node->state == state)
        return;
    node->state = state;
    m_pModel->NodeChanged(node);
    if (m_records)
        m_records->folders.SetCheckState(item, state);
}

template <class Test>
bool CLeftTreeCtrl::AllSiblings(HTREEITEM item, Test test) const
{
    const Node* node = Item(item);
    if (!node || !node->parent)
        return false;
    bool all = true;
    node->parent->children.ForEach([&](const Node* sibling) { all = all && test(sibling->state); });
    return all;
}

bool CLeftTreeCtrl::AllSiblingsUnchecked(HTREEITEM item) const
{
    return AllSiblings(item, [](int32_t state) { return state == kUnchecked; });
}

bool CLeftTreeCtrl::AllSiblingsChecked(HTREEITEM item) const
{
    return AllSiblings(item, [](int32_t state) { return state == kChecked; });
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
    const Node* top = Item(item);
    if (!top)
        return;
    const int32_t state = top->state;
    // Depth first, without recursion: a deep folder chain cannot exhaust the stack.
    std::vector<const Node*> pending{top};
    while (!pending.empty()) {
        const Node* at = pending.back();
        pending.pop_back();
        at->children.ForEach([&](Node* child) {
            SetCheckState(Handle(child), state);
            pending.push_back(child);
        });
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
    // Not before the load's worker has ended: the folders it selects at its end are shown once
    // it has (the frame's ShowFolderAfterLoad), not in the middle of its last steps.
    return m_records && m_records->run.m_bItemsLoaded && !m_records->run.m_bBusy &&
           !m_records->run.m_bProgressThreadRunning;
}

void CLeftTreeCtrl::OnSelChanged(HTREEITEM item)
{
    if (m_bStateIconClick || !m_records)
        return;
    if (!ItemsClickable())
        return;
    m_records->views.m_bTreeSelection = 1;
    if (m_records->views.m_hReadingPane)
        ::SendMessage(m_records->views.m_hReadingPane, WM_CLEAR_READING_PANE);
    m_records->host.OnFolderSelected(item);
}

bool CLeftTreeCtrl::OnLButtonDown(const QPoint& point)
{
    if (!ItemsClickable())
        return false; // swallowed: no selection, no expanding, no check change
    const HTREEITEM hit = ItemAt(m_pTree->indexAt(point));
    if (!hit || !GetStateImageRect(hit).adjusted(0, 0, kStateGap, 0).contains(point)) {
        m_bStateIconClick = 0;
        // A click on the folder already selected shows its rows if the grid does not show them.
        if (hit && hit == m_records->views.m_hSelectedTreeItem)
            m_records->host.ShowSelectedMailFolder();
        return true;
    }
    // A click on a check box changes the checks only. The flag keeps the selection handling out
    // for this click alone, so a later selection by the keyboard or by the frame fills its view.
    m_bStateIconClick = 1;
    ToggleCheck(hit);
    m_bStateIconClick = 0;
    return false;
}
