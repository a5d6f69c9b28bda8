#include "NotesListModel.h"

#include "Artwork.h"
#include "FrameRecords.h"
#include "NoteColors.h"

namespace notes {

int NotesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_nodes.size());
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const
{
    const FrameNoteNode* node = index.isValid() && index.column() == 0 ? NodeAt(index.row()) : nullptr;
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return node->strTitle.q();
    case Qt::DecorationRole:
        // A colour outside the table shows no icon.
        if (LookOfNoteColor(node->nColor))
            return m_icons[static_cast<size_t>(node->nColor)];
        return QVariant();
    case NodeRole:
        return QVariant::fromValue(reinterpret_cast<quintptr>(node));
    default:
        return QVariant();
    }
}

Qt::ItemFlags NotesListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void NotesListModel::SetIconSize(const QSize& size, qreal devicePixelRatio)
{
    for (int32_t color = 0; color < static_cast<int32_t>(m_icons.size()); ++color)
        m_icons[static_cast<size_t>(color)] =
            QIcon(ArtworkPixmap(QString::fromLatin1(LookOfNoteColor(color)->art), size, devicePixelRatio));
    if (!m_nodes.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole});
}

void NotesListModel::Fill(const std::deque<FrameNoteNode>& notes)
{
    beginResetModel();
    m_nodes.clear();
    m_nodes.reserve(notes.size());
    for (const FrameNoteNode& node : notes)
        m_nodes.push_back(&node);
    endResetModel();
}

void NotesListModel::Clear()
{
    if (m_nodes.empty())
        return;
    beginResetModel();
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    endResetModel();
}

const FrameNoteNode* NotesListModel::NodeAt(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_nodes.size() ? m_nodes[static_cast<size_t>(row)] : nullptr;
}

} // namespace notes
