/*
 * Shares the width of an item view among its header's columns so that cut texts become readable
 * without a horizontal scroll bar where the room allows. One column is flexible: it gives up room
 * to the others and takes what is left. A keeper object attached to the view starts a timer on
 * resizes, shows, vertical scrolling and model changes; the timer first widens cut columns, then
 * shrinks a stretched last column that overflows.
 */
#include "ColumnFit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <utility>

// Serves columns from left to right as shown, so earlier ones get the spare room first; apart from
// the flexible column none is ever narrowed. Does nothing with fewer than two visible columns or
// when the flexible one is hidden.
void WidenCutColumns(const QAbstractItemView& view, QHeaderView& header, const std::vector<int>& keep, int flexible,
                     int flexibleFloor)
{
    std::vector<int> shown;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int column = header.logicalIndex(visual);
        if (column >= 0 && !header.isSectionHidden(column))
            shown.push_back(column);
    }
    if (flexible < 0 && !shown.empty())
        flexible = shown.back();
    const auto found = std::find(shown.begin(), shown.end(), flexible);
    if (shown.size() < 2 || found == shown.end())
        return;
    shown.erase(found);
    auto need = [&](int column) { return std::max(header.sectionSizeHint(column), view.sizeHintForColumn(column)); };
    int used = 0;
    for (const int column : shown)
        used += header.sectionSize(column);
    // A positive floor caps what the flexible column may claim: with a need of 200 and a floor of
    // 90 it reserves 90, leaving 110 more for the others.
    const int flexibleNeed = std::max(flexibleFloor > 0 ? std::min(need(flexible), flexibleFloor) : need(flexible),
                                      header.minimumSectionSize());
    // Cut columns widen only into the room that stays when a vertical scroll bar comes with more
    // rows: a column widened into the bar's place would bring a horizontal scroll bar with it.
    const int room = view.viewport()->width();
    int widenRoom = room;
    if (const QScrollBar* bar = view.verticalScrollBar();
        bar && !bar->isVisible() && view.verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        widenRoom -= view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    // With room 400, a bar of 16, other columns of 100 and 120 and a flexible need of 90, spare is
    // 74. If they are cut by 50 and 40, the first grows to 150 and the second gets the remaining
    // 24; the flexible column ends at 400 - 294 = 106.
    int spare = widenRoom - used - flexibleNeed;
    for (const int column : shown) {
        if (spare <= 0)
            break;
        if (std::find(keep.begin(), keep.end(), column) != keep.end())
            continue;
        const int cut = need(column) - header.sectionSize(column);
        if (cut <= 0)
            continue;
        const int grow = std::min(cut, spare);
        header.resizeSection(column, header.sectionSize(column) + grow);
        used += grow;
        spare -= grow;
    }
    // A stretched last section is sized by the header itself, so it is left alone here.
    const bool stretched = header.stretchLastSection() && header.logicalIndex(header.count() - 1) == flexible;
    if (!stretched)
        header.resizeSection(flexible, std::max(flexibleNeed, room - used));
}

void GiveBackStretchedRoom(const QAbstractItemView& view, QHeaderView& header)
{
    // With room 400 and a length of 430 whose last visible column takes 130, that column shrinks
    // to 100, but not below the header's minimum.
    const int room = view.viewport()->width();
    if (!header.stretchLastSection() || header.length() <= room)
        return;
    int last = -1;
    for (int visual = header.count() - 1; visual >= 0 && last < 0; --visual)
        if (const int column = header.logicalIndex(visual); column >= 0 && !header.isSectionHidden(column))
            last = column;
    if (last < 0)
        return;
    const int others = header.length() - header.sectionSize(last);
    header.resizeSection(last, std::max(header.minimumSectionSize(), room - others));
}

namespace {

// Refits once the events of a change are handled (rows and scroll bars laid out).
class ColumnKeeper : public QObject {
public:
    ColumnKeeper(QAbstractItemView& view, QHeaderView& header, std::vector<int> keep, int flexible, int flexibleFloor)
        : QObject(&view), m_view(&view), m_header(&header), m_keep(std::move(keep)), m_nFlexible(flexible),
          m_nFlexibleFloor(flexibleFloor)
    {
        // Restarting a pending single-shot timer merges a burst of signals into one refit.
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_view && m_header) {
                WidenCutColumns(*m_view, *m_header, m_keep, m_nFlexible, m_nFlexibleFloor);
                GiveBackStretchedRoom(*m_view, *m_header);
            }
        });
        view.viewport()->installEventFilter(this);
        // Rows scrolled into view are measured too: a longer text there widens its column.
        if (QScrollBar* bar = view.verticalScrollBar())
            connect(bar, &QScrollBar::valueChanged, &m_timer, qOverload<>(&QTimer::start));
        // Only the model set at this moment is watched, so the view needs its model beforehand.
        if (QAbstractItemModel* model = view.model()) {
            connect(model, &QAbstractItemModel::modelReset, &m_timer, qOverload<>(&QTimer::start));
            connect(model, &QAbstractItemModel::layoutChanged, &m_timer, qOverload<>(&QTimer::start));
            connect(model, &QAbstractItemModel::rowsInserted, &m_timer, qOverload<>(&QTimer::start));
            connect(model, &QAbstractItemModel::dataChanged, &m_timer, qOverload<>(&QTimer::start));
        }
        m_timer.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_timer.start();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QAbstractItemView> m_view;
    QPointer<QHeaderView> m_header;
    std::vector<int> m_keep;
    int m_nFlexible;
    int m_nFlexibleFloor;
    QTimer m_timer;
};

} // namespace

void KeepColumnsUncut(QAbstractItemView& view, QHeaderView& header, std::vector<int> keep, int flexible, int flexibleFloor)
{
    if (flexible < 0)
        header.setStretchLastSection(true);
    // The view is the keeper's parent and deletes it. A negative flexible is passed on unresolved,
    // so each refit picks the column that is last visible then.
    new ColumnKeeper(view, header, std::move(keep), flexible, flexibleFloor);
}
