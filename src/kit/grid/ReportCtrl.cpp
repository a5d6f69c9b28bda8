#include "ReportCtrl.h"

#include "ColumnFit.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "ColumnFit.h"
#include "KitDpi.h"

namespace grid {

namespace {

constexpr const char* kPromptProperty = "searchPrompt";
constexpr int kCompactColumnChars = 8; // what a text column beside the reading pane keeps at least

// The "<Search>" prompt of a filter edit is shown only where it fits whole: a narrow icon column
// shows an empty edit rather than a cut prompt.
void ShowPromptIfItFits(QLineEdit& edit)
{
    const QString prompt = edit.property(kPromptProperty).toString();
    const QMargins margins = edit.textMargins();
    const int room = edit.width() - margins.left() - margins.right() - 8; // the frame and the edit's own margin
    const QString shown = edit.fontMetrics().horizontalAdvance(prompt) <= room ? prompt : QString();
    if (edit.placeholderText() != shown)
        edit.setPlaceholderText(shown);
}

} // namespace

// The header: its sections on top, the filter bar's strip below them.
class FilterHeader : public QHeaderView {
public:
    FilterHeader(CBCGPReportCtrl& ctrl, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_ctrl(ctrl)
    {
        connect(this, &QHeaderView::sectionResized, this, &FilterHeader::PlaceEdits);
        connect(this, &QHeaderView::sectionMoved, this, &FilterHeader::PlaceEdits);
        connect(this, &QHeaderView::geometriesChanged, this, &FilterHeader::PlaceEdits);
    }

    void SetBarHeight(int height)
    {
        m_nBar = height;
        updateGeometry();
        PlaceEdits();
    }
    int BarHeight() const { return m_nBar; }
    void AddEdit(int column, QLineEdit* edit)
    {
        m_edits.emplace_back(column, edit);
        PlaceEdits();
    }
    int SectionsHeight() const { return height() - m_nBar; }

    QSize sizeHint() const override
    {
        QSize size = QHeaderView::sizeHint();
        size.setHeight(std::max(size.height(), m_ctrl.HeaderIcon(0).height() / std::max<int>(1, devicePixelRatio()) + 6) + m_nBar);
        return size;
    }

    void PlaceEdits()
    {
        const int top = height() - m_nBar;
        for (const auto& [column, edit] : m_edits) {
            if (!edit)
                continue;
            if (isSectionHidden(column) || m_nBar == 0) {
                edit->hide();
                continue;
            }
            edit->setGeometry(sectionViewportPosition(column) + 1, top + 1, sectionSize(column) - 2, m_nBar - 2);
            ShowPromptIfItFits(*edit);
            edit->show();
        }
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        const QRect top = rect.adjusted(0, 0, 0, -m_nBar);
        painter->save();
        QHeaderView::paintSection(painter, top, logicalIndex);
        painter->restore();
        const int icon = model() ? model()->headerData(logicalIndex, Qt::Horizontal, HeaderIconRole).toInt() : -1;
        const QPixmap& pixmap = m_ctrl.HeaderIcon(icon);
        if (icon >= 0 && !pixmap.isNull()) {
            const QSize size = pixmap.size() / pixmap.devicePixelRatio();
            painter->drawPixmap(QRect(QPoint(top.center().x() - size.width() / 2 + 1, top.center().y() - size.height() / 2 + 1), size),
                                pixmap);
        }
        if (m_nBar > 0)
            painter->fillRect(QRect(rect.left(), top.bottom() + 1, rect.width(), m_nBar), palette().base());
    }

    // The filter strip is not part of the sections: clicks there neither sort nor move.
    bool InBar(const QMouseEvent* event) const { return m_nBar > 0 && event->position().y() >= SectionsHeight(); }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (InBar(event))
            return event->ignore();
        QHeaderView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (InBar(event) && !(event->buttons() & Qt::LeftButton))
            return event->ignore();
        QHeaderView::mouseReleaseEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (InBar(event))
            return event->ignore();
        QHeaderView::mouseDoubleClickEvent(event);
    }
    void scrollContentsBy(int dx, int dy) override
    {
        QHeaderView::scrollContentsBy(dx, dy);
        PlaceEdits();
    }

private:
    CBCGPReportCtrl& m_ctrl;
    int m_nBar = 0;
    std::vector<std::pair<int, QPointer<QLineEdit>>> m_edits;
};

// Cells: icons centred or at the left, group headings in bold across the row.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(CBCGPReportCtrl& ctrl, QObject* parent) : QStyledItemDelegate(parent), m_ctrl(ctrl) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(GroupHeadingRole).toBool()) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            opt.font.setBold(true);
            painter->fillRect(opt.rect, opt.palette.alternateBase());
            painter->save();
            painter->setPen(opt.palette.color(QPalette::Mid));
            painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
            painter->setFont(opt.font);
            painter->setPen(opt.palette.color(QPalette::Text));
            painter->drawText(opt.rect.adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, opt.rect.width() - 10));
            painter->restore();
            return;
        }
        const int icon = index.data(IconIndexRole).toInt();
        if (icon < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QPixmap& pixmap = m_ctrl.CellIcon(icon);
        if (pixmap.isNull())
            return;
        const QSize size = pixmap.size() / pixmap.devicePixelRatio();
        const bool centred = index.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter;
        const int x = centred ? opt.rect.center().x() - size.width() / 2 + 1 : opt.rect.left() + 2;
        painter->drawPixmap(QRect(QPoint(x, opt.rect.center().y() - size.height() / 2 + 1), size), pixmap);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), m_ctrl.RowIconSize() + 4));
        return size;
    }

