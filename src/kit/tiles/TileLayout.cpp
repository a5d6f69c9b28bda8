#include "TileLayout.h"

namespace tiles {

TileLayout::TileLayout(const QSize& tile, int horzMargin, int vertMargin, int width, int count)
    : m_tile(tile), m_nHorzMargin(std::max(0, horzMargin)), m_nVertMargin(std::max(0, vertMargin)),
      m_nCount(std::max(0, count))
{
    if (!m_tile.isEmpty())
        m_nColumns = std::max(1, (width - m_nHorzMargin) / StepX());
}

int TileLayout::Rows() const
{
    return Usable() ? (m_nCount + m_nColumns - 1) / m_nColumns : 0;
}

QSize TileLayout::ContentSize() const
{
    if (!Usable())
        return QSize();
    const int columns = std::min(m_nColumns, m_nCount);
    return QSize(m_nHorzMargin + columns * StepX(), m_nVertMargin + Rows() * StepY());
}

QRect TileLayout::TileRect(int index) const
{
    if (!Usable() || index < 0 || index >= m_nCount)
        return QRect();
    const int row = index / m_nColumns;
    const int column = index % m_nColumns;
    return QRect(QPoint(m_nHorzMargin + column * StepX(), m_nVertMargin + row * StepY()), m_tile);
}

int TileLayout::IndexAt(const QPoint& point) const
{
    if (!Usable() || point.x() < m_nHorzMargin || point.y() < m_nVertMargin)
        return -1;
    const int column = (point.x() - m_nHorzMargin) / StepX();
    const int row = (point.y() - m_nVertMargin) / StepY();
    if (column >= m_nColumns)
        return -1;
    const int index = row * m_nColumns + column;
    return index < m_nCount && TileRect(index).contains(point) ? index : -1;
}

} // namespace tiles
