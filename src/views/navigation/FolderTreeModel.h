#pragma once
// FolderTreeModel: the folder tree's items, each child list kept sorted by name as users read it
// (the locale's order, case ignored; equal names keep their order of arrival).
//
// A load may put tens of thousands of folders under one parent, so a child list is a row of short
// blocks with the first row of each block beside it: finding a child by row, the row of a child and
// the place of a new name cost a binary search, and an insert moves at most one block's entries.
// Each item keeps the collation key of its name, so a comparison while placing it is a byte compare.
#include <QAbstractItemModel>
#include <QCollator>
#include <QFont>
#include <QIcon>
#include <cstdint>
#include <memory>
#include <vector>

class FolderTreeModel : public QAbstractItemModel {
public:
    static constexpr int kNameRole = Qt::UserRole + 1;  // the folder's name, by which siblings are sorted
    static constexpr int kStateRole = Qt::UserRole + 2; // the check state, 1 to 3
    static constexpr int kImageRole = Qt::UserRole + 3; // the folder image's index

    struct Node;

    // The children of one item in sorted order.
    class ChildList {
    public:
        ChildList();
        ~ChildList();
        ChildList(const ChildList&) = delete;
        ChildList& operator=(const ChildList&) = delete;
        struct Block;

        int Size() const { return m_size; }
        Node* At(int row) const;
        int RowOf(const Node* node) const;
        // The row after every child whose key is not greater than `key`.
        int UpperBound(const QCollatorSortKey& key) const;
        void InsertAt(int row, Node* node);
        void Clear();
        // Calls `visit` with each child in row order.
        template <class Visit>
        void ForEach(Visit visit) const;

    private:
        void Split(size_t index);
        void Restart(size_t from);

        std::vector<std::unique_ptr<Block>> m_blocks;
        std::vector<int> m_starts; // the first row of each block
        int m_size = 0;
    };

    struct ChildList::Block {
        std::vector<Node*> nodes;
        size_t index = 0; // in the list's blocks
    };

    struct Node {
        Node(Node* parentNode, QString nodeName, QCollatorSortKey sortKey, int32_t imageIndex);

        Node* parent;
        QString name;
        QCollatorSortKey key;
        QString text;
        int32_t state = 2;
        int32_t image;
        bool bold = false;
        ChildList children;
        ChildList::Block* block = nullptr; // the block of the parent's list that holds it
        int pos = 0;           // its place in that block
    };

    explicit FolderTreeModel(QObject* parent = nullptr);
    FolderTreeModel(const FolderTreeModel&) = delete;
    FolderTreeModel& operator=(const FolderTreeModel&) = delete;
    ~FolderTreeModel() override;

    // The item under `parent` (nullptr: a top-level item) in its sorted place.
    Node* Insert(Node* parent, const QString& name, int32_t image);
    void Clear();
    Node* Top() { return &m_top; }
    QModelIndex IndexOf(const Node* node) const;
    static Node* NodeOf(const QModelIndex& index) { return static_cast<Node*>(index.internalPointer()); }
    // The node's changed text, bold face or check state is shown.
    void NodeChanged(Node* node);

    void SetImages(std::vector<QIcon> icons) { m_icons = std::move(icons); }
    void SetBoldFont(const QFont& font) { m_boldFont = font; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QCollatorSortKey SortKey(const QString& name) const;
    const Node* NodeOrTop(const QModelIndex& index) const { return index.isValid() ? NodeOf(index) : &m_top; }

    QCollator m_collator;
    Node m_top;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<QIcon> m_icons;
    QFont m_boldFont;
};

template <class Visit>
void FolderTreeModel::ChildList::ForEach(Visit visit) const
{
    for (const auto& block : m_blocks)
        for (Node* node : block->nodes)
            visit(node);
}
