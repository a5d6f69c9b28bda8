#include "ltp/PropertyContext.h"

#include <algorithm>
#include <climits>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "ltp/Subnodes.h"
#include "ndb/VisitedSet.h"

namespace ltp {
namespace {

constexpr uint8_t kBthType = 0xB5;
constexpr size_t kBthHeaderSize = 8;
constexpr int kMaxBthLevels = 8;
constexpr size_t kPcRecordSize = 8;
constexpr size_t kTcInfoSize = 22;
constexpr size_t kColumnSize = 8;

// What one read may produce at most: damaged counts must not turn into unbounded memory.
constexpr size_t kMaxCells = size_t{8} << 20;
constexpr size_t kMaxValueBytes = size_t{512} << 20;

constexpr int32_t kNumericNamed = 1;
constexpr int32_t kStringNamed = 2;
constexpr uint32_t kStringNamedId = 0xFFFFFFFF;

constexpr uint32_t PidTagAttachSize = 0x0E20;
constexpr uint32_t PidTagAttachDataBinary = 0x3701;

enum class TypeClass { Fixed, Variable, Other };

TypeClass Classify(uint32_t type)
{
    switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_BOOLEAN:
        return TypeClass::Fixed;
    case PT_DOUBLE:
    case PT_OBJECT:
    case PT_I8:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_SYSTIME:
    case PT_CLSID:
    case PT_BINARY:
    case PT_MV_LONG:
    case PT_MV_I8:
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
        return TypeClass::Variable;
    default:
        return TypeClass::Other;
    }
}

// A B-tree-on-heap: its key and entry sizes and the items of its leaf level, in key order.
struct Bth {
    uint8_t cbKey = 0;
    uint8_t cbEnt = 0;
    std::vector<std::span<const uint8_t>> leaves;
};

// What the rows of one read keep: the heap pages and the row matrix their values are views into.
struct ContextStorage {
    HeapPageTable pages;
    ValueSpan matrix;
};

// One cell of a table row, or one PC record's value field.
struct Cell {
    uint32_t raw = 0;                  // the 32-bit value or HNID
    std::span<const uint8_t> wide;     // a table cell wider than 4 bytes: the value itself
    bool isWide = false;
};

template <class Format, class Index>
class ContextReader {
public:
    using Block = BlockOf<Index>;
    using List = BasicSubnodeList<Block>;

    ContextReader(const LtpContext<Format, Index>& ctx, std::shared_ptr<ContextStorage> storage,
                  SubnodesView<Block> subnodes, const ContextOptions& options)
        : m_ctx(ctx), m_storage(std::move(storage)), m_pages(m_storage->pages), m_subnodes(subnodes),
          m_options(options)
    {
    }

    // The rows; each keeps the storage its values' views point into.
    PropertyRowList Run()
    {
        PropertyRowList rows = ReadRows();
        for (PropertyRow& row : rows)
            row.keep = m_storage;
        return rows;
    }

    // ContextNamesAny over the pages: the PC's records as ReadPc walks them, ids only.
    std::optional<bool> NamesAny(bool (*wanted)(uint32_t id))
    {
        if (m_pages.empty() || m_pages.front().data.size() < kHeapHeaderSize)
            return std::nullopt;
        const ndb::HeapHeader hdr = ndb::ReadHeapHeader(m_pages.front().data);
        if (hdr.bSig != kHeapSignature || hdr.bClientSig != kClientSigPc)
            return std::nullopt;
        const std::optional<Bth> bth = ReadBth(hdr.hidUserRoot, 2);
        if (!bth || bth->cbEnt != 6)
            return std::nullopt;
        for (const std::span<const uint8_t> leaf : bth->leaves) {
            for (size_t at = 0; at + kPcRecordSize <= leaf.size(); at += kPcRecordSize) {
                PropertyValue v;
                v.id = le::U16(leaf.data() + at);
                Translate(v);
                if (wanted(v.id))
                    return true;
            }
        }
        return false;
    }

private:
    PropertyRowList ReadRows()
    {
        if (m_pages.empty() || m_pages.front().data.size() < kHeapHeaderSize)
            return {};
        const ndb::HeapHeader hdr = ndb::ReadHeapHeader(m_pages.front().data);
        if (hdr.bSig != kHeapSignature)
            return {};
        if (hdr.bClientSig == kClientSigPc)
            return ReadPc(hdr.hidUserRoot);
        if (hdr.bClientSig == kClientSigTc)
            return ReadTc(hdr.hidUserRoot);
        return {};
    }

