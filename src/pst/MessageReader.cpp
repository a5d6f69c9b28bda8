#include "MessageReader.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "PropertyFieldTable.h"
#include "ltp/PropertyContext.h"
#include "ltp/Subnodes.h"

namespace {

// Table nodes (contents, hierarchy, recipient, attachment and index tables: NID types 0x0A to 0x13)
// hold rows about other nodes; read as a message their last row would pose as a second copy of an item.
bool IsTableNid(uint64_t nid)
{
    const uint64_t type = nid & 0x1F;
    return type >= 0x0A && type <= 0x13;
}

// Folder nodes (NID types 0x02 normal and 0x03 search folder) are folders whatever properties they
// hold: one without a count or any other folder property is no item.
bool IsFolderNid(uint64_t nid)
{
    const uint64_t type = nid & 0x1F;
    return type == 0x02 || type == 0x03;
}

bool Has(const Text& text)
{
    return text && !text->empty();
}

int32_t* FlagOf(RecipientFlags& flags, uint32_t type)
{
    switch (type) {
    case kRecipientOriginator:
        return &flags.originator;
    case kRecipientTo:
        return &flags.to;
    case kRecipientCc:
        return &flags.cc;
    case kRecipientBcc:
        return &flags.bcc;
    default:
        return nullptr; // a type with a flag bit (such as 0x80000001) sets nothing
    }
}

} // namespace

bool IsCompleteRecipient(const RecipientEntry& entry)
{
    return Has(entry.addressType) && Has(entry.displayName) && (Has(entry.emailAddress) || Has(entry.smtpAddress));
}

// A message's subnodes as its contexts see them. A nested tree's NIDs belong to the subnode that owns
// the tree and may repeat NIDs of the message's own tree (an embedded message has its own recipient
// table 0x692, say), so each context sees its own scope only: the message's context, its tables and
// the lookups of its subnodes see the message's own entries (level 0); a context held in a subnode
// (a table's row matrix, an attachment's data or embedded message) sees that subnode's own tree.
template <class Format, class Index>
class MessageReader<Format, Index>::SubnodeLookup {
public:
    SubnodeLookup(const ltp::LtpContext<Format, Index>& ctx, const Subnodes& flat) : m_ctx(ctx)
    {
        m_own.reserve(flat.size());
        for (const auto& e : flat)
            if (e.level == 0)
                m_own.push_back(e);
        if (m_own.size() > kFew) {
            // Sorted by NID, entries of one NID in list order: the first of a NID comes first.
            m_byNid.reserve(m_own.size());
            for (const auto& e : m_own)
                m_byNid.push_back(&e);
            std::stable_sort(m_byNid.begin(), m_byNid.end(), [](const auto* a, const auto* b) { return a->nid < b->nid; });
        }
    }
    SubnodeLookup(const SubnodeLookup&) = delete;
    SubnodeLookup& operator=(const SubnodeLookup&) = delete;

    // The list for the message's own context.
    const Subnodes* list() const { return &m_own; }
    bool empty() const { return m_own.empty(); }
    // The first of the message's own entries with `nid` that has a data block, or null.
    const BasicSubnodeEntry<Block>* Find(uint32_t nid) const
    {
        const BasicSubnodeEntry<Block>* first = nullptr;
        if (m_byNid.empty()) {
            first = ltp::FindSubnode(&m_own, nid);
        } else {
            const auto it = std::lower_bound(m_byNid.begin(), m_byNid.end(), nid,
                                             [](const auto* e, uint32_t n) { return e->nid < n; });
            first = it != m_byNid.end() && (*it)->nid == nid ? *it : nullptr;
        }
        return first && first->pDataBlock ? first : nullptr;
    }
    // The list for a context held in `owner`: the owner's own tree.
    Subnodes ScopeOf(const BasicSubnodeEntry<Block>& owner) const
    {
        return owner.pSubnodeBlock ? ltp::ReadSubnodeTree(m_ctx, owner.pSubnodeBlock) : Subnodes{};
    }

private:
    // Up to this many entries are searched in list order.
    static constexpr size_t kFew = 16;

    const ltp::LtpContext<Format, Index>& m_ctx;
    Subnodes m_own;
    std::vector<const BasicSubnodeEntry<Block>*> m_byNid; // empty while m_own has at most kFew entries
};

template <class Format, class Index>
MessageReader<Format, Index>::MessageReader(const ltp::LtpContext<Format, Index>& ctx, uint32_t legacyCodePage,
                                            EmbeddedItemSink sink)
    : m_ctx(ctx), m_onEmbeddedMessage(ctx.onEmbeddedMessage), m_nLegacyCodePage(legacyCodePage),
      m_sink(std::move(sink))
{
    m_ctx.onEmbeddedMessage = nullptr;
    m_ctx.pTrail = nullptr;
    if (!m_onEmbeddedMessage)
        m_onEmbeddedMessage = [this](Subnodes&& subnodes, const Block& block, ltp::EmbeddingTrail& trail) {
            ReadEmbeddedMessage(std::move(subnodes), block, trail);
        };
}

