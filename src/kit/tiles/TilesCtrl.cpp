#include "TilesCtrl.h"

#include <QAbstractScrollArea>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include "KitDpi.h"

namespace {

// The kit's default tile look where a tile names none.
const QColor kDefaultBackground(0xF3, 0xF3, 0xF3);
const QColor kDefaultBorder(0xC6, 0xC6, 0xC6);
constexpr int kTextPadding = 4; // between the tile's edge and its texts, at 96 dots per inch

} // namespace

namespace tiles {

// The control's widget: the visible area over the tiles, with the scroll bars.
class TilesView : public QAbstractScrollArea {
public:
    explicit TilesView(CBCGPWinUITilesCtrl& ctrl) : m_ctrl(ctrl)
    {
        setObjectName(QStringLiteral("KitTilesCtrl"));
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::WheelFocus);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setAutoFillBackground(false);
    }

    // The width the tiles are laid out in: the visible width, less the vertical bar when the tiles
    // need it (decided from the whole width, so the bar never comes and goes by itself).
    int LayoutWidth() const { return m_nLayoutWidth; }

    void UpdateScrollBars()
    {
        const QSize room = maximumViewportSize();
        const int count = m_ctrl.GetCount();
        const TileLayout whole(m_ctrl.m_sizeTile, m_ctrl.ScaledMargin(m_ctrl.m_nHorzMargin),
                               m_ctrl.ScaledMargin(m_ctrl.m_nVertMargin), room.width(), count);
        const bool vertical = whole.ContentSize().height() > room.height();
        m_nLayoutWidth = vertical ? room.width() - verticalScrollBar()->sizeHint().width() : room.width();
        const QSize content = m_ctrl.GetLayout().ContentSize();
        const QSize shown = viewport()->size();
        QScrollBar* bar = verticalScrollBar();
        bar->setRange(0, std::max(0, content.height() - shown.height()));
        bar->setPageStep(std::max(1, shown.height()));
        bar->setSingleStep(std::max(1, (m_ctrl.m_sizeTile.height() + m_ctrl.ScaledMargin(m_ctrl.m_nVertMargin)) / 4));
        bar = horizontalScrollBar();
        bar->setRange(0, std::max(0, content.width() - shown.width()));
        bar->setPageStep(std::max(1, shown.width()));
        bar->setSingleStep(std::max(1, m_ctrl.m_sizeTile.width() / 8));
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        m_ctrl.PaintTiles(painter, event->rect());
    }
    void resizeEvent(QResizeEvent*) override
    {
        UpdateScrollBars();
        viewport()->update();
    }
    void scrollContentsBy(int, int) override { viewport()->update(); }
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QAbstractScrollArea::viewportEvent(event);
        const auto* help = static_cast<QHelpEvent*>(event);
        const CString tip = m_ctrl.GetToolTipAt(help->pos());
        if (tip.IsEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip.q(), viewport(), m_ctrl.GetTileRect(m_ctrl.HitTest(help->pos())));
        return true;
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Home:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
            return;
        case Qt::Key_End:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
        }
    }

private:
    CBCGPWinUITilesCtrl& m_ctrl;
    int m_nLayoutWidth = 0;
};

} // namespace tiles

// The fonts and colours of one paint, worked out once for every tile it draws.
struct CBCGPWinUITilesCtrl::PaintContext {
    QAbstractItemModel* model;
    QFont headerFont, textFont;
    int headerAscent, headerLine, headerBlank, textAscent, textLine, textBlank, padding;
};

CBCGPWinUITilesCtrl::CBCGPWinUITilesCtrl()
{
    SetModel(nullptr);
}

CBCGPWinUITilesCtrl::~CBCGPWinUITilesCtrl()
{
    for (const QMetaObject::Connection& connection : m_modelConnections)
        QObject::disconnect(connection);
    SetWidgetObject(nullptr); // the widget paints from this object: it goes first
}

BOOL CBCGPWinUITilesCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* view = new tiles::TilesView(*this);
    AttachWidget(view, parent, id);
    view->setGeometry(rect);
    view->setVisible(style & WS_VISIBLE);
    view->UpdateScrollBars();
    return TRUE;
}