    PropertyRowList ReadPc(uint32_t hidUserRoot)
    {
        const std::optional<Bth> bth = ReadBth(hidUserRoot, 2);
        if (!bth || bth->cbEnt != 6)
            return {};
        PropertyRow row;
        size_t records = 0;
        for (const std::span<const uint8_t> leaf : bth->leaves)
            records += leaf.size() / kPcRecordSize;
        row.values.reserve(std::min(records, m_cellsLeft));
        for (const std::span<const uint8_t> leaf : bth->leaves) {
            for (size_t at = 0; at + kPcRecordSize <= leaf.size(); at += kPcRecordSize) {
                const uint8_t* r = leaf.data() + at;
                PropertyValue v;
                v.id = le::U16(r);
                v.type = le::U16(r + 2);
                Cell cell;
                cell.raw = le::U32(r + 4);
                if (!Budget(1))
                    break;
                if (FillValue(v, cell))
                    row.values.push_back(std::move(v));
            }
        }
        if (row.values.empty())
            return {};
        PropertyRowList rows;
        rows.push_back(std::move(row));
        return rows;
    }

    PropertyRowList ReadTc(uint32_t hidUserRoot)
    {
        const std::optional<std::span<const uint8_t>> info = HeapItem(m_pages, hidUserRoot);
        if (!info || info->size() < kTcInfoSize || (*info)[0] != kClientSigTc || (*info)[1] == 0)
            return {};
        const size_t cols = std::min<size_t>((*info)[1], (info->size() - kTcInfoSize) / kColumnSize);
        const size_t rowSize = le::U16(info->data() + 8);
        const std::optional<Bth> index = ReadBth(le::U32(info->data() + 10), 4);
        if (!index || rowSize == 0)
            return {};
        size_t indexRows = 0;
        for (const std::span<const uint8_t> leaf : index->leaves)
            indexRows += leaf.size() / (size_t{4} + index->cbEnt);
        ValueSpan& matrix = m_storage->matrix;
        if (ResolveHnid(m_ctx, m_subnodes, m_pages, le::U32(info->data() + 14), matrix,
                        static_cast<int32_t>(rowSize)) != 0)
            return {};
        const size_t rowCount = std::min(indexRows, matrix.bytes.size() / rowSize);
        PropertyRowList rows;
        for (size_t r = 0; r < rowCount && Budget(cols); ++r)
            rows.push_back(ReadRow(*info, cols, matrix.bytes.subspan(r * rowSize, rowSize)));
        for (PropertyRow& row : rows)
            row.rowCount = static_cast<int32_t>(rows.size());
        if (!m_options.bFileOrder)
            std::reverse(rows.begin(), rows.end());
        return rows;
    }

    PropertyRow ReadRow(std::span<const uint8_t> info, size_t cols, std::span<const uint8_t> row)
    {
        PropertyRow out;
        out.values.reserve(cols);
        for (size_t c = 0; c < cols; ++c) {
            const uint8_t* d = info.data() + kTcInfoSize + c * kColumnSize;
            const uint32_t tag = le::U32(d);
            const size_t ibData = le::U16(d + 4);
            const size_t cbData = d[6];
            PropertyValue v;
            v.id = tag >> 16;
            v.type = tag & 0xFFFF;
            Cell cell;
            if (ibData + cbData <= row.size()) { // otherwise the cell is empty
                const std::span<const uint8_t> bytes = row.subspan(ibData, cbData);
                for (size_t i = 0; i < std::min<size_t>(cbData, 4); ++i)
                    cell.raw |= static_cast<uint32_t>(bytes[i]) << (8 * i);
                cell.isWide = cbData > 4;
                cell.wide = bytes;
            }
            if (FillValue(v, cell))
                out.values.push_back(std::move(v));
        }
        return out;
    }