private:
    CBCGPReportCtrl& m_ctrl;
};

class ReportTreeView : public QTreeView {
public:
    explicit ReportTreeView(CBCGPReportCtrl& ctrl) : m_ctrl(ctrl) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_ctrl.OnLButtonUp(0, event->position().toPoint());
        QTreeView::mouseReleaseEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QTreeView::resizeEvent(event);
        m_ctrl.FitColumns();
    }
    // The rows' area also narrows when the vertical scroll bar comes: the columns fit it again, once
    // the view's layout has settled.
    bool viewportEvent(QEvent* event) override
    {
        const bool handled = QTreeView::viewportEvent(event);
        if (event->type() == QEvent::Resize && !std::exchange(m_bFitPending, true))
            QTimer::singleShot(0, this, [this] {
                m_bFitPending = false;
                m_ctrl.FitColumns();
                m_ctrl.GiveBackStretchedRoom();
            });
        return handled;
    }

private:
    CBCGPReportCtrl& m_ctrl;
    bool m_bFitPending = false;
};

} // namespace grid

using namespace grid;

// ---------------------------------------------------------------------------------------------
// Filter edits

CBCGPGridFilterEdit::~CBCGPGridFilterEdit()
{
    delete m_pEdit.data();
}

BOOL CBCGPGridFilterEdit::Create(CBCGPReportCtrl* grid, int column)
{
    if (!grid || !grid->Header())
        return FALSE;
    m_nColumn = column;
    m_pEdit = new QLineEdit(grid->Header());
    m_pEdit->setFrame(true);
    m_pEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_pEdit, &QLineEdit::customContextMenuRequested, m_pEdit,
                     [this](const QPoint& pos) { OnContextMenu(m_pEdit->mapToGlobal(pos)); });
    QObject::connect(m_pEdit, &QLineEdit::textChanged, m_pEdit,
                     [grid, column](const QString& text) { grid->GetSortProxy().SetFilterText(column, text); });
    grid->Header()->AddEdit(column, m_pEdit);
    m_pEdit->show();
    return TRUE;
}

void CBCGPGridFilterEdit::EnableSearchMode(BOOL enable, const CString& prompt)
{
    if (!m_pEdit)
        return;
    m_pEdit->setProperty(grid::kPromptProperty, enable ? prompt.q() : QString());
    grid::ShowPromptIfItFits(*m_pEdit);
}

