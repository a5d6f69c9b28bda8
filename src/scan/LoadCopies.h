#pragma once
// The rules of the load for the copies of one NID that it posts: a copy whose item was posted
// before (the same blocks, or content equal to a copy posted), and, of copies side by side in free
// space that the user would see as one item, all but the best. Used by the load entry only.
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "FoundItem.h"
#include "IndexWalk.h"
#include "MessageReader.h"
#include "PropertyParser.h"
#include "ndb/BlockReader.h"
#include "ndb/Index.h"

namespace loadentry {

// FNV-1a over the bytes mixed in.
struct ContentDigest {
    uint64_t value = 0xCBF29CE484222325ull;
    void Mix(const void* data, size_t count)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) {
            value ^= bytes[i];
            value *= 0x100000001B3ull;
        }
    }
};

// A property no view and no writer shows, left out of what the user sees of a copy.
inline bool UnseenProperty(uint32_t id, bool note)
{
    switch (id) {
    case 0x0E08: // PidTagMessageSize
    case 0x0E17: // PidTagMessageStatus
    case 0x0FF9: // PidTagRecordKey
    case 0x0FFF: // PidTagEntryId
    case 0x3FFA: // PidTagLastModifierName
    case 0x3FFB: // PidTagLastModifierEntryId
    case 0x65E2: // PidTagChangeKey
    case 0x65E3: // PidTagPredecessorChangeList
    case 0x67F2: // PidTagLtpRowId
    case 0x67F3: // PidTagLtpRowVer
        return true;
    case 0x3008: return !note; // PidTagLastModificationTime
    default: return false;
    }
}

template <class Engine>
class PostedCopies {
public:
    using Format = typename Engine::FileFormat;
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;

    PostedCopies(Engine& engine, Index& index) : m_engine(engine), m_index(index) {}

    // The block that the reads of `block` take, whose place tells whether the item is deleted: a block
    // accepted by its trailer's signature alone gives way to a CRC-checked block of its id, as the block
    // layer does (a stale index page in free space may pose as such a block of a live item).
    const BlockRef* BlockReadFor(const BlockRef* block) const
    {
        if (!block->bSignatureOnly)
            return block;
        for (const BlockRef* r = ltp::FindBlock<Format>(m_index, block->bid); r; r = m_index.NextDuplicate(r))
            if (!r->bSignatureOnly)
                return r;
        return block;
    }

    // The item of a node copy that was posted before in this load, or of another copy of its NID
    // whose content is the same (old versions with equal content), is not posted again. The content
    // is compared only between copies of one NID, and read again only for such copies.
    bool PostedBefore(const Node* node)
    {
        const auto nidOf = [this](uint32_t i) { return m_posted[i].nid; };
        const uint32_t first = m_postedByNid.Find(node->nid, nidOf);
        PostedCopy mine{node->pDataBlock, node->pSubnodeBlock, node->nid};
        uint32_t last = FlatIdIndex::kNone;
        for (uint32_t i = first; i != FlatIdIndex::kNone; i = m_posted[i].next) {
            if (m_posted[i].data == mine.data && m_posted[i].subnodes == mine.subnodes)
                return true;
            last = i;
        }
        if (first != FlatIdIndex::kNone) {
            mine.SetContent(ContentOf(mine));
            for (uint32_t i = first; i != FlatIdIndex::kNone; i = m_posted[i].next) {
                PostedCopy& c = m_posted[i];
                if (!c.hasContent)
                    c.SetContent(ContentOf(c));
                if (c.content == mine.content)
                    return true;
            }
        }
        const auto added = static_cast<uint32_t>(m_posted.size());
        m_posted.push_back(mine);
        if (last != FlatIdIndex::kNone)
            m_posted[last].next = added;
        else
            m_postedByNid.Insert(node->nid, added, nidOf);
        return false;
    }