template <class Format, class Index>
std::unique_ptr<FoundItem> MessageReader<Format, Index>::ReadMessageNode(const Node* node, RecipientFlags& flags)
{
    return ReadNode(node, &flags);
}

template <class Format, class Index>
std::unique_ptr<FoundItem> MessageReader<Format, Index>::ReadOwnProperties(const Node* node)
{
    return ReadNode(node, nullptr);
}

template <class Format, class Index>
bool MessageReader<Format, Index>::ReadsAsNoFolder(const Node* node) const
{
    if (!node || !node->pDataBlock || IsTableNid(node->nid))
        return true;
    if (IsFolderNid(node->nid))
        return false;
    const std::optional<bool> folderField = ltp::ContextNamesAny(m_ctx, node->pDataBlock, &FillsFolderPart);
    return folderField && !*folderField;
}

template <class Format, class Index>
std::unique_ptr<FoundItem> MessageReader<Format, Index>::ReadNode(const Node* node, RecipientFlags* flags)
{
    if (!node || !node->pDataBlock || IsTableNid(node->nid))
        return nullptr;
    // The subnode tree is read when a value of the own properties names a subnode, or for the tables.
    std::optional<SubnodeLookup> lookup;
    const typename ltp::SubnodesView<Block>::Read subnodes = [&]() -> const Subnodes* {
        if (!lookup)
            lookup.emplace(m_ctx, node->pSubnodeBlock ? ltp::ReadSubnodeTree(m_ctx, node->pSubnodeBlock) : Subnodes{});
        return lookup->list();
    };
    PropertyRowList rows = ReadOwnContext(node->pDataBlock, ltp::SubnodesView<Block>(subnodes));
    if (rows.empty())
        return nullptr;
    // The code page of the recipients' and attachments' 8-bit texts is the message's own (taken
    // before the parser releases the values it does not keep).
    const uint32_t codePage = RowCodePage(rows.front(), m_nLegacyCodePage);
    std::unique_ptr<FoundItem> item = FoundItem::Create();
    if (Parser::ParseProperties(&rows.front(), item.get(), PARSE_MODE_MESSAGE, m_nLegacyCodePage) != 0)
        return nullptr;
    rows.clear();
    if (IsFolderNid(node->nid))
        item->EnsureFolderPart();

    if (!flags || subnodes()->empty())
        return item;
    if (item->messageCore)
        ReadRecipients(*item, *lookup, codePage, *flags);
    // The node's own context is never read again as one of its embedded messages.
    ltp::EmbeddingTrail trail;
    trail.seen.insert(node->pDataBlock->ib);
    if (!ReadAttachments(*item, *lookup, codePage, trail))
        return nullptr;
    return item;
}

template <class Format, class Index>
void MessageReader<Format, Index>::ReadEmbeddedMessage(Subnodes&& subnodes, const Block& block,
                                                       ltp::EmbeddingTrail& trail)
{
    const Subnodes own = std::move(subnodes);
    const SubnodeLookup lookup(m_ctx, own);
    PropertyRowList rows = ltp::ReadPropertyContext(m_ctx, &block, lookup.list(), false);
    if (rows.empty())
        return;
    const uint32_t codePage = RowCodePage(rows.front(), m_nLegacyCodePage);
    std::unique_ptr<FoundItem> item = FoundItem::Create();
    if (Parser::ParseProperties(&rows.front(), item.get(), PARSE_MODE_MESSAGE, m_nLegacyCodePage) != 0)
        return;
    rows.clear();
    if (!lookup.empty()) {
        // The embedded message's own recipients; their flags describe it, not the node being read.
        RecipientFlags own;
        if (item->messageCore)
            ReadRecipients(*item, lookup, codePage, own);
        if (!ReadAttachments(*item, lookup, codePage, trail))
            return;
    }
    if (m_sink)
        m_sink(std::move(item), trail.depth);
}

template <class Format, class Index>
PropertyRowList MessageReader<Format, Index>::ReadOwnContext(const Block* block,
                                                             ltp::SubnodesView<Block> subnodes) const
{
    // For a property context the two readers give the same row (a heap on several blocks included),
    // so the Advance Scan's second try with the other reader could never find more.
    if constexpr (kScanKindOf<Index> == ScanKind::Normal)
        return ltp::ReadHeapOnNode(m_ctx, block, subnodes);
    else
        return ltp::ReadPropertyContext(m_ctx, block, subnodes, false);
}

