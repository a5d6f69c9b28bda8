#pragma once
// What the item files show of a message: its texts (either string type, decoded), times, sender,
// recipients, bodies and attachments, read from the same property lists the PST store takes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PstStore.h"

namespace msgfile::fields {

// Property tags the item files read and write.
namespace tag {
constexpr uint16_t Importance = 0x0017, Priority = 0x0026, Subject = 0x0037, ClientSubmitTime = 0x0039;
constexpr uint16_t ConversationTopic = 0x0070;
constexpr uint16_t SentRepresentingName = 0x0042, SentRepresentingAddressType = 0x0064;
constexpr uint16_t SentRepresentingEmailAddress = 0x0065, TransportHeaders = 0x007D;
constexpr uint16_t RecipientType = 0x0C15, SenderName = 0x0C1A, SenderAddressType = 0x0C1E;
constexpr uint16_t SenderEmailAddress = 0x0C1F, DisplayBcc = 0x0E02, DisplayCc = 0x0E03, DisplayTo = 0x0E04;
constexpr uint16_t MessageDeliveryTime = 0x0E06, AttachNum = 0x0E21, Body = 0x1000, RtfCompressed = 0x1009;
constexpr uint16_t Html = 0x1013, InternetMessageId = 0x1035, RowId = 0x3000, DisplayName = 0x3001;
constexpr uint16_t AddressType = 0x3002, EmailAddress = 0x3003, StoreSupportMask = 0x340D;
constexpr uint16_t AttachDataBin = 0x3701, AttachFilename = 0x3704, AttachMethod = 0x3705;
constexpr uint16_t AttachLongFilename = 0x3707, AttachMimeTag = 0x370E, AttachContentId = 0x3712;
constexpr uint16_t SmtpAddress = 0x39FE, InternetCodepage = 0x3FDE, MessageCodepage = 0x3FFD;
constexpr uint16_t SenderSmtpAddress = 0x5D01, SentRepresentingSmtpAddress = 0x5D02;
} // namespace tag

namespace type {
constexpr uint16_t Int16 = 0x0002, Int32 = 0x0003, Boolean = 0x000B, Object = 0x000D, Int64 = 0x0014;
constexpr uint16_t String8 = 0x001E, Unicode = 0x001F, Time = 0x0040, Binary = 0x0102;
constexpr uint16_t MultiFlag = 0x1000;
} // namespace type

constexpr uint32_t kDefaultCodePage = 1252;

using Props = std::vector<pstwriter::Property>;

// The first property of the list with that id (named properties are never matched).
const pstwriter::Property* Find(const Props& props, uint16_t id);
// A text property in either string type; 8-bit text is read in `codePage`.
std::optional<std::u16string> Text(const Props& props, uint16_t id, uint32_t codePage);
std::optional<int32_t> Long(const Props& props, uint16_t id);
std::optional<uint64_t> Time(const Props& props, uint16_t id);

// The code page of the message's 8-bit texts: PR_MESSAGE_CODEPAGE, else PR_INTERNET_CPID, else 1252.
uint32_t MessageCodePage(const pstwriter::Message& message);
// The HTML body as text: UTF-16 as stored, bytes in PR_INTERNET_CPID (else, for 8-bit text, in the
// message's code page; a binary value without one is UTF-8). None without an HTML body.
std::optional<std::u16string> HtmlOf(const Props& props, uint32_t messageCodePage);

struct Address {
    std::u16string name;
    std::u16string email;  // empty when the address is not an Internet one
};

struct Recipient {
    Address address;
    int32_t type = 1;      // 1 To, 2 Cc, 3 Bcc
};

struct AttachmentFile {
    std::u16string fileName;
    std::u16string mimeTag;
    std::u16string contentId;
    std::span<const uint8_t> data;                // the bytes, in the message viewed
    const pstwriter::Message* embedded = nullptr; // an attached message
};

// The message's texts as the documents and the MIME form show them; its attachments' bytes and
// attached messages are those of the message viewed, which outlives the view.
struct ItemView {
    std::u16string subject;
    Address sender;
    std::optional<uint64_t> sent;       // submit time, else delivery time
    std::u16string displayTo, displayCc;
    std::vector<Recipient> recipients;
    std::u16string body;
    std::optional<std::u16string> html; // decoded from its code page
    std::u16string messageId;
    int32_t importance = 1;
    int32_t priority = 0;               // 1 urgent, 0 normal, -1 not urgent
    std::u16string topic;               // the conversation topic
    uint32_t codePage = kDefaultCodePage;
    std::vector<AttachmentFile> attachments;
};

ItemView ViewOf(const pstwriter::Message& message);
// The message's RTF document, decompressed; empty when it has none. Only the RTF form shows it, so
// the view leaves it out.
std::string RtfOf(const pstwriter::Message& message);

// "Name <address>", or whichever of the two there is.
std::u16string AddressLine(const Address& address);
// The sent time as the documents print it, in local time: "Friday, March 1, 2024 9:30 AM".
std::u16string SentText(uint64_t fileTime);

// The lines of the block above a document's body: From, Sent, To and Cc where the item has them, and
// Subject.
struct HeaderLine {
    std::u16string label;
    std::u16string value;
};
std::vector<HeaderLine> HeaderBlock(const ItemView& item);

} // namespace msgfile::fields
