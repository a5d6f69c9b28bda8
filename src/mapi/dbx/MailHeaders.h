#pragma once
// The few header fields of an RFC 5322 message that a message file keeps beside the message.
#include <cstdint>
#include <span>
#include <string>

namespace dbx {

struct MailHeaders {
    std::string subject;
    std::string messageId;
    std::string senderName, senderAddress;
    std::string receiverName, receiverAddress;
    uint64_t date = 0; // FILETIME of the Date field, 0 when it has none or cannot be read
};

// The fields from the message's header (up to its first empty line), unfolded; encoded words stay as
// they are.
MailHeaders ReadMailHeaders(std::span<const uint8_t> message);

} // namespace dbx
