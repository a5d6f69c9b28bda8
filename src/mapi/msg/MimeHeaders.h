#pragma once
// Header lines of a MIME message written directly, byte for byte as GMime 3.2 encodes and folds them
// (lines of at most 78 columns where the words allow, continued by a tab or a space as GMime does),
// for the headers most messages have: printable ASCII, and 8-bit text in encoded words of UTF-8 or,
// for a text given in a legacy code page, of the charset GMime takes for each word (ISO-8859-1 for
// Latin-1 text, the code page's or the one GMime finds best for the rest).
// Each function appends one header, its lines ended by CR LF, and returns true; it returns false and
// appends nothing when the value holds anything GMime would do more with (control characters, a word
// too long for a line, an encoded word already in the text, an address GMime would rewrite): such a
// message is left to GMime's own objects.
#include <span>
#include <string>
#include <string_view>

namespace msgfile::mimehdr {

// An unstructured header ("Subject", "Date", "Importance"...); 8-bit text goes into encoded words
// as GMime encodes a text given in `charset` (the one the text is to be encoded in, a MIME name).
bool AppendText(std::string& out, std::string_view field, std::string_view value, std::string_view charset = "utf-8");

// A mailbox of an address header: the display name (may be empty) and the address.
struct Mailbox {
    std::string_view name;
    std::string_view address;
    std::string_view charset = "utf-8"; // of the name's encoded words
};

// An address header ("From", "To", "Cc", "Bcc") of one or more mailboxes.
bool AppendAddresses(std::string& out, std::string_view field, std::span<const Mailbox> mailboxes);

// A parameter of a Content-Type or Content-Disposition header.
struct Parameter {
    std::string_view name;
    std::string_view value;
};

// "Content-Type: type/subtype; name=value..." or "Content-Disposition: attachment; ...": `value` is
// the type (or disposition) as given, the parameters follow in their order, quoted where GMime quotes.
bool AppendWithParameters(std::string& out, std::string_view field, std::string_view value,
                          std::span<const Parameter> parameters);

// A header whose value GMime writes as given, without encoding or folding ("Message-Id",
// "Content-Id"): "Field: value".
bool AppendVerbatim(std::string& out, std::string_view field, std::string_view value);

// Whether every character of `text` is one of a MIME token's (no space, control or tspecial).
bool IsToken(std::string_view text);
// Whether a domain is its own IDNA form, as GMime's lookup would give it back: ASCII without capitals,
// without an "xn--" label, no empty label and no dot at either end.
bool IsPlainDomain(std::string_view domain);

// Writes `bytes` with every line feed not already after a CR made CR LF (GMime's unix2dos filter);
// `ensureNewline` also ends the text with CR LF when it does not end with a line feed (an empty text
// stays empty: GMime's filter never sees the end of a content that gave it nothing).
void AppendDosLines(std::string& out, std::string_view bytes, bool ensureNewline = false);

} // namespace msgfile::mimehdr