tiles::TilesView* CBCGPWinUITilesCtrl::View() const
{
    return static_cast<tiles::TilesView*>(Widget());
}

QAbstractScrollArea* CBCGPWinUITilesCtrl::GetScrollArea() const
{
    return View();
}

int CBCGPWinUITilesCtrl::ScaledMargin(int margin) const
{
    return ScaleByKitDpi(margin, Widget());
}

void CBCGPWinUITilesCtrl::SetTileSize(const QSize& size)
{
    m_sizeTile = size.expandedTo(QSize(1, 1));
    Relayout();
}

void CBCGPWinUITilesCtrl::SetHorzMargin(int margin)
{
    m_nHorzMargin = std::max(0, margin);
    Relayout();
}

void CBCGPWinUITilesCtrl::SetVertMargin(int margin)
{
    m_nVertMargin = std::max(0, margin);
    Relayout();
}

void CBCGPWinUITilesCtrl::SetFillBrush(const QBrush& brush)
{
    m_brFill = brush;
    if (QWidget* widget = Widget())
        static_cast<tiles::TilesView*>(widget)->viewport()->update();
}

void CBCGPWinUITilesCtrl::Add(CBCGPWinUITile tile)
{
    m_model.Append(std::move(tile));
}

void CBCGPWinUITilesCtrl::RemoveAll()
{
    m_model.Clear();
}

int CBCGPWinUITilesCtrl::GetCount() const
{
    return m_pModel ? m_pModel->rowCount() : 0;
}

void CBCGPWinUITilesCtrl::SetModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& connection : m_modelConnections)
        QObject::disconnect(connection);
    m_modelConnections.clear();
    m_pModel = model ? model : &m_model;
    const auto relayout = [this] { Relayout(); };
    const auto repaint = [this] {
        if (tiles::TilesView* view = View())
            view->viewport()->update();
    };
    QAbstractItemModel* source = m_pModel;
    m_modelConnections = {
        QObject::connect(source, &QAbstractItemModel::rowsInserted, relayout),
        QObject::connect(source, &QAbstractItemModel::rowsRemoved, relayout),
        QObject::connect(source, &QAbstractItemModel::rowsMoved, relayout),
        QObject::connect(source, &QAbstractItemModel::modelReset, relayout),
        QObject::connect(source, &QAbstractItemModel::layoutChanged, relayout),
        QObject::connect(source, &QAbstractItemModel::dataChanged, repaint),
    };
    Relayout();
}

void CBCGPWinUITilesCtrl::Relayout()
{
    if (tiles::TilesView* view = View()) {
        view->UpdateScrollBars();
        view->viewport()->update();
    }
}

tiles::TileLayout CBCGPWinUITilesCtrl::GetLayout() const
{
    const tiles::TilesView* view = View();
    return tiles::TileLayout(m_sizeTile, ScaledMargin(m_nHorzMargin), ScaledMargin(m_nVertMargin),
                             view ? view->LayoutWidth() : m_sizeTile.width(), GetCount());
}

QPoint CBCGPWinUITilesCtrl::ScrollOffset() const
{
    const tiles::TilesView* view = View();
    return view ? QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()) : QPoint();
}

int CBCGPWinUITilesCtrl::HitTest(const QPoint& point) const
{
    return GetLayout().IndexAt(point + ScrollOffset());
}

QRect CBCGPWinUITilesCtrl::GetTileRect(int index) const
{
    const QRect rect = GetLayout().TileRect(index);
    return rect.isEmpty() ? rect : rect.translated(-ScrollOffset());
}

void CBCGPWinUITilesCtrl::EnsureVisible(int index)
{
    tiles::TilesView* view = View();
    const QRect rect = GetTileRect(index);
    if (!view || rect.isEmpty())
        return;
    view->UpdateScrollBars();
    const int margin = ScaledMargin(m_nVertMargin);
    QScrollBar* bar = view->verticalScrollBar();
    if (rect.top() < 0)
        bar->setValue(bar->value() + rect.top() - margin);
    else if (rect.bottom() >= view->viewport()->height())
        bar->setValue(bar->value() + rect.bottom() + 1 + margin - view->viewport()->height());
}