    // Copies of one NID side by side in free space whose items the user would see as one (equal in
    // every field the views and the writers take, attachment bytes included): only the best of them
    // is posted, the one read whole from CRC-checked blocks, and of those the newest. The copies from
    // `node` on are weighed when the first of them is to be posted; true when `node` lost.
    bool Outranked(Node* node)
    {
        if (!m_weighed.contains(node)) {
            Node* next = m_index.nodes.NextSibling(node);
            if (!next || next->nid != node->nid)
                return false; // a copy of its own
            WeighCopies(node);
        }
        return m_outranked.contains(node);
    }

private:
    // A node copy that was posted: its blocks, and the digest of its content once compared.
    struct PostedCopy {
        const typename Engine::Block* data;
        const typename Engine::Block* subnodes;
        uint64_t nid = 0;
        uint64_t content = 0; // when hasContent
        uint32_t next = FlatIdIndex::kNone; // the next copy of the same NID
        bool hasContent = false;
        void SetContent(uint64_t digest)
        {
            content = digest;
            hasContent = true;
        }
    };

    void WeighCopies(Node* first)
    {
        struct Weighed {
            Node* node;
            uint64_t digest;
            bool clean;
            RawTime modified;
            uint64_t bid;
        };
        std::vector<Weighed> copies;
        for (Node* c = first; c && c->nid == first->nid; c = m_index.nodes.NextSibling(c)) {
            m_weighed.insert(c);
            if (c->pDataBlock && BlockReadFor(c->pDataBlock)->bInFreeSpace)
                if (std::optional<Weighed> w = Weigh<Weighed>(c))
                    copies.push_back(*w);
        }
        // Better: clean, then newer, then a later block id; of two equal in all, the first met.
        const auto better = [](const Weighed& a, const Weighed& b) {
            return std::tie(a.clean, a.modified, a.bid) > std::tie(b.clean, b.modified, b.bid);
        };
        for (size_t i = 0; i < copies.size(); ++i)
            for (size_t j = 0; j < copies.size(); ++j)
                if (j != i && copies[j].digest == copies[i].digest &&
                    (better(copies[j], copies[i]) || (j < i && !better(copies[i], copies[j])))) {
                    m_outranked.insert(copies[i].node);
                    break;
                }
    }

    // The copy's item read whole (attachment data included) on this thread: what the user sees of it,
    // whether every block it came from passed its CRC, and its age. Nothing when it reads as no item.
    template <class Weighed>
    std::optional<Weighed> Weigh(Node* copy)
    {
        constexpr int32_t kMsgFlagHasAttach = 0x10;
        ndb::BlockReadTrace trace;
        ltp::LtpContext<Format, Index> ctx = m_engine.LtpContextFor(m_index);
        ctx.bSkipAttachmentData = false;
        MessageReader<Format, Index> reader(ctx, m_engine.m_nLegacyCodePage, nullptr);
        RecipientFlags flags;
        const std::unique_ptr<FoundItem> item = reader.ReadMessageNode(copy, flags);
        if (!item || item->folderPart || !indexwalk::IsPublishable(*item))
            return std::nullopt;
        const uint64_t digest = SeenContentOf(copy, *item);
        const bool attachmentsLost = item->messageCore && (item->messageCore->messageFlags & kMsgFlagHasAttach) &&
                                     item->attachments.empty();
        return Weighed{copy, digest, trace.Clean() && !attachmentsLost, item->lastModificationTime,
                       copy->pDataBlock->bid};
    }

