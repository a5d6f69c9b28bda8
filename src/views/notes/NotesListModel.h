#pragma once
// The rows of the notes list: one per note of a notes folder, in the folder's order. Each row points
// at the frame's note record (valid until the mailbox is reset) and shows its title and the icon of
// its colour.
#include <QAbstractListModel>
#include <QIcon>
#include <array>
#include <deque>
#include <vector>

struct FrameNoteNode;

namespace notes {

class NotesListModel : public QAbstractListModel {
public:
    // The note record a row points at (quintptr).
    static constexpr int NodeRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The icons at `size` logical pixels for a screen of `devicePixelRatio`.
    void SetIconSize(const QSize& size, qreal devicePixelRatio);
    // Lists the notes, replacing what the list held.
    void Fill(const std::deque<FrameNoteNode>& notes);
    void Clear();
    // The note of `row`, or null.
    const FrameNoteNode* NodeAt(int row) const;

private:
    std::vector<const FrameNoteNode*> m_nodes;
    std::array<QIcon, 6> m_icons;
};

} // namespace notes
