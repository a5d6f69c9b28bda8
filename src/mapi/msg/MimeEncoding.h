#pragma once
// The two pieces of work of the MIME writer that look at every byte of a part: choosing a text's
// transfer encoding and writing an attachment as base64. Both give exactly what GMime's own code
// gives (the writer's files stay as they were); they only do it in fewer steps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace msgfile::mimeenc {

enum class TextEncoding { Default, QuotedPrintable, Base64 };

// GMime's "best" filter reads a text in pieces of this size when a part's content is copied through
// it; where a piece ends matters to what it sees (see QuickTextEncoding).
constexpr size_t kFilterPiece = 4096;

// The encoding GMime's "best" filter chooses for a text under the 7-bit constraint, when the text
// settles it without running the filter: a text of 7-bit bytes without NUL and without "From "
// anywhere is 7-bit ("Default") when no line is longer than 998 bytes, and quoted-printable when one
// is longer than 1002 (the filter may leave uncounted up to four bytes that start a line at the end
// of a piece, as if they began "From "). None: only the filter can tell.
std::optional<TextEncoding> QuickTextEncoding(std::string_view text);

// The size of `size` bytes written by EncodeBase64Lines.
size_t Base64LinesSize(size_t size, std::string_view lineEnd = "\n");
// Writes `bytes` as base64 as GMime's encoder writes them in one step and its close: lines of 76
// characters, each ended by a line feed (or `lineEnd`: CR LF as a message's text has them, nothing
// for one run such as an encoded word's), the last line (if not empty) too.
// `out` holds Base64LinesSize(bytes.size(), lineEnd) bytes; returns the count written.
size_t EncodeBase64Lines(std::span<const uint8_t> bytes, uint8_t* out, std::string_view lineEnd = "\n");

} // namespace msgfile::mimeenc