void CBCGPGridFilterEdit::SetMargins(int left, int right)
{
    if (m_pEdit)
        m_pEdit->setTextMargins(std::max(0, left), 0, std::max(0, right), 0);
}

void CBCGPGridFilterEdit::OnContextMenu(const QPoint& globalPos)
{
    if (!m_pEdit)
        return;
    std::unique_ptr<QMenu> menu(m_pEdit->createStandardContextMenu());
    menu->exec(globalPos);
}

// ---------------------------------------------------------------------------------------------
// Report grid

CBCGPReportCtrl::CBCGPReportCtrl()
    : m_pSort(std::make_unique<GridSortProxy>()), m_pGroup(std::make_unique<GridGroupProxy>())
{
    m_pGroup->setSourceModel(m_pSort.get());
}

CBCGPReportCtrl::~CBCGPReportCtrl()
{
    m_filterEdits.clear();
    // The tree goes with the grid, before the proxies: its signals and events reach this grid,
    // which must not see them once it is being destroyed.
    delete m_pTree.data();
}

QTreeView* CBCGPReportCtrl::GetTreeView() const
{
    return m_pTree;
}

QHeaderView* CBCGPReportCtrl::GetHeader() const
{
    return m_pHeader;
}

BOOL CBCGPReportCtrl::Create(CWnd* parent, UINT id)
{
    m_pTree = new ReportTreeView(*this);
    m_pTree->setObjectName(QStringLiteral("ReportGrid"));
    m_pHeader = new FilterHeader(*this, m_pTree);
    m_pTree->setHeader(m_pHeader);
    m_pTree->setItemDelegate(new GridDelegate(*this, m_pTree));
    m_pTree->setUniformRowHeights(true);
    m_pTree->setRootIsDecorated(false);
    m_pTree->setIndentation(0); // rows under a heading are not indented
    m_pTree->setItemsExpandable(true);
    m_pTree->setAllColumnsShowFocus(true);
    m_pTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTree->setTextElideMode(Qt::ElideRight);
    m_pTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pHeader->setSectionsMovable(false);
    m_pHeader->setSectionsClickable(false);
    m_pHeader->setSortIndicatorShown(false);
    // Unless fitted or compact, the last column takes the room the others leave.
    m_pHeader->setStretchLastSection(true);
    m_pHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pHeader->setHighlightSections(false);
    m_pTree->setModel(m_pGroup.get());
    AttachWidget(m_pTree, parent, id);

    QObject::connect(m_pTree, &QTreeView::customContextMenuRequested, m_pTree, [this](const QPoint& pos) {
        if (m_pfnContextMenu)
            m_pfnContextMenu(m_pTree->viewport()->mapToGlobal(pos));
    });
    QObject::connect(m_pHeader, &QHeaderView::customContextMenuRequested, m_pHeader, [this](const QPoint& pos) {
        if (m_pfnContextMenu)
            m_pfnContextMenu(m_pHeader->mapToGlobal(pos));
    });
    QObject::connect(m_pGroup.get(), &QAbstractItemModel::modelReset, m_pTree, [this] { AfterReset(); });
    QObject::connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, m_pTree,
                     [this](const QModelIndex& current) { OnCurrentChanged(current); });
    QObject::connect(m_pTree->selectionModel(), &QItemSelectionModel::selectionChanged, m_pTree,
                     [this](const QItemSelection& selected, const QItemSelection&) {
                         if (!m_bRestoring)
                             OnSelChanged(selected.isEmpty() ? FALSE : TRUE);
                     });
    auto changed = [this] {
        if (m_pfnStateChanged && !m_bRestoring)
            m_pfnStateChanged();
    };
    QObject::connect(m_pHeader, &QHeaderView::sectionMoved, m_pTree, changed);
    QObject::connect(m_pHeader, &QHeaderView::sectionResized, m_pTree, [this, changed] {
        if (m_pHeader->sectionsClickable() || m_pHeader->sectionsMovable())
            changed();
    });
    QObject::connect(m_pTree->horizontalScrollBar(), &QScrollBar::valueChanged, m_pHeader, [this] { m_pHeader->PlaceEdits(); });

    QLineEdit probe;
    m_nDefaultEditMargin = probe.textMargins().left();
    SetImageScale(GetDpiScale(m_pTree));
    return TRUE;
}

