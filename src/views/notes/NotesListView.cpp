#include "NotesListView.h"

#include <QListView>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "KitDpi.h"
#include "FolderRecords.h"
#include "NotesPreviewDlg.h"

namespace {

// Hands the list's double clicks to the view with the point under the mouse.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(CNotesListView& view, QWidget* viewport) : m_view(view) { viewport->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_view.OnItemDblClk(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
        return false;
    }

private:
    CNotesListView& m_view;
};

// Every note takes the room of its grid cell (less a gap), so a title may use the cell's width.
class NoteCellDelegate : public QStyledItemDelegate {
public:
    explicit NoteCellDelegate(QListView* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        const int gap = ScaleByKitDpi(6, m_list);
        return m_list->gridSize() - QSize(gap, gap);
    }

private:
    QListView* m_list;
};

int Scaled(int value, const QWidget* widget)
{
    return ScaleByKitDpi(value, widget);
}

} // namespace

CNotesListView::~CNotesListView()
{
    SetRecords(nullptr, std::nullopt);
    m_pClicks.reset();
    SetWidgetObject(nullptr); // the list reads the model: it goes first
}

bool CNotesListView::Create(CWnd* parent, UINT id)
{
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("NotesListView"));
    list->setFrameShape(QFrame::StyledPanel); // the border
    AttachWidget(list, parent, id);
    OnInitialUpdate();
    return true;
}

QListView* CNotesListView::GetListView() const
{
    return qobject_cast<QListView*>(Widget());
}

void CNotesListView::OnInitialUpdate()
{
    QListView* list = GetListView();
    if (!list || list->model() == &m_model)
        return;
    list->setViewMode(QListView::IconMode);
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(true);
    list->setFlow(QListView::LeftToRight);
    // Every note takes the same room: the layout never measures the titles one by one.
    list->setUniformItemSizes(true);
    list->setGridSize(QSize(Scaled(kCellWidth, list), Scaled(kCellHeight, list)));
    list->setItemDelegate(new NoteCellDelegate(list));
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QSize icon(Scaled(kIconSize, list), Scaled(kIconSize, list));
    list->setIconSize(icon);
    m_model.SetIconSize(icon, list->devicePixelRatioF());
    list->setModel(&m_model);
    m_pClicks = std::make_unique<DoubleClickFilter>(*this, list->viewport());
}

void CNotesListView::SetRecords(FolderRecords* folders, std::optional<PreviewRecords> previews)
{
    if (m_pFolders)
        m_pFolders->RemoveListener(this);
    m_pFolders = folders;
    if (m_pFolders)
        m_pFolders->AddListener(this);
    m_previews.reset();
    if (previews)
        m_previews.emplace(*previews);
}

void CNotesListView::FillNotes()
{
    const itemsintreeview* folder = m_pFolders ? m_pFolders->m_pCurrentFolder : nullptr;
    if (!folder || !folder->pItems) {
        DeleteAllItems();
        return;
    }
    m_model.Fill(folder->pItems->notes);
    if (QListView* list = GetListView())
        list->scrollToTop();
}

void CNotesListView::DeleteAllItems()
{
    m_model.Clear();
}

void CNotesListView::OnItemDblClk(const QPoint& point)
{
    const QListView* list = GetListView();
    const QModelIndex index = list ? list->indexAt(point) : QModelIndex();
    if (!index.isValid())
        return;
    CNotesPreviewDlg dialog(m_previews, this);
    if (const FrameNoteNode* node = m_model.NodeAt(index.row())) {
        dialog.m_strBody = node->strBody;
        dialog.m_nColor = node->nColor;
    }
    if (m_pfnRunPreview)
        m_pfnRunPreview(dialog);
    else
        dialog.DoModal();
}
