// The MIME writer's quick encodings against GMime's own: the same transfer encoding for every text the
// quick look decides, the same base64 lines for every size.
#include <gtest/gtest.h>

// GLib's headers name members `signals`, which the Qt headers of the test's precompiled header define.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MimeEncoding.h"

namespace {

using msgfile::mimeenc::TextEncoding;

// The encoding GMime's "best" filter finds for `text`, fed in pieces as a part's content copy feeds it.
TextEncoding FilterEncoding(const std::string& text)
{
    GMimeFilter* best = g_mime_filter_best_new(GMIME_FILTER_BEST_ENCODING);
    char* out = nullptr;
    size_t outLength = 0;
    size_t outPrespace = 0;
    for (size_t at = 0; at < text.size(); at += msgfile::mimeenc::kFilterPiece) {
        const size_t length = std::min(msgfile::mimeenc::kFilterPiece, text.size() - at);
        std::string piece = text.substr(at, length);
        g_mime_filter_filter(best, piece.data(), piece.size(), 0, &out, &outLength, &outPrespace);
    }
    g_mime_filter_complete(best, nullptr, 0, 0, &out, &outLength, &outPrespace);
    const GMimeContentEncoding found = g_mime_filter_best_encoding(GMIME_FILTER_BEST(best), GMIME_ENCODING_CONSTRAINT_7BIT);
    g_object_unref(best);
    switch (found) {
    case GMIME_CONTENT_ENCODING_DEFAULT: return TextEncoding::Default;
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return TextEncoding::QuotedPrintable;
    case GMIME_CONTENT_ENCODING_BASE64: return TextEncoding::Base64;
    default: ADD_FAILURE() << "unexpected encoding " << found; return TextEncoding::Base64;
    }
}

std::string Lines(size_t count, size_t length, char c = 'a')
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(length, c) + "\n";
    return text;
}

class MimeEncodingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_mime_init(); }
};

TEST_F(MimeEncodingTest, TheQuickLookDecidesAsTheFilterDoesOrLeavesItToTheFilter)
{
    // Short lines up to a line feed three bytes before a piece's end, then a line of 1001 bytes whose
    // first three ("Fro") the filter leaves uncounted: it finds no line over 998.
    std::string fromAtPieceEnd;
    while (fromAtPieceEnd.size() < msgfile::mimeenc::kFilterPiece - 3)
        fromAtPieceEnd += std::string(std::min<size_t>(40, msgfile::mimeenc::kFilterPiece - 4 - fromAtPieceEnd.size()), 'b') + "\n";
    fromAtPieceEnd += "Fro" + std::string(998, 'x') + "\n";
    ASSERT_EQ(FilterEncoding(fromAtPieceEnd), TextEncoding::Default);
    struct Case {
        const char* name;
        std::string text;
        std::optional<TextEncoding> quick; // what the quick look must say
    };
    const std::vector<Case> cases = {
        {"empty", "", TextEncoding::Default},
        {"one short line", "Hello\n", TextEncoding::Default},
        {"a line of 998 bytes", std::string(998, 'a') + "\n", TextEncoding::Default},
        {"999 bytes on one line", std::string(999, 'a'), std::nullopt},
        {"1002 bytes: the filter may leave four uncounted", std::string(1002, 'a'), std::nullopt},
        {"1003 bytes on one line", "x\n" + std::string(1003, 'a') + "\nx", TextEncoding::QuotedPrintable},
        {"many short lines", Lines(400, 70), TextEncoding::Default},
        {"CR LF lines", "one\r\ntwo\r\n", TextEncoding::Default},
        {"a line starting From", "x\nFrom here\n", std::nullopt},
        {"From in a line", "came From somewhere", std::nullopt},
        {"an 8-bit byte", "caf\xc3\xa9", std::nullopt},
        {"a NUL", std::string("a\0b", 3), std::nullopt},
        {"From cut by a piece's end", fromAtPieceEnd, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TextEncoding> quick = msgfile::mimeenc::QuickTextEncoding(c.text);
        EXPECT_EQ(quick, c.quick);
        if (quick) {
            EXPECT_EQ(*quick, FilterEncoding(c.text));
        }
    }
}

TEST_F(MimeEncodingTest, RandomTextsNearTheBoundsGiveTheFiltersEncoding)
{
    std::mt19937 random(7);
    const std::string alphabet = "abc From\n\r \t.,=";
    int decided = 0;
    for (int round = 0; round < 3000; ++round) {
        // Half of them near the longest line's bounds.
        const size_t size = round % 4 < 2 ? std::uniform_int_distribution<size_t>(990, 1010)(random)
                                          : std::uniform_int_distribution<size_t>(0, 3 * msgfile::mimeenc::kFilterPiece)(random);
        std::string text(size, ' ');
        for (char& c : text)
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        // Or one line.
        if (round % 2)
            std::replace(text.begin(), text.end(), '\n', 'n');
        if (const auto quick = msgfile::mimeenc::QuickTextEncoding(text)) {
            ++decided;
            ASSERT_EQ(*quick, FilterEncoding(text)) << "round " << round << ", size " << size;
        }
    }
    EXPECT_GT(decided, 0);
}

TEST_F(MimeEncodingTest, Base64LinesAreGMimesForEverySize)
{
    std::mt19937 random(11);
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 400; ++size)
        sizes.push_back(size);
    for (const size_t size : {56 * 57, 57 * 57, 57 * 57 + 1, 100000 + 2})
        sizes.push_back(size);
    for (const size_t size : sizes) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        std::vector<uint8_t> theirs(GMIME_BASE64_ENCODE_LEN(size) + 8);
        int state = 0;
        guint32 save = 0;
        theirs.resize(g_mime_encoding_base64_encode_close(bytes.data(), size, theirs.data(), &state, &save));
        std::vector<uint8_t> ours(msgfile::mimeenc::Base64LinesSize(size));
        ASSERT_EQ(msgfile::mimeenc::EncodeBase64Lines(bytes, ours.data()), ours.size()) << size;
        ASSERT_EQ(ours, theirs) << size;
    }
}

} // namespace
