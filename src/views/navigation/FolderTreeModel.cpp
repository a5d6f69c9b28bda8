/*
 * Holds a tree of named nodes, sorted by name among siblings, and serves it to Qt views. Each node
 * keeps its children in a ChildList, a row of small blocks with the first row number of each, so
 * that finding a row, a node's row or an insertion place stays quick in long lists. Insert finds
 * the place, announces the row to the views and stores the node, which m_nodes owns until Clear.
 * Model indexes carry the node's pointer, so indexes and node pointers from before a Clear must
 * not be used after it.
 */
#include "FolderTreeModel.h"

#include <algorithm>

namespace {

// A block holds at most this many children; a fuller one is cut in two.
constexpr size_t kBlockLimit = 128;

} // namespace

// ---------------------------------------------------------------------------------------------
// ChildList

FolderTreeModel::ChildList::ChildList() = default;
FolderTreeModel::ChildList::~ChildList() = default;

// m_starts holds the row of each block's first child, ascending from 0, so the block wanted is the
// one before the first start above `row`. With starts 0, 64 and 192, row 100 falls in block 1 at
// position 36.
FolderTreeModel::Node* FolderTreeModel::ChildList::At(int row) const
{
    if (row < 0 || row >= m_size)
        return nullptr;
    const size_t block = static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), row) - m_starts.begin()) - 1;
    return m_blocks[block]->nodes[static_cast<size_t>(row - m_starts[block])];
}

// Needs no search: the node knows its block and its position there. The checks on the block's
// index and address give -1 for a node that was never inserted or that sits in another list.
int FolderTreeModel::ChildList::RowOf(const Node* node) const
{
    if (!node || !node->block || node->block->index >= m_blocks.size() || m_blocks[node->block->index].get() != node->block)
        return -1;
    return m_starts[node->block->index] + node->pos;
}

// Gives the row after all children with an equal or smaller key, so equal names keep the order in
// which they were inserted. Reading the last child of a block requires that no block is empty;
// InsertAt and Split keep it so.
int FolderTreeModel::ChildList::UpperBound(const QCollatorSortKey& key) const
{
    const auto notGreater = [&key](const Node* node) { return node->key.compare(key) <= 0; };
    // The first block whose last child sorts after the key holds the place (no block: the end).
    const auto block = std::partition_point(m_blocks.begin(), m_blocks.end(),
                                            [&](const auto& b) { return notGreater(b->nodes.back()); });
    if (block == m_blocks.end())
        return m_size;
    const auto& nodes = (*block)->nodes;
    const auto at = std::partition_point(nodes.begin(), nodes.end(), notGreater);
    return m_starts[static_cast<size_t>(block - m_blocks.begin())] + static_cast<int>(at - nodes.begin());
}

void FolderTreeModel::ChildList::InsertAt(int row, Node* node)
{
    row = std::clamp(row, 0, m_size);
    if (m_blocks.empty()) {
        // Blocks are allocated one by one because nodes hold raw pointers to them; growing
        // m_blocks moves only the owning pointers, not the blocks.
        m_blocks.push_back(std::make_unique<Block>());
        m_starts.push_back(0);
    }
    size_t index = m_blocks.size() - 1;
    if (row < m_size)
        index = static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), row) - m_starts.begin()) - 1;
    Block& block = *m_blocks[index];
    const size_t pos = static_cast<size_t>(row - m_starts[index]);
    block.nodes.insert(block.nodes.begin() + static_cast<std::ptrdiff_t>(pos), node);
    node->block = &block;
    // Only positions from the new node onward within this block change; in later blocks just the
    // start rows move, which Restart handles.
    for (size_t i = pos; i < block.nodes.size(); ++i)
        block.nodes[i]->pos = static_cast<int>(i);
    ++m_size;
    Restart(index + 1);
    if (block.nodes.size() > kBlockLimit)
        Split(index);
}

// Runs when a block reaches 129 children: the first 64 stay and the other 65 move to a new block
// right after it. Moved nodes need a new block pointer and position, and the later blocks a new
// index, or RowOf would fail for them.
void FolderTreeModel::ChildList::Split(size_t index)
{
    Block& full = *m_blocks[index];
    auto second = std::make_unique<Block>();
    const size_t half = full.nodes.size() / 2;
    second->nodes.assign(full.nodes.begin() + static_cast<std::ptrdiff_t>(half), full.nodes.end());
    full.nodes.resize(half);
    for (size_t i = 0; i < second->nodes.size(); ++i) {
        second->nodes[i]->block = second.get();
        second->nodes[i]->pos = static_cast<int>(i);
    }
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(second));
    // The zero only makes room; Restart computes the real start from the block before.
    m_starts.insert(m_starts.begin() + static_cast<std::ptrdiff_t>(index + 1), 0);
    for (size_t i = index + 1; i < m_blocks.size(); ++i)
        m_blocks[i]->index = i;
    Restart(index + 1);
}