    // The BTH whose header is the item `hidHeader`, with the given key size; its leaf items walked.
    std::optional<Bth> ReadBth(uint32_t hidHeader, uint8_t cbKey)
    {
        const std::optional<std::span<const uint8_t>> h = HeapItem(m_pages, hidHeader);
        if (!h || h->size() < kBthHeaderSize || (*h)[0] != kBthType || (*h)[1] != cbKey || (*h)[3] > kMaxBthLevels)
            return std::nullopt;
        Bth bth;
        bth.cbKey = cbKey;
        bth.cbEnt = (*h)[2];
        const uint32_t hidRoot = le::U32(h->data() + 4);
        ndb::VisitedSet seen;
        if (hidRoot == 0 || !CollectLeaves(bth, hidRoot, (*h)[3], seen) || bth.leaves.empty())
            return std::nullopt;
        return bth;
    }

    // Appends the leaf items under `hid` at `level`; false when the root itself cannot be read.
    bool CollectLeaves(Bth& bth, uint32_t hid, int level, ndb::VisitedSet& seen)
    {
        const std::optional<std::span<const uint8_t>> item = HeapItem(m_pages, hid);
        if (!item || !seen.insert(hid))
            return false;
        if (level == 0) {
            bth.leaves.push_back(*item);
            return true;
        }
        const size_t cbRecord = size_t{bth.cbKey} + 4;
        for (size_t at = 0; at + cbRecord <= item->size(); at += cbRecord)
            CollectLeaves(bth, le::U32(item->data() + at + bth.cbKey), level - 1, seen);
        return true;
    }

    // A mapped id (0x8000 and up) through the file's named-property map: a numeric-named entry gives
    // its LID, a string-named one 0xFFFFFFFF, an entry of another kind 0; pNamed points at the entry.
    // An id without an entry stays as it is.
    void Translate(PropertyValue& v) const
    {
        const NamedPropEntry* e = m_ctx.index.FindNamedProp(static_cast<int32_t>(v.id));
        if (!e)
            return;
        v.pNamed = e;
        v.id = e->kind == kNumericNamed ? e->lid : e->kind == kStringNamed ? kStringNamedId : 0;
    }

    // Fills `v` by its type; false when the value is dropped.
    bool FillValue(PropertyValue& v, const Cell& cell)
    {
        const uint32_t propId = v.id;
        Translate(v);
        switch (Classify(v.type)) {
        case TypeClass::Other:
            v.type = 0;
            return true;
        case TypeClass::Fixed: {
            const std::array<uint8_t, 4> raw{static_cast<uint8_t>(cell.raw), static_cast<uint8_t>(cell.raw >> 8),
                                             static_cast<uint8_t>(cell.raw >> 16),
                                             static_cast<uint8_t>(cell.raw >> 24)};
            SetData(v, ValueBytes::Small(raw), raw.size());
            return true;
        }
        case TypeClass::Variable:
            break;
        }
        if (cell.isWide)
            SetData(v, ValueBytes::View(cell.wide), cell.wide.size());
        else if (IsSubnodeNid(cell.raw))
            ReadSubnodeValue(v, propId, cell.raw);
        else if (!ReadHeapValue(v, cell.raw))
            return false;
        if (v.type == PT_OBJECT && v.data && v.data->size() >= 4)
            ResolveObject(v);
        return true;
    }

