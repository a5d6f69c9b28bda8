#pragma once
// The message node reader: one node of a mailbox becomes a FoundItem. It reads the node's property
// context, its recipient table (subnode 0x692) and its attachment table (subnode 0x671) with each
// attachment's own property context; the property parser fills the item from what is read. An
// attachment that is itself a message (an embedded message) is read into a FoundItem of its own while
// its parent's attachments are read, and handed at once to the embedded-item sink, deepest first.
//
// What is read with which reader:
//   - the node's own context: the heap-on-node reader (normal scan) or the property-context reader
//     (Advance Scan); both read a heap that spans several blocks;
//   - recipient and attachment tables: in the order of their row matrix, so recipients and
//     attachments keep the order the message gives them;
//   - attachment contexts and embedded messages: the property-context reader, in attachment mode.
// An embedded message gets its own recipient list. Embedded messages are followed through one trail per
// item (see ltp::EmbeddingTrail): at most ltp::kMaxEmbeddingDepth deep, each context block once.
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "FoundItem.h"
#include "PropertyParser.h"
#include "ltp/LtpContext.h"

// The recipient types that the recipient table supplied complete (address type, display name and an
// e-mail or SMTP address): each is 1 when ANY recipient of that type was complete.
struct RecipientFlags {
    int32_t to = 0;
    int32_t cc = 0;
    int32_t bcc = 0;
    int32_t originator = 0;
};

// Recipient types of PidTagRecipientType.
constexpr uint32_t kRecipientOriginator = 0;
constexpr uint32_t kRecipientTo = 1;
constexpr uint32_t kRecipientCc = 2;
constexpr uint32_t kRecipientBcc = 3;

// Subnodes of a message node.
constexpr uint32_t kNidRecipientTable = 0x692;
constexpr uint32_t kNidAttachmentTable = 0x671;

// True when the entry has what a mail writer needs to address it.
bool IsCompleteRecipient(const RecipientEntry& entry);

// The scan a kind of index serves.
template <class Index>
constexpr ScanKind kScanKindOf = std::is_same_v<Index, PstNodeIndex> ? ScanKind::Normal : ScanKind::Advance;

template <class Format, class Index>
class MessageReader {
public:
    using Block = ltp::BlockOf<Index>;
    using Subnodes = BasicSubnodeList<Block>;
    using Node = BasicNodeEntry<Block>;
    using Parser = PropertyParser<Format, kScanKindOf<Index>>;
    // Takes every embedded item read, with its depth (1 for a message attached to the node read).
    using EmbeddedItemSink = std::function<void(std::unique_ptr<FoundItem> item, int depth)>;

    // `ctx` gives the bytes, the index, the skip flag of attachment data and the engine's
    // embedded-message flag. Embedded messages met in attachment mode go to ctx.onEmbeddedMessage
    // when it is set (an engine routes them through its own ReadEmbeddedMessage, which comes back
    // here); otherwise this reader reads them itself and hands the items to `sink`. A sink that is
    // empty drops them.
    MessageReader(const ltp::LtpContext<Format, Index>& ctx, uint32_t legacyCodePage, EmbeddedItemSink sink);
    MessageReader(const MessageReader&) = delete; // its own hand-off refers to it
    MessageReader& operator=(const MessageReader&) = delete;

    // The item of `node`, or null when the node has no data block, its context has no row, or it has
    // neither a message part nor a readable attachment table while it has an attachment table.
    // Sets the flags of the recipient types that were supplied complete; never clears one.
    std::unique_ptr<FoundItem> ReadMessageNode(const Node* node, RecipientFlags& flags);

    // The item of `node` as its own property context gives it: what ReadMessageNode parses before it
    // reads the recipient and attachment tables, which are not read here (no recipients, no
    // attachments, no embedded messages). Null where ReadMessageNode gives null before those tables.
    std::unique_ptr<FoundItem> ReadOwnProperties(const Node* node);

    // True when the item of `node` is certainly no folder, whatever its values: it reads as nothing,
    // or its NID is of no folder type and its own PC has no record of a property that makes a folder
    // (only the records' ids are looked at). False where that is not certain (a folder NID, such a
    // record, a heap that is no PC).
    bool ReadsAsNoFolder(const Node* node) const;

    // Reads the embedded message whose property context is `block` (its own subnode list is
    // `subnodes`) and hands its item to the sink. Nothing is handed on when the context has no row.
    void ReadEmbeddedMessage(Subnodes&& subnodes, const Block& block, ltp::EmbeddingTrail& trail);

private:
    class SubnodeLookup;

    // ReadMessageNode, or ReadOwnProperties when `flags` is null (the tables are then left unread).
    std::unique_ptr<FoundItem> ReadNode(const Node* node, RecipientFlags* flags);
    PropertyRowList ReadOwnContext(const Block* block, ltp::SubnodesView<Block> subnodes) const;
    void ReadRecipients(FoundItem& item, const SubnodeLookup& subnodes, uint32_t codePage,
                        RecipientFlags& flags) const;
    RecipientEntry MakeRecipient(PropertyRow& row, uint32_t codePage, RecipientFlags& flags) const;
    // False when the attachment table gave no row and the item has no message part (the item is
    // then given up). `codePage` is the message's, for the attachments' 8-bit texts.
    bool ReadAttachments(FoundItem& item, const SubnodeLookup& subnodes, uint32_t codePage,
                         ltp::EmbeddingTrail& trail);
    ltp::LtpContext<Format, Index> AttachmentContext(ltp::EmbeddingTrail& trail);

    ltp::LtpContext<Format, Index> m_ctx; // the plain context, no embedded-message hand-off
    ltp::EmbeddedMessageHook<Block> m_onEmbeddedMessage;
    uint32_t m_nLegacyCodePage;
    EmbeddedItemSink m_sink;
};

extern template class MessageReader<UnicodeFormat, PstNodeIndex>;
extern template class MessageReader<AnsiFormat, PstNodeIndex>;
extern template class MessageReader<UnicodeFormat, PstIndex>;
extern template class MessageReader<AnsiFormat, PstIndex>;