    // A digest of what the user sees of a copy: its own properties and its recipient rows as stored,
    // but for those no view and no writer shows (change keys, sizes, row versions, status and flags
    // other than the read mark, the modification time except on notes, whose date it is), and its
    // attachments as read with their bytes.
    uint64_t SeenContentOf(Node* copy, const FoundItem& item)
    {
        using Subnodes = typename Engine::Subnodes;
        const bool note = item.kind == ITEM_KIND_NOTE, appointment = item.kind == ITEM_KIND_APPOINTMENT;
        ContentDigest digest;
        const auto mix = [&digest](const void* data, size_t count) { digest.Mix(data, count); };
        const auto mixText = [&](const Text& t) {
            const uint32_t size = t ? static_cast<uint32_t>(t->size()) : UINT32_MAX;
            mix(&size, sizeof size);
            if (t)
                mix(t->data(), t->size() * sizeof(char16_t));
        };
        const auto mixRows = [&](const PropertyRowList& rows) {
            for (const PropertyRow& row : rows) {
                for (const PropertyValue& v : row.values) {
                    if (UnseenProperty(v.id, note))
                        continue;
                    const uint32_t head[2] = {v.id, v.type};
                    mix(head, sizeof head);
                    if (v.id == 0x0E07 && !appointment && v.data && v.data->size() >= 4) {
                        const uint8_t read = (*v.data)[0] & 0x01; // MSGFLAG_READ, the grid's read mark
                        mix(&read, 1);
                    } else if (v.data) {
                        mix(v.data->data(), v.data->size());
                    }
                }
                const uint8_t end = 0xFF; // row boundary
                mix(&end, 1);
            }
        };
        const Subnodes subnodes =
            copy->pSubnodeBlock ? m_engine.ReadSubnodeTree(&m_index, copy->pSubnodeBlock) : Subnodes{};
        mixRows(m_engine.ReadHeapOnNode(&m_index, copy->pDataBlock, &subnodes));
        if (const auto* table = ltp::FindSubnode(&subnodes, kNidRecipientTable))
            mixRows(m_engine.ReadPropertyContext(&m_index, table->pDataBlock, &subnodes, 0));
        for (const AttachmentEntry& a : item.attachments) {
            for (const Text* t : {&a.fileName, &a.longFileName, &a.mimeTag, &a.contentId, &a.contentLocation})
                mixText(*t);
            const uint32_t size = a.data ? static_cast<uint32_t>(a.data->size()) : UINT32_MAX;
            mix(&size, sizeof size);
            if (a.data)
                mix(a.data->data(), a.data->size());
            const int64_t fields[] = {a.isObject, a.hidden, a.attachmentFlags, static_cast<int64_t>(a.exceptionStart),
                                      static_cast<int64_t>(a.exceptionEnd)};
            mix(fields, sizeof fields);
        }
        return digest.value;
    }

    // A digest of a copy's own properties and its attachment table, as stored.
    uint64_t ContentOf(const PostedCopy& copy)
    {
        using Subnodes = typename Engine::Subnodes;
        const Subnodes subnodes = copy.subnodes ? m_engine.ReadSubnodeTree(&m_index, copy.subnodes) : Subnodes{};
        ContentDigest digest;
        const auto mix = [&digest](const void* data, size_t count) { digest.Mix(data, count); };
        const auto mixRows = [&](const PropertyRowList& rows) {
            for (const PropertyRow& row : rows) {
                for (const PropertyValue& v : row.values) {
                    const uint32_t head[3] = {v.id, v.type, static_cast<uint32_t>(v.size)};
                    mix(head, sizeof head);
                    if (v.data)
                        mix(v.data->data(), v.data->size());
                }
                const uint8_t end = 0xFF; // row boundary
                mix(&end, 1);
            }
        };
        mixRows(m_engine.ReadHeapOnNode(&m_index, copy.data, &subnodes));
        if (const auto* table = ltp::FindSubnode(&subnodes, kNidAttachmentTable))
            mixRows(m_engine.ReadPropertyContext(&m_index, table->pDataBlock, &subnodes, 0));
        return digest.value;
    }

    Engine& m_engine;
    Index& m_index;
    // The copies posted so far, with their content digest once it was needed; the first copy of each
    // NID is found by m_postedByNid, the others through `next`. A few large blocks, however many
    // items were posted, that grow without copying what they hold: they are gone at once when a load
    // ends or is stopped.
    ChunkedStore<PostedCopy, 4096> m_posted;
    FlatIdIndex m_postedByNid;
    // Copies that stand beside others of their NID: those weighed against the rest, and those that
    // lost (another copy that looks the same to the user is posted instead).
    std::unordered_set<const Node*> m_weighed;
    std::unordered_set<const Node*> m_outranked;
};

} // namespace loadentry
