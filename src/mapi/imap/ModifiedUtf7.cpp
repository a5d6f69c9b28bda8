#include "ModifiedUtf7.h"

namespace imap {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool Printable(char16_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

int Sextet(char c)
{
    const size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

} // namespace

std::string EncodeMailboxName(std::u16string_view name)
{
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        const char16_t c = name[i];
        if (c == u'&') {
            out += "&-";
            ++i;
        } else if (Printable(c)) {
            out += static_cast<char>(c);
            ++i;
        } else {
            out += '&';
            uint32_t bits = 0;
            int count = 0;
            for (; i < name.size() && !Printable(name[i]); ++i) {
                bits = bits << 16 | name[i];
                count += 16;
                while (count >= 6) {
                    count -= 6;
                    out += kAlphabet[(bits >> count) & 0x3F];
                }
                bits &= (1u << count) - 1;
            }
            if (count > 0)
                out += kAlphabet[(bits << (6 - count)) & 0x3F];
            out += '-';
        }
    }
    return out;
}

std::optional<std::u16string> DecodeMailboxName(std::string_view wire)
{
    std::u16string out;
    size_t i = 0;
    while (i < wire.size()) {
        const char c = wire[i];
        if (c != '&') {
            if (!Printable(static_cast<unsigned char>(c)))
                return std::nullopt;
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        const size_t end = wire.find('-', i + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end == i + 1) {
            out += u'&';
            i = end + 1;
            continue;
        }
        uint32_t bits = 0;
        int count = 0;
        const size_t before = out.size();
        for (size_t k = i + 1; k < end; ++k) {
            const int v = Sextet(wire[k]);
            if (v < 0)
                return std::nullopt;
            bits = bits << 6 | static_cast<uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                out += static_cast<char16_t>((bits >> count) & 0xFFFF);
                bits &= (1u << count) - 1;
            }
        }
        // Leftover bits are padding: fewer than six and all zero. A run that decodes to printable
        // ASCII (or nothing) should have been sent as itself.
        if (count >= 6 || bits != 0 || out.size() == before)
            return std::nullopt;
        for (size_t k = before; k < out.size(); ++k)
            if (Printable(out[k]))
                return std::nullopt;
        i = end + 1;
    }
    return out;
}

} // namespace imap
