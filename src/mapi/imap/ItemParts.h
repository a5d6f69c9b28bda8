#pragma once
// What an item of another kind than mail carries up to the cloud mailbox besides its subject, body
// and attachments: an iCalendar part (appointments and meetings, tasks) or a vCard part (contacts,
// distribution lists), made from its properties.
#include <optional>
#include <string>

#include "PstStore.h"

namespace imap {

// The part as an attachment ("item.ics" text/calendar or "contact.vcf" text/vcard); nullopt for
// mails and the kinds without one. `uid` names the item in the calendar part.
std::optional<pstwriter::Attachment> KindPart(const pstwriter::Message& message, const std::string& uid);

// iCalendar's and vCard's text value: backslash, semicolon, comma and line breaks escaped.
std::string EscapeText(std::u16string_view text);
// A content line folded at 75 octets (never inside a UTF-8 sequence), ended with CR LF.
std::string FoldLine(std::string_view line);

} // namespace imap