void FolderTreeModel::ChildList::Restart(size_t from)
{
    // Block 0 always starts at row 0, so the sum begins at block 1 at the earliest. Each start
    // builds on the one before it, so the loop has to run upward.
    for (size_t i = std::max<size_t>(from, 1); i < m_blocks.size(); ++i)
        m_starts[i] = m_starts[i - 1] + static_cast<int>(m_blocks[i - 1]->nodes.size());
}

// Frees the blocks but not the nodes, whose block pointers are then stale; the model's Clear
// deletes the nodes right afterwards.
void FolderTreeModel::ChildList::Clear()
{
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
}

// ---------------------------------------------------------------------------------------------
// The model

FolderTreeModel::Node::Node(Node* parentNode, QString nodeName, QCollatorSortKey sortKey, int32_t imageIndex)
    : parent(parentNode), name(std::move(nodeName)), key(std::move(sortKey)), text(name), image(imageIndex)
{
}

// The top node is never shown and never compared, but a QCollatorSortKey cannot be default
// constructed, so it gets the key of an empty name.
FolderTreeModel::FolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_top(nullptr, QString(), QCollator().sortKey(QString()), -1)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Where the locale's collation supports it, digits compare as numbers, so "Folder 2" comes
    // before "Folder 10".
    m_collator.setNumericMode(true);
}

FolderTreeModel::~FolderTreeModel() = default;

// Keys are stored in the nodes and compared with later ones, so the collator's settings must not
// change while the tree holds nodes, or the order the searches rely on would break.
QCollatorSortKey FolderTreeModel::SortKey(const QString& name) const
{
    // The C locale's keys are the name's own characters: case is ignored by folding it first, as
    // the C locale's comparison does.
    return m_collator.sortKey(m_collator.locale().language() == QLocale::C ? name.toCaseFolded() : name);
}

FolderTreeModel::Node* FolderTreeModel::Insert(Node* parent, const QString& name, int32_t image)
{
    Node* under = parent ? parent : &m_top;
    auto node = std::make_unique<Node>(under, name, SortKey(name), image);
    // The row is found first because Qt must be told of it before the list changes. A null parent
    // means the top level, whose index is the invalid one, as Qt expects for the root.
    const int row = under->children.UpperBound(node->key);
    beginInsertRows(IndexOf(under), row, row);
    under->children.InsertAt(row, node.get());
    m_nodes.push_back(std::move(node));
    endInsertRows();
    return m_nodes.back().get();
}

void FolderTreeModel::Clear()
{
    beginResetModel();
    m_top.children.Clear();
    m_nodes.clear();
    endResetModel();
}

// The row is worked out afresh on each call, so it is right even after siblings were inserted
// above. Null and the top node give the invalid index.
QModelIndex FolderTreeModel::IndexOf(const Node* node) const
{
    if (!node || node == &m_top || !node->parent)
        return {};
    const int row = node->parent->children.RowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<Node*>(node));
}

// Tells the views to redraw the node with all its roles. It does not sort again: the node keeps
// its row and its key.
void FolderTreeModel::NodeChanged(Node* node)
{
    const QModelIndex at = IndexOf(node);
    if (at.isValid())
        emit dataChanged(at, at);
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || (parent.isValid() && parent.column() != 0))
        return {};
    Node* node = NodeOrTop(parent)->children.At(row);
    return node ? createIndex(row, 0, node) : QModelIndex();
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    return child.isValid() ? IndexOf(NodeOf(child)->parent) : QModelIndex();
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return NodeOrTop(parent)->children.Size();
}

int FolderTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = NodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        // The shown text starts as a copy of the name but is a field of its own; kNameRole returns
        // the name itself.
        return node->text;
    case Qt::DecorationRole:
        // An image of -1, or one beyond the loaded icons, gives a row without an icon.
        if (node->image >= 0 && static_cast<size_t>(node->image) < m_icons.size())
            return m_icons[static_cast<size_t>(node->image)];
        return {};
    case Qt::FontRole:
        return node->bold ? QVariant(m_boldFont) : QVariant();
    case kNameRole:
        return node->name;
    case kStateRole:
        return node->state;
    case kImageRole:
        return node->image;
    default:
        return {};
    }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