void CBCGPReportCtrl::SetModel(ReportGridModel* model)
{
    m_pModel = model;
    m_pSort->setSourceModel(model);
    if (!m_pTree || !model)
        return;
    const auto& columns = model->Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        m_pHeader->resizeSection(static_cast<int>(i), columns[i].width);
}

void CBCGPReportCtrl::SetImageScale(int dpiScale)
{
    m_nImageScale = dpiScale;
    const qreal ratio = m_pTree ? m_pTree->devicePixelRatioF() : 1.0;
    for (int i = 0; i < kGridIconCount; ++i)
        m_cellIcons[static_cast<size_t>(i)] = GridIconPixmap(i, dpiScale, ratio);
    for (int i = 0; i < kGridHeaderIconCount; ++i)
        m_headerIcons[static_cast<size_t>(i)] = GridHeaderIconPixmap(i, dpiScale, ratio);
    if (m_pTree)
        m_pTree->viewport()->update();
}

const QPixmap& CBCGPReportCtrl::CellIcon(int index) const
{
    static const QPixmap none;
    return index >= 0 && index < kGridIconCount ? m_cellIcons[static_cast<size_t>(index)] : none;
}

const QPixmap& CBCGPReportCtrl::HeaderIcon(int index) const
{
    static const QPixmap none;
    return index >= 0 && index < kGridHeaderIconCount ? m_headerIcons[static_cast<size_t>(index)] : none;
}

int CBCGPReportCtrl::RowIconSize() const
{
    return GridIconSize(m_nImageScale);
}

void CBCGPReportCtrl::SetColumnWidth(int column, int width)
{
    if (m_pHeader)
        m_pHeader->resizeSection(column, width);
}

int CBCGPReportCtrl::GetColumnWidth(int column) const
{
    return m_pHeader ? m_pHeader->sectionSize(column) : 0;
}

void CBCGPReportCtrl::EnableHeader(BOOL moveColumns, BOOL sortByClick)
{
    if (!m_pTree)
        return;
    m_pHeader->setSectionsMovable(moveColumns != 0);
    m_pHeader->setSectionsClickable(sortByClick != 0);
    if (sortByClick) {
        // A click sorts ascending by the section, a second click on it flips the order.
        m_pHeader->setSortIndicator(-1, Qt::AscendingOrder);
        QObject::connect(m_pHeader, &QHeaderView::sectionClicked, m_pTree, [this](int column) {
            const bool ascending = GetSortColumn() == column ? !IsSortAscending() : true;
            SetSortColumn(column, ascending ? TRUE : FALSE);
        });
    }
}

void CBCGPReportCtrl::EnableMarkSortedColumn(BOOL mark)
{
    if (m_pHeader)
        m_pHeader->setSortIndicatorShown(mark != 0);
}

void CBCGPReportCtrl::SetFixedWidthColumns(std::vector<int> columns)
{
    m_fixedColumns = std::move(columns);
    if (!m_pHeader)
        return;
    for (int column : m_fixedColumns)
        m_pHeader->setSectionResizeMode(column, QHeaderView::Fixed);
}

void CBCGPReportCtrl::EnableFitColumns(BOOL fit)
{
    m_bFit = fit != 0;
    if (m_pTree && m_bFit)
        m_pTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (m_pHeader)
        m_pHeader->setStretchLastSection(!m_bFit && !m_bCompact);
    FitColumns();
}

