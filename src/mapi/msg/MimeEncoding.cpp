#include "MimeEncoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace msgfile::mimeenc {

namespace {

// The longest line a 7-bit part may hold.
constexpr size_t kLongestLine = 998;
// The bytes at the end of a piece that the filter may leave uncounted ("From" without its space).
constexpr size_t kUncountedAtPieceEnd = 4;

} // namespace

std::optional<TextEncoding> QuickTextEncoding(std::string_view text)
{
    unsigned char unusual = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        unusual |= static_cast<unsigned char>((b & 0x80) | (b == 0));
    }
    if (unusual || text.find("From ") != std::string_view::npos)
        return std::nullopt;
    size_t longest = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    if (longest <= kLongestLine)
        return TextEncoding::Default;
    if (longest > kLongestLine + kUncountedAtPieceEnd)
        return TextEncoding::QuotedPrintable;
    return std::nullopt;
}

size_t Base64LinesSize(size_t size, std::string_view lineEnd)
{
    const size_t quads = size / 3;
    const bool lastLineOpen = size % 3 != 0 || quads % 19 != 0;
    return 4 * quads + quads / 19 * lineEnd.size() + (size % 3 ? 4 : 0) + (lastLineOpen ? lineEnd.size() : 0);
}

size_t EncodeBase64Lines(std::span<const uint8_t> bytes, uint8_t* out, std::string_view lineEnd)
{
    const auto endLine = [&lineEnd](uint8_t*& at) {
        for (const char c : lineEnd)
            *at++ = static_cast<uint8_t>(c);
    };
    static constexpr std::array<char, 64> kAlphabet = {
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
        'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
        's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
    // The two characters of each 12 bits: a group of three bytes is two lookups.
    static constexpr auto kPairs = [] {
        std::array<std::array<uint8_t, 2>, 4096> pairs{};
        for (size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {static_cast<uint8_t>(kAlphabet[i >> 6]), static_cast<uint8_t>(kAlphabet[i & 0x3F])};
        return pairs;
    }();
    constexpr size_t kLineBytes = 57; // 19 groups of three: a line of 76 characters
    uint8_t* at = out;
    const uint8_t* in = bytes.data();
    const size_t whole = bytes.size() / 3 * 3;
    size_t done = 0;
    while (done < whole) {
        const size_t line = std::min(kLineBytes, whole - done);
        for (const uint8_t* p = in + done; p < in + done + line; p += 3) {
            const uint32_t group = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            std::memcpy(at, kPairs[group >> 12].data(), 2);
            std::memcpy(at + 2, kPairs[group & 0xFFF].data(), 2);
            at += 4;
        }
        done += line;
        if (line == kLineBytes)
            endLine(at);
    }
    // The last one or two bytes, padded, on the line that is open; then that line's end, if it holds
    // anything.
    const bool lastLineOpen = at > out && at[-1] != '\n';
    if (const size_t left = bytes.size() - whole) {
        const uint32_t first = in[whole];
        const uint32_t second = left == 2 ? in[whole + 1] : 0;
        at[0] = static_cast<uint8_t>(kAlphabet[first >> 2]);
        at[1] = static_cast<uint8_t>(kAlphabet[((first & 0x3) << 4) | (second >> 4)]);
        at[2] = left == 2 ? static_cast<uint8_t>(kAlphabet[(second & 0xF) << 2]) : uint8_t{'='};
        at[3] = '=';
        at += 4;
    }
    if (lastLineOpen || bytes.size() != whole)
        endLine(at);
    return static_cast<size_t>(at - out);
}

} // namespace msgfile::mimeenc