template <class Format, class Index>
void MessageReader<Format, Index>::ReadRecipients(FoundItem& item, const SubnodeLookup& subnodes, uint32_t codePage,
                                                  RecipientFlags& flags) const
{
    const auto* table = subnodes.Find(kNidRecipientTable);
    if (!table)
        return;
    const Subnodes scope = subnodes.ScopeOf(*table);
    PropertyRowList rows = ltp::ReadPropertyContext(m_ctx, table->pDataBlock, &scope, false);
    item.recipients.reserve(rows.size());
    for (PropertyRow& row : rows)
        item.recipients.push_back(MakeRecipient(row, codePage, flags));
}

template <class Format, class Index>
RecipientEntry MessageReader<Format, Index>::MakeRecipient(PropertyRow& row, uint32_t codePage,
                                                           RecipientFlags& flags) const
{
    RecipientEntry entry;
    bool typed = false;
    for (const PropertyValue& v : row.values) {
        if (!v.data || v.pNamed) // a named property is never one of these tags
            continue;
        switch (v.id) {
        case propid::PidTagAddressType:
            Parser::DecodeStringProperty(v.data, entry.addressType, v.type, codePage);
            break;
        case propid::PidTagDisplayName:
            Parser::DecodeStringProperty(v.data, entry.displayName, v.type, codePage);
            break;
        case propid::PidTagEmailAddress:
            Parser::DecodeStringProperty(v.data, entry.emailAddress, v.type, codePage);
            break;
        case propid::PidTagSmtpAddress:
            Parser::DecodeStringProperty(v.data, entry.smtpAddress, v.type, codePage);
            break;
        case propid::PidTagTransmittableDisplayName:
            Parser::DecodeStringProperty(v.data, entry.transmittableDisplayName, v.type, codePage);
            break;
        case propid::PidTagRecipientType:
            if (v.data->size() >= 4) {
                entry.recipientType = le::U32(v.data->data());
                typed = true;
            }
            break;
        default:
            break;
        }
    }
    // A flag tells whether any recipient of its type can be addressed; a later incomplete one of the
    // same type does not take that back.
    if (int32_t* flag = typed ? FlagOf(flags, entry.recipientType) : nullptr; flag && IsCompleteRecipient(entry))
        *flag = 1;
    return entry;
}

template <class Format, class Index>
bool MessageReader<Format, Index>::ReadAttachments(FoundItem& item, const SubnodeLookup& subnodes,
                                                   uint32_t codePage, ltp::EmbeddingTrail& trail)
{
    const auto* table = subnodes.Find(kNidAttachmentTable);
    if (!table)
        return true;
    const Subnodes tableScope = subnodes.ScopeOf(*table);
    PropertyRowList rows = ltp::ReadPropertyContext(m_ctx, table->pDataBlock, &tableScope, false);
    if (rows.empty())
        return item.messageCore != nullptr;

    // One entry per row, filled from the row; the deque keeps every entry where it is.
    const size_t first = item.attachments.size();
    for (PropertyRow& row : rows) {
        item.pAttachmentCursor = &item.attachments.emplace_back();
        Parser::ParseProperties(&row, &item, PARSE_MODE_ATTACHMENT, codePage);
    }
    rows.clear();

    // Then each attachment's own context; embedded messages are handed on while it is read.
    const ltp::LtpContext<Format, Index> ctx = AttachmentContext(trail);
    for (size_t i = first; i < item.attachments.size(); ++i) {
        AttachmentEntry& entry = item.attachments[i];
        item.pAttachmentCursor = &entry;
        trail.attachment = static_cast<int>(i);
        const auto* sub = entry.subnodeNid ? subnodes.Find(entry.subnodeNid) : nullptr;
        if (!sub)
            continue; // the entry keeps what the table row gave it
        const Subnodes scope = subnodes.ScopeOf(*sub);
        PropertyRowList own = ltp::ReadPropertyContext(ctx, sub->pDataBlock, &scope, true);
        if (!own.empty())
            Parser::ParseProperties(&own.front(), &item, PARSE_MODE_ATTACHMENT, codePage);
    }
    item.pAttachmentCursor = item.attachments.empty() ? nullptr : &item.attachments.front();
    return true;
}

template <class Format, class Index>
ltp::LtpContext<Format, Index> MessageReader<Format, Index>::AttachmentContext(ltp::EmbeddingTrail& trail)
{
    ltp::LtpContext<Format, Index> ctx = m_ctx;
    ctx.onEmbeddedMessage = m_onEmbeddedMessage;
    ctx.pTrail = &trail;
    return ctx;
}

template class MessageReader<UnicodeFormat, PstNodeIndex>;
template class MessageReader<AnsiFormat, PstNodeIndex>;
template class MessageReader<UnicodeFormat, PstIndex>;
template class MessageReader<AnsiFormat, PstIndex>;