void CBCGPReportCtrl::EnableCompactColumns(BOOL compact)
{
    const bool on = compact != 0;
    if (!m_pTree || !m_pModel || on == m_bCompact)
        return;
    m_bCompact = on;
    const bool wasRestoring = m_bRestoring;
    m_bRestoring = true; // not a change of the user's
    if (on) {
        m_compactWidths.clear();
        for (int i = 0; i < m_pHeader->count(); ++i)
            m_compactWidths.push_back(m_pHeader->sectionSize(i));
        m_pTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pHeader->setStretchLastSection(false);
        FitCompact();
    } else {
        m_pHeader->setStretchLastSection(!m_bFit);
        m_pTree->setHorizontalScrollBarPolicy(m_bFit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        for (size_t i = 0; i < m_compactWidths.size() && static_cast<int>(i) < m_pHeader->count(); ++i)
            m_pHeader->resizeSection(static_cast<int>(i), m_compactWidths[i]);
        m_compactWidths.clear();
        FitColumns();
    }
    m_bRestoring = wasRestoring;
    m_pHeader->PlaceEdits();
}

void CBCGPReportCtrl::FitCompact()
{
    const auto& columns = m_pModel->Columns();
    const int count = std::min<int>(m_pHeader->count(), static_cast<int>(columns.size()));
    auto given = [&](int column) {
        return static_cast<size_t>(column) < m_compactWidths.size() ? m_compactWidths[static_cast<size_t>(column)]
                                                                    : columns[static_cast<size_t>(column)].width;
    };
    // The shown text columns in the order the user sees them; the icon columns keep their widths.
    std::vector<int> text;
    int fixed = 0;
    for (int visual = 0; visual < count; ++visual) {
        const int column = m_pHeader->logicalIndex(visual);
        if (column < 0 || column >= count || m_pHeader->isSectionHidden(column))
            continue;
        if (columns[static_cast<size_t>(column)].kind == grid::CellKind::Icon) {
            // An icon column needs its icon and a margin on each side.
            const int width = std::min(given(column), RowIconSize() + 8);
            m_pHeader->resizeSection(column, width);
            fixed += m_pHeader->sectionSize(column); // the header keeps a section at least at its minimum
        } else {
            text.push_back(column);
        }
    }
    if (text.empty())
        return;
    const int room = std::max(0, m_pTree->viewport()->width() - fixed);
    const int last = text.back();
    text.pop_back();
    const int content = std::max(m_pHeader->sectionSizeHint(last), static_cast<const QAbstractItemView*>(m_pTree)->sizeHintForColumn(last));
    // Each text column keeps a few characters: on a list too narrow for that (a large scale on a small
    // screen) the last column gives up its room first, then the list scrolls sideways.
    // (eight characters of text and the cell's margins about it)
    const int floor = (kCompactColumnChars + 2) * m_pTree->fontMetrics().averageCharWidth();
    const int floors = floor * static_cast<int>(text.size());
    const int lastNeed = std::max(std::min(floor, content), std::min({given(last), content, room - floors}));
    int wanted = 0;
    for (const int column : text)
        wanted += given(column);
    const int share = std::max(room - lastNeed, floors);
    int used = 0;
    for (const int column : text) {
        int width = wanted <= share ? given(column) : (wanted > 0 ? share * given(column) / wanted : 0);
        width = std::max(width, std::min(floor, given(column)));
        m_pHeader->resizeSection(column, width);
        used += width;
    }
    m_pHeader->resizeSection(last, std::max(lastNeed, room - used));
    m_pTree->setHorizontalScrollBarPolicy(used + lastNeed > room ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void CBCGPReportCtrl::FitColumns()
{
    if (m_bCompact && m_pTree && m_pModel) {
        const bool wasRestoring = m_bRestoring;
        m_bRestoring = true; // fitting is not a change of the user's
        FitCompact();
        m_bRestoring = wasRestoring;
        return;
    }
    if (!m_pTree || !m_pModel)
        return;
    if (!m_bFit) {
        // Neither fitted nor compact: cut columns widen while there is room, the last takes the rest.
        const bool wasRestoring = m_bRestoring;
        m_bRestoring = true; // widening is not a change of the user's
        WidenCutColumns(*m_pTree, *m_pHeader, m_fixedColumns);
        m_bRestoring = wasRestoring;
        return;
    }
    const auto& columns = m_pModel->Columns();
    const int available = m_pTree->viewport()->width();
    int fixed = 0, flexible = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const bool isFixed = std::find(m_fixedColumns.begin(), m_fixedColumns.end(), static_cast<int>(i)) != m_fixedColumns.end();
        // A fixed column takes the width it has (the header keeps a section at least at its minimum).
        if (isFixed)
            fixed += m_pHeader->isSectionHidden(static_cast<int>(i)) ? 0 : m_pHeader->sectionSize(static_cast<int>(i));
        else
            flexible += columns[i].width;
    }
    if (flexible <= 0 || available <= fixed)
        return;
    const bool wasRestoring = m_bRestoring;
    m_bRestoring = true; // fitting is not a change of the user's
    int left = available - fixed;
    int remaining = flexible;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (std::find(m_fixedColumns.begin(), m_fixedColumns.end(), static_cast<int>(i)) != m_fixedColumns.end())
            continue;
        const int width = remaining > 0 ? left * columns[i].width / remaining : 0;
        m_pHeader->resizeSection(static_cast<int>(i), width);
        left -= width;
        remaining -= columns[i].width;
    }
    m_bRestoring = wasRestoring;
}

void CBCGPReportCtrl::GiveBackStretchedRoom()
{
    if (!m_pTree || !m_pHeader)
        return;
    const bool wasRestoring = std::exchange(m_bRestoring, true); // not a change of the user's
    ::GiveBackStretchedRoom(*m_pTree, *m_pHeader);
    m_bRestoring = wasRestoring;
}

void CBCGPReportCtrl::SetFrozenColumns(int count)
{
    if (m_pTree && m_pModel && count >= m_pModel->columnCount())
        m_pTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void CBCGPReportCtrl::EnableFilterBar(BOOL enable, const CString& prompt, const std::vector<int>& columns)
{
    if (!m_pTree)
        return;
    m_filterEdits.clear();
    m_pSort->ClearFilters();
    if (!enable) {
        m_pHeader->SetBarHeight(0);
        return;
    }
    m_pHeader->SetBarHeight(QLineEdit().sizeHint().height() + 2);
    for (int column : columns)
        if (CBCGPGridFilterEdit* edit = CreateFilterEdit(column, prompt))
            m_filterEdits.emplace_back(edit);
}

CBCGPGridFilterEdit* CBCGPReportCtrl::CreateFilterEdit(int column, const CString& prompt)
{
    return MakeFilterEdit<CBCGPGridFilterEdit>(column, prompt);
}

void CBCGPReportCtrl::SetSortColumn(int column, BOOL ascending)
{
    const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (m_pHeader) {
        m_bRestoring = true;
        m_pHeader->setSortIndicator(column, order);
        m_bRestoring = false;
    }
    m_pGroup->sort(column, order);
    if (m_pfnStateChanged)
        m_pfnStateChanged();
}

void CBCGPReportCtrl::RemoveSortColumn()
{
    SetSortColumn(-1, TRUE);
}

int CBCGPReportCtrl::GetSortColumn() const
{
    return m_pSort->SortColumn();
}

BOOL CBCGPReportCtrl::IsSortAscending() const
{
    return m_pSort->SortOrder() == Qt::AscendingOrder;
}

void CBCGPReportCtrl::InsertGroupColumn(int column)
{
    m_pGroup->SetGroupColumn(column);
    if (m_pHeader && m_pHeader->sortIndicatorSection() != m_pSort->SortColumn()) {
        m_bRestoring = true;
        m_pHeader->setSortIndicator(m_pSort->SortColumn(), m_pSort->SortOrder());
        m_bRestoring = false;
    }
    if (m_pfnStateChanged)
        m_pfnStateChanged();
}

void CBCGPReportCtrl::RemoveGroupColumn(int position)
{
    if (position == 0)
        InsertGroupColumn(-1);
}

int CBCGPReportCtrl::GetGroupColumn() const
{
    return m_pGroup->GroupColumn();
}

int CBCGPReportCtrl::GetDisplayRowCount() const
{
    int count = m_pGroup->rowCount();
    if (m_pGroup->GroupColumn() >= 0)
        for (int g = 0; g < m_pGroup->GroupCount(); ++g)
            count += m_pGroup->rowCount(m_pGroup->index(g, 0));
    return count;
}

BOOL CBCGPReportCtrl::SelectDisplayRow(int position)
{
    if (!m_pTree || position < 0)
        return FALSE;
    QModelIndex target;
    if (m_pGroup->GroupColumn() < 0) {
        target = m_pGroup->index(position, 0);
    } else {
        int left = position;
        for (int g = 0; g < m_pGroup->GroupCount() && !target.isValid(); ++g) {
            const QModelIndex heading = m_pGroup->index(g, 0);
            if (left == 0)
                target = heading;
            const int rows = m_pGroup->rowCount(heading);
            if (left >= 1 && left <= rows)
                target = m_pGroup->index(left - 1, 0, heading);
            left -= rows + 1;
        }
    }
    if (!target.isValid())
        return FALSE;
    m_pTree->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_pTree->scrollTo(target);
    return TRUE;
}

BOOL CBCGPReportCtrl::HasCurrentRow() const
{
    return GetCurrentRowData() != nullptr;
}

const void* CBCGPReportCtrl::GetCurrentRowData() const
{
    if (!m_pTree)
        return nullptr;
    const QModelIndex current = m_pTree->currentIndex();
    if (!current.isValid() || current.data(GroupHeadingRole).toBool())
        return nullptr;
    return reinterpret_cast<const void*>(current.data(RowDataRole).value<quintptr>());
}

QRect CBCGPReportCtrl::GetCurrentRowRect() const
{
    if (!m_pTree || !m_pTree->currentIndex().isValid())
        return {};
    const QModelIndex current = m_pTree->currentIndex();
    QRect rect = m_pTree->visualRect(current.siblingAtColumn(0));
    for (int column = 1; column < m_pGroup->columnCount(); ++column)
        rect = rect.united(m_pTree->visualRect(current.siblingAtColumn(column)));
    return rect;
}

BOOL CBCGPReportCtrl::IsHeaderPoint(const QPoint& globalPos) const
{
    if (!m_pHeader || !m_pHeader->isVisible())
        return FALSE;
    const QPoint local = m_pHeader->mapFromGlobal(globalPos);
    return local.x() >= 0 && local.x() < m_pHeader->width() && local.y() >= 0 && local.y() < m_pHeader->SectionsHeight();
}

void CBCGPReportCtrl::ResetFilters()
{
    for (const auto& edit : m_filterEdits)
        if (edit->Edit()) {
            const QSignalBlocker block(edit->Edit());
            edit->Edit()->clear();
        }
    m_pSort->ClearFilters();
}

void CBCGPReportCtrl::AdjustLayout()
{
    if (!m_pTree)
        return;
    m_pTree->doItemsLayout();
    if (!m_bFit)
        FitColumns(); // the columns' content may have changed with the rows
    m_pHeader->PlaceEdits();
}

void CBCGPReportCtrl::OnCurrentChanged(const QModelIndex& current)
{
    if (m_bRestoring)
        return;
    const QModelIndex source = m_pSort->mapToSource(m_pGroup->mapToSource(current));
    m_current = source;
    m_bCurrentHidden = false;
}

void CBCGPReportCtrl::AfterReset()
{
    if (!m_pTree)
        return;
    if (m_pGroup->GroupColumn() >= 0) {
        for (int g = 0; g < m_pGroup->GroupCount(); ++g)
            m_pTree->setFirstColumnSpanned(g, QModelIndex(), true);
        m_pTree->expandAll();
    }
    RestoreCurrent();
    m_pHeader->PlaceEdits();
}

void CBCGPReportCtrl::RestoreCurrent()
{
    if (!m_current.isValid())
        return;
    const QModelIndex target = m_pGroup->mapFromSource(m_pSort->mapFromSource(m_current));
    if (!target.isValid()) {
        // A filter hides the current row: the grid has no selection now, and says so once.
        if (!std::exchange(m_bCurrentHidden, true))
            OnSelChanged(FALSE);
        return;
    }
    m_bRestoring = true;
    m_pTree->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_bRestoring = false;
    if (std::exchange(m_bCurrentHidden, false))
        OnSelChanged(TRUE); // shown again
}

void CBCGPReportCtrl::OnSelChanged(BOOL)
{
}

void CBCGPReportCtrl::OnLButtonUp(UINT, const QPoint&)
{
}

QString CBCGPReportCtrl::SaveColumnState() const
{
    if (!m_pHeader || !m_pModel)
        return {};
    const int count = m_pModel->columnCount();
    QStringList widths, order;
    // While compact the columns keep their own widths for later: those are the state.
    for (int column = 0; column < count; ++column)
        widths << QString::number(m_bCompact && static_cast<size_t>(column) < m_compactWidths.size()
                                      ? m_compactWidths[static_cast<size_t>(column)]
                                      : m_pHeader->sectionSize(column));
    for (int visual = 0; visual < count; ++visual)
        order << QString::number(m_pHeader->logicalIndex(visual));
    return QStringLiteral("1;%1;%2;%3;%4;%5;%6")
        .arg(count)
        .arg(widths.join(u','), order.join(u','))
        .arg(GetSortColumn())
        .arg(IsSortAscending() ? 1 : 0)
        .arg(GetGroupColumn());
}

BOOL CBCGPReportCtrl::LoadColumnState(const QString& state)
{
    if (!m_pHeader || !m_pModel)
        return FALSE;
    const int count = m_pModel->columnCount();
    const QStringList parts = state.split(u';');
    if (parts.size() != 7 || parts[0] != u"1" || parts[1].toInt() != count)
        return FALSE;
    auto numbers = [](const QString& text, std::vector<int>& out) {
        for (const QString& item : text.split(u',')) {
            bool ok = false;
            out.push_back(item.toInt(&ok));
            if (!ok)
                return false;
        }
        return true;
    };
    std::vector<int> widths, order;
    if (!numbers(parts[2], widths) || !numbers(parts[3], order) || static_cast<int>(widths.size()) != count ||
        static_cast<int>(order.size()) != count)
        return FALSE;
    if (std::any_of(widths.begin(), widths.end(), [](int w) { return w < 0 || w > 10000; }))
        return FALSE;
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count; ++i)
        if (sorted[static_cast<size_t>(i)] != i)
            return FALSE;
    bool okSort = false, okAscending = false, okGroup = false;
    const int sortColumn = parts[4].toInt(&okSort);
    const int ascending = parts[5].toInt(&okAscending);
    const int groupColumn = parts[6].toInt(&okGroup);
    if (!okSort || !okAscending || !okGroup || sortColumn < -1 || sortColumn >= count || (ascending != 0 && ascending != 1) ||
        groupColumn < -1 || groupColumn >= count)
        return FALSE;

    m_bRestoring = true;
    for (int column = 0; column < count; ++column)
        if (std::find(m_fixedColumns.begin(), m_fixedColumns.end(), column) == m_fixedColumns.end())
            m_pHeader->resizeSection(column, widths[static_cast<size_t>(column)]);
    for (int visual = 0; visual < count; ++visual)
        m_pHeader->moveSection(m_pHeader->visualIndex(order[static_cast<size_t>(visual)]), visual);
    m_bRestoring = false;
    m_pGroup->SetGroupColumn(groupColumn);
    const std::function<void()> notify = std::exchange(m_pfnStateChanged, nullptr);
    SetSortColumn(sortColumn, ascending);
    m_pfnStateChanged = notify;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Report view

CBCGPReportView::CBCGPReportView() = default;

CBCGPReportView::~CBCGPReportView()
{
    m_pGrid.reset();
}

bool CBCGPReportView::Create(CWnd* parent, UINT id)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ReportView"));
    AttachWidget(page, parent, id);
    m_pGrid = CreateGrid();
    if (!m_pGrid || !m_pGrid->Create(this, 0))
        return false;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pGrid->Widget());
    m_pGrid->m_pfnContextMenu = [this](const QPoint& globalPos) { OnContextMenu(this, globalPos); };
    OnInitialUpdate();
    return true;
}
