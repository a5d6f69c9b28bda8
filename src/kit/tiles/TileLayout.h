#pragma once
// Where the tiles stand: in rows from the top left, as many to a row as the width holds (at least
// one), each of the fixed tile size, with the margins around and between them. Every answer is
// worked out from the index or the point alone, so nothing grows with the number of tiles.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <algorithm>

namespace tiles {

class TileLayout {
public:
    TileLayout() = default;
    TileLayout(const QSize& tile, int horzMargin, int vertMargin, int width, int count);

    int Columns() const { return m_nColumns; }
    int Rows() const;
    // The size that holds every tile and the margins around them (empty without tiles).
    QSize ContentSize() const;
    // The tile at `index` in content coordinates; empty outside 0 to count - 1.
    QRect TileRect(int index) const;
    // The tile under `point` (content coordinates), or -1 on a margin, past the last tile or outside.
    int IndexAt(const QPoint& point) const;

    // Calls `visit(index, rect)` for every tile that meets `area` (content coordinates), row by row.
    template <class Visit>
    void ForEachIn(const QRect& area, Visit visit) const
    {
        if (!Usable() || area.isEmpty())
            return;
        const int firstRow = std::max(0, (area.top() - m_nVertMargin) / StepY());
        const int lastRow = std::min(Rows() - 1, std::max(0, area.bottom() - m_nVertMargin) / StepY());
        const int firstColumn = std::max(0, (area.left() - m_nHorzMargin) / StepX());
        const int lastColumn = std::min(m_nColumns - 1, std::max(0, area.right() - m_nHorzMargin) / StepX());
        for (int row = firstRow; row <= lastRow; ++row)
            for (int column = firstColumn; column <= lastColumn; ++column) {
                const int index = row * m_nColumns + column;
                if (index >= m_nCount)
                    return;
                const QRect rect = TileRect(index);
                if (rect.intersects(area))
                    visit(index, rect);
            }
    }

private:
    bool Usable() const { return m_nCount > 0 && !m_tile.isEmpty(); }
    int StepX() const { return m_tile.width() + m_nHorzMargin; }
    int StepY() const { return m_tile.height() + m_nVertMargin; }

    QSize m_tile;
    int m_nHorzMargin = 0;
    int m_nVertMargin = 0;
    int m_nColumns = 1;
    int m_nCount = 0;
};

} // namespace tiles