    void ReadSubnodeValue(PropertyValue& v, uint32_t propId, uint32_t nid)
    {
        const bool attachmentData = propId == PidTagAttachSize || propId == PidTagAttachDataBinary;
        if (m_ctx.bSkipAttachmentData && v.type == PT_BINARY && attachmentData)
            return; // read later by the preview, export or save that needs it
        ValueSpan span;
        if (ResolveHnid(m_ctx, m_subnodes, m_pages, nid, span, 0) == 0 && !span.bytes.empty()) {
            const size_t size = span.owned.size();
            SetData(v, ValueBytes(std::move(span.owned)), size);
        }
    }

    bool ReadHeapValue(PropertyValue& v, uint32_t hid)
    {
        const std::optional<std::span<const uint8_t>> item = HeapItem(m_pages, hid);
        if (!item)
            return false;
        if (!item->empty())
            SetData(v, ValueBytes::View(*item), item->size());
        return true;
    }

    // A PT_OBJECT value holds the NID of its object's subnode and the object's size. The NID is looked
    // up among the message's subnodes only; a missing subnode leaves the value empty.
    void ResolveObject(PropertyValue& v)
    {
        const auto* entry = FindSubnode(m_subnodes.get(), le::U32(v.data->data()));
        if (!entry || !entry->pDataBlock) {
            v.data.reset();
            v.size = 0;
            return;
        }
        if (!m_options.bAttachmentMode)
            return;
        if (!HoldsPropertyContext(*entry)) {
            TakeObjectBytes(v, *entry);
            return;
        }
        if (m_ctx.onEmbeddedMessage)
            HandOn(*entry);
    }

    // Whether the subnode's data begins as a property context does (an embedded message); an OLE
    // object's subnode holds the object's own bytes instead.
    // Only the first data block is read. One that cannot be read is handed on as a message, which
    // then reads as nothing, as before.
    bool HoldsPropertyContext(const BasicSubnodeEntry<Block>& entry) const
    {
        const Block* first = entry.pDataBlock;
        if ((first->bid & kBidInternal) != 0) {
            const std::vector<uint64_t> ids = DataBlockIds(m_ctx, *first);
            first = ids.empty() ? nullptr : FindBlock<Format, Index>(m_ctx.index, ids.front());
        }
        std::vector<uint8_t> bytes;
        if (!first || ReadBlockOf(m_ctx, *first, bytes, ndb::kDecodeHeap, 0) == 0 || bytes.size() < kHeapHeaderSize)
            return true;
        return bytes[2] == kHeapSignature && bytes[3] == kClientSigPc;
    }

    // The object's bytes from its subnode, unless attachment data waits for the read that needs it;
    // the declared size (the reference's second word) stands while the bytes are not there. An object
    // whose blocks do not give its declared size whole (one of them gone or unreadable) has no bytes:
    // its writers then say that it was lost.
    void TakeObjectBytes(PropertyValue& v, const BasicSubnodeEntry<Block>& entry)
    {
        const uint32_t declared = v.data->size() >= 8 ? le::U32(v.data->data() + 4) : 0;
        v.objectBytes = true;
        v.data.reset();
        v.size = static_cast<int32_t>(std::min<uint32_t>(declared, INT32_MAX));
        if (m_ctx.bSkipAttachmentData)
            return;
        std::vector<uint8_t> bytes = ReadSubnodeData(m_ctx, entry.pDataBlock, 0);
        if (bytes.empty() || (declared != 0 && bytes.size() != declared))
            return;
        const size_t size = bytes.size();
        SetData(v, ValueBytes(std::move(bytes)), size);
    }

    void HandOn(const BasicSubnodeEntry<Block>& entry)
    {
        EmbeddingTrail local;
        EmbeddingTrail& trail = m_ctx.pTrail ? *m_ctx.pTrail : local;
        if (trail.depth >= kMaxEmbeddingDepth || !trail.seen.insert(entry.pDataBlock->ib))
            return;
        List subnodes = ReadSubnodeTree(m_ctx, entry.pSubnodeBlock);
        ++trail.depth;
        m_ctx.onEmbeddedMessage(std::move(subnodes), *entry.pDataBlock, trail);
        --trail.depth;
        if (m_ctx.pbEmbeddedMessageRead)
            *m_ctx.pbEmbeddedMessageRead = 1;
    }

