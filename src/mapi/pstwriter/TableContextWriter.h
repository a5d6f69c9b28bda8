#pragma once
// Table contexts (TC): rows of fixed size with the cell-existence bitmap, the row index (a BTH of
// row id to row number), the row matrix in the heap or, once larger than a heap item, in a subnode
// of its own. Kept between writes: adding a row writes the last row-matrix block, the changed heap
// blocks and the index again, not the whole table. Of a large table only what changes stays in memory:
// row-matrix and heap blocks written and unchanged since are read back from the store when needed.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "HeapWriter.h"
#include "Ndb.h"
#include "NodeData.h"
#include "PropertyContextWriter.h"

namespace pstwriter {

struct ColumnDesc {
    uint32_t tag = 0;
    uint16_t ib = 0;
    uint8_t cb = 0;
    uint8_t iBit = 0;
};

class TableContextWriter {
public:
    // A new, empty table with the columns (PidTagLtpRowId and PidTagLtpRowVer are added first).
    TableContextWriter(const Ndb& ndb, const std::vector<uint32_t>& tags);
    // A table read back from its node.
    static std::unique_ptr<TableContextWriter> Load(const Ndb& ndb, uint64_t bidData, uint64_t bidSub);

    const std::vector<ColumnDesc>& Columns() const { return m_cols; }
    bool HasColumn(uint32_t tag) const;
    size_t RowCount() const { return m_rowCount; }
    bool HasRow(uint32_t rowId) const { return RowIndex(rowId).has_value(); }

    // Adds or replaces the row; cells whose tag is not a column are left out.
    void SetRow(uint32_t rowId, const std::vector<Property>& cells);
    bool RemoveRow(uint32_t rowId);
    // The row ids in row order, and the cells of one row (the row id and version columns left out).
    std::vector<uint32_t> RowIds() const;
    std::vector<Property> Row(const Ndb& ndb, uint32_t rowId) const;

    // Writes what changed; the node's data and subnode roots.
    WrittenNode Write(Ndb& ndb);
    // The bytes the next Write writes at most (blocks with their trailers, index blocks included).
    uint64_t PendingBound() const;
    // Releases every block of the table (the node is removed or written anew).
    void Release(Ndb& ndb);

private:
    void Layout(std::vector<uint32_t> tags);
    // The column of a tag; nullptr when the table has none.
    const ColumnDesc* FindColumn(uint32_t tag) const;
    void FreeCells(std::span<const uint8_t> row);
    uint32_t PutCell(const Bytes& value);
    void MarkRow(size_t index);
    // Where the row index puts a row.
    std::optional<size_t> RowIndex(uint32_t rowId) const;
    void IndexRow(uint32_t rowId, size_t index);
    // Rows are kept in chunks of one row-matrix block each (the rows a block holds); a chunk written
    // and unchanged since may be let go of and is read back from its block.
    size_t RowsPerChunk() const { return std::max<size_t>(m_maxBlock / m_rgib[3], 1); }
    std::span<uint8_t> RowAt(size_t index);
    std::span<const uint8_t> RowAt(size_t index) const;
    const Bytes& Chunk(size_t chunk) const;
    void DropWrittenChunks();
    Bytes TcInfo() const;

    const Ndb* m_ndb; // where the blocks the heap lets go of are read back from
    size_t m_maxBlock;
    bool m_unicode;
    std::vector<ColumnDesc> m_cols;
    bool m_colsByTag = false; // m_cols strictly ascending by tag, searched by halves
    uint16_t m_rgib[4] = {0, 0, 0, 0}; // TCI_4b, TCI_2b, TCI_1b, TCI_bm (row size)
    HeapWriter m_heap;
    std::optional<BthWriter> m_index;
    uint32_t m_tcInfoHid = 0;
    mutable std::vector<Bytes> m_rowChunks; // empty: let go of (or a chunk of no rows)
    size_t m_rowCount = 0;
    uint32_t m_rowVersion = 0;

    // Row matrix: a heap item while small, else a subnode written block by block.
    uint32_t m_rowsHid = 0;
    bool m_rowsInSubnode = false;
    uint32_t m_rowMatrixNid = MakeNid(NID_TYPE_LTP, 1);
    BlockStream m_rowStream;
    std::vector<bool> m_dirtyRowBlocks;
    size_t m_nDirtyRowBlocks = 0; // of m_dirtyRowBlocks, those set
    bool m_rowsDirty = true;

    // Subnodes: the row matrix and cell values larger than a heap item.
    std::unordered_map<uint32_t, SubnodeRecord> m_subnodes;
    uint32_t m_nextValueIndex = 0x400;
    uint64_t m_bidSub = 0;
    bool m_subDirty = false;
    std::vector<std::pair<uint32_t, Bytes>> m_pendingValues; // large cells to write
    std::vector<uint64_t> m_droppedBids;
    BlockStream m_heapStream;
};

} // namespace pstwriter
