/*
 * Edits a table in memory and, on Write, turns it into data blocks and a subnode tree whose root
 * block ids go back to the caller. Row edits touch three things that must agree: the row bytes,
 * the index from row id to row number, and the heap items or subnodes that hold long cells. Dirty
 * flags carry these edits to Write, which settles the rows, long values and index first, then the
 * table header that points at them, then the heap. Load rebuilds the same state from stored
 * blocks, so that later edits rewrite only what they touch. Damaged or oversized tables raise
 * WriteError.
 */
#include "TableContextWriter.h"

#include <algorithm>
#include <utility>

#include "PstTypes.h"

namespace pstwriter {
namespace {
constexpr uint32_t PidTagLtpRowId = Tag(0x67F2, PT_LONG);
constexpr uint32_t PidTagLtpRowVer = Tag(0x67F3, PT_LONG);
// Heap blocks stored and unchanged that a table keeps in memory before it lets go of them all.
constexpr size_t kResidentHeapBlocks = 32;

// The result is the space in the row, not the length of the value: a text of any length takes 4
// bytes here.
uint8_t CellSize(uint16_t type)
{
    const size_t n = FixedSize(type);
    return static_cast<uint8_t>(n ? n : 4); // variable-size cells hold an HNID
}
// Row-matrix chunks written and unchanged that a table keeps in memory before it lets go of them all.
constexpr size_t kResidentRowChunks = 8;

// Bits run from the high end of each byte: bit 10 is in the second bitmap byte under mask 0x20
// (0x80 >> 2).
bool CellBit(std::span<const uint8_t> row, size_t ceb, uint8_t bit) { return (row[ceb + bit / 8] >> (7 - bit % 8)) & 1; }
// Only ever sets a bit, so the row has to be zeroed before it is filled again.
void SetCellBit(std::span<uint8_t> row, size_t ceb, uint8_t bit) { row[ceb + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); }
} // namespace

// The header item is allocated first as 22 zero bytes; its real content depends on the rows and
// index and is put in by Write.
TableContextWriter::TableContextWriter(const Ndb& ndb, const std::vector<uint32_t>& tags)
    : m_ndb(&ndb), m_maxBlock(ndb.MaxBlockData()), m_unicode(ndb.IsUnicode()), m_heap(bTypeTC, ndb.MaxBlockData())
{
    // The reader captures this, so the table must stay at one address as long as its heap is in
    // use. Block numbers of the heap are looked up in m_heapStream, where a block id of 0 means
    // never written.
    m_heap.SetBlockReader([this](size_t block) {
        const uint64_t bid = m_heapStream.Bid(block);
        if (bid == 0)
            throw WriteError("a table's heap block is not in the store");
        return m_ndb->ReadBlock(bid);
    });
    m_tcInfoHid = m_heap.Allocate(Bytes(22, 0));
    m_heap.SetRoot(m_tcInfoHid);
    m_index.emplace(m_heap, 4, m_unicode ? 4 : 2);
    Layout(tags);
}

// Places the cells by width and records where each width group ends. With added columns of 8, 4
// and 2 bytes, they land at 8, 16 and 20, the groups end at 20, 22 and 22, and five columns need
// one bitmap byte, which makes a row of 23 bytes.
void TableContextWriter::Layout(std::vector<uint32_t> tags)
{
    std::erase(tags, PidTagLtpRowId);
    std::erase(tags, PidTagLtpRowVer);
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    // The header stores the column count in one byte, and the two fixed columns count towards it.
    if (tags.size() + 2 > 255)
        throw WriteError("a table cannot have more than 255 columns");
    // Row id and version take bytes 0 to 7 and bits 0 and 1 in a new table; SetRow, RowIds and
    // Load read or write them at these fixed places without looking up the column.
    std::vector<ColumnDesc> cols{{PidTagLtpRowId, 0, 4, 0}, {PidTagLtpRowVer, 4, 4, 1}};
    uint8_t bit = 2;
    for (uint32_t t : tags)
        cols.push_back({t, 0, CellSize(static_cast<uint16_t>(t)), bit++});
    uint16_t at = 8;
    for (uint8_t size : {8, 4, 2, 1}) { // widest cells first keeps them aligned
        for (size_t i = 2; i < cols.size(); ++i) {
            if (cols[i].cb != size)
                continue;
            cols[i].ib = at;
            at = static_cast<uint16_t>(at + size);
        }
        // The 8-byte cells have no end mark of their own: this one closes the 8- and 4-byte cells
        // together.
        if (size == 4)
            m_rgib[0] = at;
        if (size == 2)
            m_rgib[1] = at;
        if (size == 1)
            m_rgib[2] = at;
    }
    m_rgib[3] = static_cast<uint16_t>(at + (cols.size() + 7) / 8);
    // Offsets and bits were given out before this sort and travel with their column, so sorting
    // changes only the search order.
    std::sort(cols.begin(), cols.end(), [](const ColumnDesc& a, const ColumnDesc& b) { return a.tag < b.tag; });
    m_cols = std::move(cols);
    m_colsByTag = true;
}

const ColumnDesc* TableContextWriter::FindColumn(uint32_t tag) const
{
    auto c = m_colsByTag ? std::lower_bound(m_cols.begin(), m_cols.end(), tag,
                                            [](const ColumnDesc& d, uint32_t t) { return d.tag < t; })
                         : std::find_if(m_cols.begin(), m_cols.end(), [&](const ColumnDesc& d) { return d.tag == tag; });
    // The binary search stops at the first tag not below the one sought, so a missing tag can land
    // on another column; hence the second comparison.
    return c != m_cols.end() && c->tag == tag ? &*c : nullptr;
}

bool TableContextWriter::HasColumn(uint32_t tag) const
{
    return std::any_of(m_cols.begin(), m_cols.end(), [&](const ColumnDesc& c) { return c.tag == tag; });
}

// Returns what the cell stores: 0 for an empty value, a heap id, or the node id of a subnode. A
// subnode's record keeps block id 0 until Write has written the value.
uint32_t TableContextWriter::PutCell(const Bytes& value)
{
    if (value.empty())
        return 0;
    if (value.size() <= kMaxHeapItem)
        return m_heap.Allocate(value);
    // A value too large for the heap lives in a subnode of the table.
    SubnodeRecord rec{MakeNid(NID_TYPE_LTP, m_nextValueIndex++), 0, 0};
    m_subnodes[rec.nid] = rec;
    m_pendingValues.emplace_back(rec.nid, value);
    m_subDirty = true;
    return rec.nid;
}

// Must run before a row's bytes are overwritten or cut off, since they hold the only references to
// its long cells. Stored blocks are only queued here and released by Write once the new subnode
// tree no longer lists them.
void TableContextWriter::FreeCells(std::span<const uint8_t> row)
{
    const size_t ceb = m_rgib[2];
    for (const ColumnDesc& c : m_cols) {
        if (FixedSize(static_cast<uint16_t>(c.tag)) || !CellBit(row, ceb, c.iBit))
            continue;
        const uint32_t hnid = le::U32(&row[c.ib]);
        if (hnid == 0)
            continue;
        // The low five bits tell the two kinds of reference apart: heap ids have them all zero,
        // node ids carry their type there.
        if ((hnid & 0x1F) == 0) {
            m_heap.Free(hnid);
            continue;
        }
        auto it = m_subnodes.find(hnid);
        if (it != m_subnodes.end()) {
            if (it->second.bidData)
                m_droppedBids.push_back(it->second.bidData);
            // A value still waiting has to go as well, or Write would bring the erased subnode
            // record back when it looks it up by node id.
            std::erase_if(m_pendingValues, [&](const auto& v) { return v.first == hnid; });
            m_subnodes.erase(it);
            m_subDirty = true;
        }
    }
}

// While the matrix is a heap item it is rewritten whole, so one flag is enough; block flags count
// only once it is in a subnode. The counter rises only when a flag turns on, which keeps it equal
// to the number of flags set, for PendingBound.
void TableContextWriter::MarkRow(size_t index)
{
    m_rowsDirty = true;
    if (!m_rowsInSubnode)
        return;
    const size_t perBlock = m_maxBlock / m_rgib[3];
    const size_t block = index / perBlock;
    if (block >= m_dirtyRowBlocks.size())
        m_dirtyRowBlocks.resize(block + 1, false);
    if (!m_dirtyRowBlocks[block])
        ++m_nDirtyRowBlocks;
    m_dirtyRowBlocks[block] = true;
}

// A known row id is overwritten in place and keeps its row number; a new one is appended. The
// cells given replace the old row entirely: a column not among them ends up absent.
void TableContextWriter::SetRow(uint32_t rowId, const std::vector<Property>& cells)
{
    const size_t rowSize = m_rgib[3];
    std::optional<size_t> at = RowIndex(rowId);
    if (at) {
        FreeCells(RowAt(*at));
    } else {
        // The index stores row numbers in 4 bytes, or 2 in an ANSI store, so there the last
        // possible row number is 0xFFFE.
        const size_t limit = m_unicode ? 0xFFFFFFFFu : 0xFFFFu;
        if (m_rowCount >= limit)
            throw WriteError("the table has as many rows as the format allows");
        at = m_rowCount;
        // The count is a multiple of the chunk size exactly when the last chunk is full or there
        // is none: at 10 rows a chunk, rows 0, 10 and 20 open new ones.
        if (*at % RowsPerChunk() == 0) {
            m_rowChunks.emplace_back();
            m_rowChunks.back().reserve(RowsPerChunk() * rowSize);
        }
        Chunk(m_rowChunks.size() - 1); // the last chunk in memory before it grows
        m_rowChunks.back().resize(m_rowChunks.back().size() + rowSize);
        ++m_rowCount;
        IndexRow(rowId, *at);
    }
    const size_t pos = *at;
    const std::span<uint8_t> row = RowAt(pos);
    // Also clears the existence bitmap, so cells of the replaced row cannot show through.
    std::fill(row.begin(), row.end(), 0);
    const size_t ceb = m_rgib[2];
    Put32(&row[0], rowId);
    Put32(&row[4], ++m_rowVersion);
    SetCellBit(row, ceb, 0);
    SetCellBit(row, ceb, 1);
    for (const Property& p : cells) {
        const uint32_t tag = Tag(p.id, p.type);
        if (tag == PidTagLtpRowId || tag == PidTagLtpRowVer)
            continue;
        const ColumnDesc* c = FindColumn(tag);
        // The first of two cells with the same tag wins. Storing the second would overwrite the
        // reference to the first and leave its heap item or subnode with no owner.
        if (!c || CellBit(row, ceb, c->iBit))
            continue;
        if (FixedSize(p.type)) {
            // A fixed-size value of the wrong length would spill into its neighbour or fill only
            // part of the cell; it is left out and its bit stays clear.
            if (p.data.size() != c->cb)
                continue;
            std::copy(p.data.begin(), p.data.end(), row.begin() + c->ib);
        } else {
            // An empty value stores 0 but still gets its bit, so Row can tell present and empty
            // from absent.
            Put32(&row[c->ib], PutCell(p.data));
        }
        SetCellBit(row, ceb, c->iBit);
    }
    MarkRow(pos);
}

std::optional<size_t> TableContextWriter::RowIndex(uint32_t rowId) const
{
    const std::span<const uint8_t> rec = m_index->Find(rowId);
    if (rec.empty())
        return std::nullopt;
    const size_t pos = rec.size() >= 4 ? le::U32(rec.data()) : le::U16(rec.data());
    // A row number past the end counts as not found, which keeps a bad index entry from reaching
    // outside the matrix.
    return pos < m_rowCount ? std::optional<size_t>(pos) : std::nullopt;
}

// The record width has to match the data size the index was created with in the constructor.
void TableContextWriter::IndexRow(uint32_t rowId, size_t index)
{
    Bytes rec;
    if (m_unicode)
        Append32(rec, static_cast<uint32_t>(index));
    else
        Append16(rec, static_cast<uint16_t>(index));
    m_index->Set(rowId, std::move(rec));
}

// Loads a chunk that was let go of, which changes memory but not the table's content. The expected
// length comes from m_rowCount, so callers that grow or shrink the last chunk must call this
// before they change the count.
const Bytes& TableContextWriter::Chunk(size_t chunk) const
{
    Bytes& c = m_rowChunks[chunk];
    if (!c.empty())
        return c;
    const size_t rows = std::min(RowsPerChunk(), m_rowCount - chunk * RowsPerChunk());
    const uint64_t bid = m_rowStream.Bid(chunk);
    if (rows == 0)
        return c;
    if (!m_rowsInSubnode || bid == 0)
        throw WriteError("a table's rows are not in the store");
    c = m_ndb->ReadBlock(bid);
    if (c.size() != rows * m_rgib[3]) {
        c.clear();
        throw WriteError("a table's row-matrix block read back is not the size it was written");
    }
    return c;
}

// At 10 rows a chunk, row 23 is the fourth row of the third chunk (23 / 10 = 2, 23 % 10 = 3).
std::span<const uint8_t> TableContextWriter::RowAt(size_t index) const
{
    const size_t rowSize = m_rgib[3];
    const Bytes& c = Chunk(index / RowsPerChunk());
    return std::span(c).subspan(index % RowsPerChunk() * rowSize, rowSize);
}

// Whoever writes through this span must also call MarkRow, or the change may be dropped with its
// chunk and never reach the store.
std::span<uint8_t> TableContextWriter::RowAt(size_t index)
{
    const std::span<const uint8_t> row = std::as_const(*this).RowAt(index);
    return {const_cast<uint8_t*>(row.data()), row.size()};
}

// The last chunk is neither counted nor dropped, because rows are added and removed there. Up to 8
// others may stay; with more, each one that is unchanged and has a stored block goes at once, and
// changed ones stay since memory holds their only current copy.
void TableContextWriter::DropWrittenChunks()
{
    if (!m_rowsInSubnode || m_rowChunks.size() <= kResidentRowChunks + 1)
        return;
    size_t resident = 0;
    for (size_t c = 0; c + 1 < m_rowChunks.size(); ++c)
        resident += !m_rowChunks[c].empty();
    if (resident <= kResidentRowChunks)
        return;
    for (size_t c = 0; c + 1 < m_rowChunks.size(); ++c)
        if (c < m_dirtyRowBlocks.size() && !m_dirtyRowBlocks[c] && m_rowStream.Bid(c) != 0)
            Bytes().swap(m_rowChunks[c]);
}

// Keeps the matrix free of gaps by moving the last row, so row order is not insertion order:
// removing B from A B C D leaves A D C.
bool TableContextWriter::RemoveRow(uint32_t rowId)
{
    const std::optional<size_t> at = RowIndex(rowId);
    if (!at)
        return false;
    const size_t pos = *at;
    FreeCells(RowAt(pos));
    m_index->Erase(rowId);
    const size_t last = m_rowCount - 1;
    if (pos != last) { // the last row fills the gap
        // Fetching the second row may load another chunk, but that fills an existing slot and does
        // not move the first row's bytes.
        const std::span<const uint8_t> from = RowAt(last);
        const std::span<uint8_t> to = RowAt(pos);
        std::copy(from.begin(), from.end(), to.begin());
        // The moved row takes its references to long cells along. They now belong to this
        // position, so the old copy at the end is cut off without FreeCells.
        IndexRow(le::U32(to.data()), pos);
        MarkRow(pos);
    }
    // The last chunk has to be in memory before it is shortened, and must be loaded while
    // m_rowCount still includes the row being cut.
    Chunk(m_rowChunks.size() - 1);
    m_rowChunks.back().resize(m_rowChunks.back().size() - m_rgib[3]);
    if (m_rowChunks.back().empty())
        m_rowChunks.pop_back();
    --m_rowCount;
    // Marks the block of the new last row. If the removal emptied a whole block, Write cuts that
    // one off by the chunk count.
    MarkRow(m_rowCount == 0 ? 0 : m_rowCount - 1);
    return true;
}

// Reads every chunk, so those let go of come back into memory and stay until a later Write drops
// them.
std::vector<uint32_t> TableContextWriter::RowIds() const
{
    std::vector<uint32_t> ids;
    ids.reserve(m_rowCount);
    for (size_t i = 0; i < m_rowCount; ++i)
        ids.push_back(le::U32(RowAt(i).data()));
    return ids;
}

std::vector<Property> TableContextWriter::Row(const Ndb& ndb, uint32_t rowId) const
{
    std::vector<Property> cells;
    const std::optional<size_t> at = RowIndex(rowId);
    if (!at)
        return cells;
    const std::span<const uint8_t> row = RowAt(*at);
    const size_t ceb = m_rgib[2];
    for (const ColumnDesc& c : m_cols) {
        // The layout of a loaded table comes from the file, so bitmap and cell positions are
        // checked against the row before use.
        if (c.tag == PidTagLtpRowId || c.tag == PidTagLtpRowVer || ceb + c.iBit / 8 >= row.size() ||
            !CellBit(row, ceb, c.iBit) || size_t{c.ib} + c.cb > row.size())
            continue;
        Property p;
        p.id = static_cast<uint16_t>(c.tag >> 16);
        p.type = static_cast<uint16_t>(c.tag);
        if (FixedSize(p.type)) {
            p.data.assign(row.begin() + c.ib, row.begin() + c.ib + c.cb);
        } else if (c.cb == 4) {
            const uint32_t hnid = le::U32(&row[c.ib]);
            // Present but empty: the property is returned with no data.
            if (hnid == 0) {
            } else if ((hnid & 0x1F) == 0) {
                const auto item = m_heap.Get(hnid);
                p.data.assign(item.begin(), item.end());
            } else if (auto sub = m_subnodes.find(hnid); sub != m_subnodes.end()) {
                p.data = ReadDataTree(ndb, sub->second.bidData);
            } else {
                // A reference to a subnode the table does not have leaves the cell out instead of
                // failing the row.
                continue;
            }
        } else {
            continue;
        }
        cells.push_back(std::move(p));
    }
    return cells;
}

// The fixed part is 22 bytes (2 + 4 × 2 + 3 × 4) and each column adds 8, so five columns give 62.
// Load reads the index header at offset 10 and the rows' place at 14.
Bytes TableContextWriter::TcInfo() const
{
    Bytes b;
    b.reserve(22 + 8 * m_cols.size());
    b.push_back(bTypeTC);
    b.push_back(static_cast<uint8_t>(m_cols.size()));
    for (uint16_t v : m_rgib)
        Append16(b, v);
    Append32(b, m_index->HeaderHid());
    Append32(b, m_rowsInSubnode ? m_rowMatrixNid : m_rowsHid);
    Append32(b, 0); // hidIndex: deprecated
    for (const ColumnDesc& c : m_cols) {
        Append32(b, c.tag);
        Append16(b, c.ib);
        b.push_back(c.cb);
        b.push_back(c.iBit);
    }
    return b;
}

// The order matters: each step records ids that the one before produced. The header names the rows
// and index, the heap blocks contain the header, and the subnode tree lists the root blocks of the
// matrix and the long values.
WrittenNode TableContextWriter::Write(Ndb& ndb)
{
    const size_t rowSize = m_rgib[3];
    const size_t total = m_rowCount * rowSize;
    if (m_rowsDirty) {
        if (total <= kMaxHeapItem) {
            Bytes all; // read before the blocks it may come from go
            all.reserve(total);
            for (size_t c = 0; c < m_rowChunks.size(); ++c)
                AppendBytes(all, Chunk(c));
            if (m_rowsInSubnode) {
                m_rowStream.Release(ndb);
                m_subnodes.erase(m_rowMatrixNid);
                m_rowsInSubnode = false;
                m_subDirty = true;
            }
            if (all.empty()) {
                if (m_rowsHid)
                    m_heap.Free(m_rowsHid);
                m_rowsHid = 0;
            } else {
                m_rowsHid = m_rowsHid ? m_heap.Replace(m_rowsHid, std::move(all)) : m_heap.Allocate(std::move(all));
            }
        } else {
            const size_t blocks = m_rowChunks.size();
            if (!m_rowsInSubnode) {
                if (m_rowsHid)
                    m_heap.Free(m_rowsHid);
                m_rowsHid = 0;
                m_rowsInSubnode = true;
                // No block of the matrix exists in the stream yet, so each one counts as changed.
                m_dirtyRowBlocks.assign(blocks, true);
            }
            m_dirtyRowBlocks.resize(std::max(m_dirtyRowBlocks.size(), blocks), false);
            for (size_t b = 0; b < blocks; ++b) {
                // Unchanged blocks keep their stored copy, but one past the stream's end has none
                // and is written whatever its flag says.
                if (!m_dirtyRowBlocks[b] && b < m_rowStream.Count())
                    continue;
                m_rowStream.Set(b, Chunk(b));
            }
            m_rowStream.Truncate(blocks);
            m_dirtyRowBlocks.assign(blocks, false);
            m_nDirtyRowBlocks = 0;
            const uint64_t root = m_rowStream.Write(ndb);
            DropWrittenChunks();
            auto& rec = m_subnodes[m_rowMatrixNid];
            // The subnode tree stores the matrix's root block id, so a new root means a new tree.
            // A record just created has node id 0 and is caught by the second test.
            if (rec.bidData != root || rec.nid != m_rowMatrixNid) {
                rec = {m_rowMatrixNid, root, 0};
                m_subDirty = true;
            }
        }
        m_rowsDirty = false;
    }
    for (auto& [nid, value] : m_pendingValues)
        m_subnodes[nid].bidData = WriteDataTree(ndb, value);
    m_pendingValues.clear();
    m_index->Store();
    m_tcInfoHid = m_heap.Replace(m_tcInfoHid, TcInfo());
    m_heap.SetRoot(m_tcInfoHid);
    m_heap.Store(m_heapStream);
    WrittenNode out;
    out.bidData = m_heapStream.Write(ndb);
    // Only after the stream is written, because a dropped heap block is read back through the
    // block id found there.
    m_heap.DropStoredBlocks(kResidentHeapBlocks);
    if (m_subDirty) {
        ReleaseSubnodeIndex(ndb, m_bidSub);
        std::vector<SubnodeRecord> subs;
        for (const auto& [nid, rec] : m_subnodes)
            subs.push_back(rec);
        m_bidSub = WriteSubnodeTree(ndb, std::move(subs));
        m_subDirty = false;
    }
    for (uint64_t bid : m_droppedBids)
        ndb.Release(bid);
    m_droppedBids.clear();
    out.bidSub = m_bidSub;
    return out;
}

// Errs upwards on purpose: a new matrix block may count both as changed and as past the stream's
// end.
uint64_t TableContextWriter::PendingBound() const
{
    const uint64_t block = m_maxBlock + 64; // a block with its trailer, at most
    const size_t rowSize = m_rgib[3];
    const uint64_t total = m_rowCount * rowSize;
    uint64_t bytes = (m_heap.BlockCount() + 2) * block; // the heap (row index, cells, the matrix while small)
    if (total > kMaxHeapItem) {
        const uint64_t perBlock = std::max<uint64_t>(m_maxBlock / rowSize, 1);
        // Rounds up: 25 rows at 10 a block take 3 blocks.
        const uint64_t blocks = (m_rowCount + perBlock - 1) / perBlock;
        const uint64_t changed = m_rowsInSubnode ? m_nDirtyRowBlocks + (blocks > m_rowStream.Count() ? blocks - m_rowStream.Count() : 0)
                                                 : blocks;
        bytes += (changed + blocks / 500 + 2) * block; // the changed blocks, the XBLOCKs and XXBLOCK over all
    }
    // Each value counts its own bytes plus its whole blocks and two more: one 2.5 blocks long adds
    // 4 blocks on top of its size.
    for (const auto& [nid, value] : m_pendingValues)
        bytes += value.size() + (value.size() / m_maxBlock + 2) * block;
    bytes += (m_subnodes.size() * 24 / m_maxBlock + 2) * block; // the subnode tree
    return bytes;
}

void TableContextWriter::Release(Ndb& ndb)
{
    m_heapStream.Release(ndb);
    if (m_rowsInSubnode)
        m_rowStream.Release(ndb);
    // The matrix was released through its stream above, so it is skipped here or its blocks would
    // be released twice. Values not yet written have block id 0.
    for (const auto& [nid, rec] : m_subnodes)
        if (nid != m_rowMatrixNid && rec.bidData)
            ndb.Release(rec.bidData);
    for (uint64_t bid : m_droppedBids)
        ndb.Release(bid);
    m_droppedBids.clear();
    ReleaseSubnodeIndex(ndb, m_bidSub);
    m_bidSub = 0;
}

// Starts from an empty table and replaces its heap, columns and index with the stored ones.
std::unique_ptr<TableContextWriter> TableContextWriter::Load(const Ndb& ndb, uint64_t bidData, uint64_t bidSub)
{
    auto tc = std::unique_ptr<TableContextWriter>(new TableContextWriter(ndb, {}));
    std::vector<Bytes> blocks;
    for (uint64_t leaf : DataTreeLeaves(ndb, bidData, nullptr))
        blocks.push_back(ndb.ReadBlock(leaf));
    if (!tc->m_heap.Load(blocks))
        throw WriteError("a table context is damaged");
    // Ties the heap's block numbers to the stored blocks, which the block reader needs once heap
    // blocks leave memory.
    tc->m_heapStream.Adopt(ndb, bidData);
    tc->m_tcInfoHid = tc->m_heap.Root();
    const auto infoItem = tc->m_heap.Get(tc->m_tcInfoHid);
    const Bytes info(infoItem.begin(), infoItem.end());
    if (info.size() < 22 || info[0] != bTypeTC || info.size() < 22 + 8u * info[1])
        throw WriteError("a table context is damaged");
    tc->m_cols.clear();
    for (size_t i = 0; i < 4; ++i)
        tc->m_rgib[i] = le::U16(&info[2 + 2 * i]);
    for (size_t i = 0; i < info[1]; ++i) {
        const uint8_t* d = &info[22 + 8 * i];
        tc->m_cols.push_back({le::U32(d), le::U16(d + 4), d[6], d[7]});
    }
    // A table written elsewhere may list its columns out of order (or one twice): searched in turn.
    tc->m_colsByTag = std::adjacent_find(tc->m_cols.begin(), tc->m_cols.end(), [](const ColumnDesc& a, const ColumnDesc& b) {
                          return a.tag >= b.tag;
                      }) == tc->m_cols.end();
    const size_t rowSize = tc->m_rgib[3];
    // The row size divides the matrix length and the block size below, so zero has to stop here.
    if (rowSize == 0)
        throw WriteError("a table context is damaged");
    tc->m_index.emplace(BthWriter::Load(tc->m_heap, le::U32(&info[10])));
    for (const auto& s : ReadSubnodeTree(ndb, bidSub)) {
        tc->m_subnodes[s.nid] = s;
        // New long cells must not reuse a node id in this table: with 0x405 the highest index
        // found, the next one is 0x406.
        if (NidType(s.nid) == NID_TYPE_LTP)
            tc->m_nextValueIndex = std::max(tc->m_nextValueIndex, NidIndex(s.nid) + 1);
    }
    tc->m_bidSub = bidSub;
    const uint32_t hnidRows = le::U32(&info[14]);
    Bytes rows;
    if (hnidRows != 0 && (hnidRows & 0x1F) == 0) {
        tc->m_rowsHid = hnidRows;
        const auto item = tc->m_heap.Get(hnidRows);
        rows.assign(item.begin(), item.end());
    } else if (hnidRows != 0) {
        auto it = tc->m_subnodes.find(hnidRows);
        if (it == tc->m_subnodes.end())
            throw WriteError("a table's row matrix is missing");
        // The matrix keeps the node id it was stored under, which need not be the default one.
        tc->m_rowMatrixNid = hnidRows;
        tc->m_rowsInSubnode = true;
        tc->m_rowStream.Adopt(ndb, it->second.bidData);
        rows = ReadDataTree(ndb, it->second.bidData);
    }
    // Rows never span blocks of the matrix and the blocks carry no padding: joined, they are rows.
    tc->m_rowCount = rows.size() / rowSize;
    const size_t perChunk = tc->RowsPerChunk();
    // 25 rows at 10 a chunk become chunks of 10, 10 and 5.
    for (size_t at = 0; at < tc->m_rowCount; at += perChunk) {
        const size_t n = std::min(perChunk, tc->m_rowCount - at);
        tc->m_rowChunks.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(at * rowSize),
                                     rows.begin() + static_cast<std::ptrdiff_t>((at + n) * rowSize));
    }
    // Continues from the highest version in the rows, so the next SetRow gives a larger one.
    for (size_t i = 0; i < tc->m_rowCount; ++i)
        tc->m_rowVersion = std::max(tc->m_rowVersion, le::U32(tc->RowAt(i).data() + 4));
    // A table starts out marked as changed; without this reset the first Write would put out the
    // row matrix again for nothing.
    tc->m_rowsDirty = false;
    tc->m_dirtyRowBlocks.assign(tc->m_rowStream.Count(), false);
    return tc;
}

} // namespace pstwriter
