#include "TileModel.h"

namespace tiles {

int TileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant TileModel::data(const QModelIndex& index, int role) const
{
    const CBCGPWinUITile* tile = index.isValid() && index.column() == 0 ? At(index.row()) : nullptr;
    if (!tile)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return tile->GetHeader().q();
    case TextRole:
        return tile->GetText().q();
    case Qt::ToolTipRole:
        return tile->GetToolTipText().q();
    case Qt::DecorationRole:
        return tile->GetImage().isNull() ? QVariant() : QVariant(tile->GetImage());
    case Qt::ForegroundRole:
        return tile->GetTextColor().isValid() ? QVariant(tile->GetTextColor()) : QVariant();
    case Qt::BackgroundRole:
        return tile->GetBackgroundColor().isValid() ? QVariant(tile->GetBackgroundColor()) : QVariant();
    case BorderRole:
        return tile->GetBorderColor().isValid() ? QVariant(tile->GetBorderColor()) : QVariant();
    case NameRole:
        return tile->GetName().q();
    default:
        return QVariant();
    }
}

Qt::ItemFlags TileModel::flags(const QModelIndex& index) const
{
    // Tiles are shown, never selected or edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void TileModel::Append(CBCGPWinUITile tile)
{
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    m_tiles.push_back(std::move(tile));
    endInsertRows();
}

void TileModel::Append(std::vector<CBCGPWinUITile> tiles)
{
    if (tiles.empty())
        return;
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(tiles.size()) - 1);
    m_tiles.insert(m_tiles.end(), std::make_move_iterator(tiles.begin()), std::make_move_iterator(tiles.end()));
    endInsertRows();
}

void TileModel::Clear()
{
    if (m_tiles.empty())
        return;
    beginResetModel();
    m_tiles.clear();
    m_tiles.shrink_to_fit();
    endResetModel();
}

const CBCGPWinUITile* TileModel::At(int row) const
{
    return row >= 0 && row < Count() ? &m_tiles[static_cast<size_t>(row)] : nullptr;
}

} // namespace tiles