CString CBCGPWinUITilesCtrl::GetToolTipAt(const QPoint& point) const
{
    if (!m_bToolTips)
        return CString();
    const int index = HitTest(point);
    return index < 0 ? CString() : CString(m_pModel->index(index, 0).data(Qt::ToolTipRole).toString());
}

void CBCGPWinUITilesCtrl::RedrawWindow()
{
    if (tiles::TilesView* view = View()) {
        view->UpdateScrollBars();
        view->viewport()->repaint();
    }
}

void CBCGPWinUITilesCtrl::PaintTiles(QPainter& painter, const QRect& exposed)
{
    painter.fillRect(exposed, m_brFill);
    m_nLastPainted = 0;
    const QWidget* widget = Widget();
    PaintContext context{m_pModel, widget->font(), widget->font(), 0, 0, 0, 0, 0, 0, ScaledMargin(kTextPadding)};
    context.headerFont.setPointSizeF(context.textFont.pointSizeF() * 1.2);
    context.headerFont.setWeight(QFont::DemiBold);
    const QFontMetrics header(context.headerFont, painter.device());
    const QFontMetrics text(context.textFont, painter.device());
    context.headerAscent = header.ascent();
    context.headerLine = header.lineSpacing();
    context.headerBlank = header.horizontalAdvance(u' ');
    context.textAscent = text.ascent();
    context.textLine = text.lineSpacing();
    context.textBlank = text.horizontalAdvance(u' ');

    const QPoint offset = ScrollOffset();
    GetLayout().ForEachIn(exposed.translated(offset), [&](int row, const QRect& rect) {
        PaintTile(painter, context, row, rect.translated(-offset));
        ++m_nLastPainted;
    });
}

void CBCGPWinUITilesCtrl::PaintTile(QPainter& painter, const PaintContext& context, int row, const QRect& rect) const
{
    const QModelIndex index = context.model->index(row, 0);
    const QVariant background = index.data(Qt::BackgroundRole);
    const QVariant border = index.data(tiles::BorderRole);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter.save();
    painter.fillRect(rect, background.isValid() ? background.value<QColor>() : kDefaultBackground);
    painter.setPen(border.isValid() ? border.value<QColor>() : kDefaultBorder);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.setClipRect(rect.adjusted(1, 1, -1, -1));

    const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!image.isNull()) {
        const QSize size = image.deviceIndependentSize().toSize();
        painter.drawPixmap(QRect(QPoint(rect.x() + (rect.width() - size.width()) / 2,
                                        rect.y() + (rect.height() - size.height()) / 2),
                                 size),
                           image);
    }

    // The header's lines and then the text's. Leading blanks indent a line by the blanks of the
    // tile's own font, whatever fonts the rest of the line is drawn in; a line too long for the tile
    // ends in an ellipsis at its edge.
    painter.setPen(foreground.isValid() ? foreground.value<QColor>() : QColor(Qt::black));
    const int left = rect.x() + context.padding;
    const int right = rect.right() - context.padding;
    int top = rect.y() + context.padding;
    const auto drawLines = [&](const QString& lines, const QFont& font, int ascent, int lineSpacing, int blank) {
        if (lines.isEmpty())
            return;
        painter.setFont(font);
        const QFontMetrics metrics = painter.fontMetrics();
        for (const QStringView line : QStringView(lines).split(u'\n')) {
            if (top >= rect.bottom())
                return;
            qsizetype blanks = 0;
            while (blanks < line.size() && line[blanks] == u' ')
                ++blanks;
            const int x = left + static_cast<int>(blanks) * blank;
            const QString shown = metrics.elidedText(line.mid(blanks).toString(), Qt::ElideRight, std::max(0, right - x));
            painter.drawText(QPoint(x, top + ascent), shown);
            top += lineSpacing;
        }
    };
    drawLines(index.data(Qt::DisplayRole).toString(), context.headerFont, context.headerAscent, context.headerLine,
              context.headerBlank);
    drawLines(index.data(tiles::TextRole).toString(), context.textFont, context.textAscent, context.textLine,
              context.textBlank);
    painter.restore();
}