    // Gives `v` the `size` bytes of `bytes`, within the budget of the read.
    void SetData(PropertyValue& v, ValueBytes&& bytes, size_t size)
    {
        if (size > m_bytesLeft) {
            m_bytesLeft = 0;
            return;
        }
        m_bytesLeft -= size;
        v.size = static_cast<int32_t>(size);
        v.data = std::move(bytes);
    }

    bool Budget(size_t cells)
    {
        if (cells > m_cellsLeft || m_bytesLeft == 0)
            return false;
        m_cellsLeft -= cells;
        return true;
    }

    const LtpContext<Format, Index>& m_ctx;
    const std::shared_ptr<ContextStorage> m_storage;
    const HeapPageTable& m_pages;
    const SubnodesView<Block> m_subnodes;
    const ContextOptions m_options;
    size_t m_cellsLeft = kMaxCells;
    size_t m_bytesLeft = kMaxValueBytes;
};

} // namespace

template <class Format, class Index>
PropertyRowList ReadContext(const LtpContext<Format, Index>& ctx, HeapPageTable pages,
                            SubnodesView<BlockOf<Index>> subnodes, const ContextOptions& options)
{
    auto storage = std::make_shared<ContextStorage>();
    storage->pages = std::move(pages);
    return ContextReader<Format, Index>(ctx, std::move(storage), subnodes, options).Run();
}

template <class Format, class Index>
PropertyRowList ReadHeapOnNode(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                               SubnodesView<BlockOf<Index>> subnodes)
{
    return ReadContext(ctx, LoadHeap(ctx, block), subnodes, ContextOptions{});
}

template <class Format, class Index>
PropertyRowList ReadPropertyContext(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                    SubnodesView<BlockOf<Index>> subnodes, bool attachmentMode)
{
    ContextOptions options;
    options.bFileOrder = true;
    options.bAttachmentMode = attachmentMode;
    return ReadContext(ctx, LoadHeap(ctx, block), subnodes, options);
}

template <class Format, class Index>
std::optional<bool> ContextNamesAny(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                    bool (*wanted)(uint32_t id))
{
    auto storage = std::make_shared<ContextStorage>();
    storage->pages = LoadHeap(ctx, block);
    return ContextReader<Format, Index>(ctx, std::move(storage), SubnodesView<BlockOf<Index>>(), ContextOptions{})
        .NamesAny(wanted);
}

#define LTP_INSTANTIATE_CONTEXT(F, I)                                                                              \
    template PropertyRowList ReadContext<F, I>(const LtpContext<F, I>&, HeapPageTable,                             \
                                               SubnodesView<BlockOf<I>>, const ContextOptions&);                   \
    template PropertyRowList ReadHeapOnNode<F, I>(const LtpContext<F, I>&, const BlockOf<I>*,                      \
                                                  SubnodesView<BlockOf<I>>);                                       \
    template PropertyRowList ReadPropertyContext<F, I>(const LtpContext<F, I>&, const BlockOf<I>*,                 \
                                                       SubnodesView<BlockOf<I>>, bool);                            \
    template std::optional<bool> ContextNamesAny<F, I>(const LtpContext<F, I>&, const BlockOf<I>*,                 \
                                                       bool (*)(uint32_t));

LTP_INSTANTIATE_CONTEXT(UnicodeFormat, PstNodeIndex)
LTP_INSTANTIATE_CONTEXT(AnsiFormat, PstNodeIndex)
LTP_INSTANTIATE_CONTEXT(UnicodeFormat, PstIndex)
LTP_INSTANTIATE_CONTEXT(AnsiFormat, PstIndex)
#undef LTP_INSTANTIATE_CONTEXT

} // namespace ltp
