#pragma once
// Mailbox names on the wire: IMAP's modified UTF-7 (printable ASCII as itself, "&" as "&-", every
// other run of characters as "&" + modified BASE64 of its UTF-16 + "-").
#include <optional>
#include <string>
#include <string_view>

namespace imap {

std::string EncodeMailboxName(std::u16string_view name);
// nullopt for a malformed name (a bad BASE64 run, an unterminated "&", a directly encoded "&").
std::optional<std::u16string> DecodeMailboxName(std::string_view wire);

} // namespace imap
