// What a server sends, read apart from a connection: responses cut from bytes however they arrive,
// literals taken inline, the bound on a response, and the values the commands take from the answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ImapConnection.h"
#include "ImapResponse.h"

namespace {

using imap::ResponseReader;

// What one run of the reader gave: the complete responses in order, and whether it ended by
// passing the bound.
struct ReadBack {
    std::vector<std::string> responses;
    bool tooLarge = false;
};

// The responses of `bytes` fed in pieces of `piece` bytes.
ReadBack ReadInPieces(const std::string& bytes, size_t piece, size_t bound)
{
    ResponseReader reader(bound);
    ReadBack out;
    std::string response;
    // The piece must be at least 1, or the loop would not advance. substr shortens the last piece
    // to the bytes that remain.
    for (size_t at = 0; at < bytes.size() && !out.tooLarge; at += piece) {
        reader.Feed(std::string_view(bytes).substr(at, piece));
        // One feed can complete several responses, so Take is repeated until it gives something
        // other than a response. That either means more bytes are needed, and the outer loop feeds
        // on, or the bound is passed, and both loops end.
        for (;;) {
            const ResponseReader::Result r = reader.Take(response);
            if (r == ResponseReader::Result::Response) {
                out.responses.push_back(response);
                continue;
            }
            out.tooLarge = r == ResponseReader::Result::TooLarge;
            break;
        }
    }
    return out;
}

// Builds an answer in the form AddToResponse leaves it: untagged lines without their "* ", and the
// tagged line without its tag. The parsers can then be tested with no reader involved.
imap::Response Answer(std::vector<std::string> untagged, std::string text = "OK done")
{
    imap::Response r;
    r.status = "OK";
    r.text = std::move(text);
    r.untagged = std::move(untagged);
    return r;
}

TEST(ImapResponseReader, ResponsesAreTheSameHoweverTheBytesArrive)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> responses;
        bool tooLarge;
    };
    // The bound is 64 bytes for each case. In the second, the 12 bytes run from "ab" through the
    // inner "{3}" and both line breaks to "xy" (2+2+3+2+1+2), so "z)" is line text again and the
    // inner brace announces nothing. A literal stays in the response with its announcement; only
    // the closing line break is dropped. At 2^64-1, adding a single byte would wrap a 64-bit count
    // to zero, so that size must be refused and not summed.
    const Case cases[] = {
        {"lines", "* OK ready\r\nQ1 OK done\r\n", {"* OK ready", "Q1 OK done"}, false},
        {"a literal inline, line breaks and braces in it",
         "* 1 FETCH (BODY[] {12}\r\nab\r\n{3}\r\n}xyz)\r\nQ1 OK\r\n",
         {"* 1 FETCH (BODY[] {12}\r\nab\r\n{3}\r\n}xyz)", "Q1 OK"},
         false},
        {"two literals and a literal+", "* X {1}\r\na {2+}\r\nbc\r\n", {"* X {1}\r\na {2+}\r\nbc"}, false},
        {"an empty literal", "* X {0}\r\n\r\n", {"* X {0}\r\n"}, false},
        {"a brace that announces nothing", "* X {a}\r\n* Y }\r\n", {"* X {a}", "* Y }"}, false},
        {"a line without its end", "* OK ready\r\n* half", {"* OK ready"}, false},
        {"a literal over the bound", "* OK\r\n* X {100}\r\n" + std::string(100, 'x') + "\r\n", {"* OK"}, true},
        {"a literal of 2^64-1 bytes", "* X {18446744073709551615}\r\n", {}, true},
        {"a literal past 64 bits", "* X {99999999999999999999999}\r\n", {}, true},
        {"a line over the bound", std::string(80, 'a') + "\r\n", {}, true},
        {"a line over the bound without its end", std::string(80, 'a'), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pieces of 1 split every line break and every announcement, 2, 3 and 7 move the cuts
        // about, and the size plus one delivers everything in a single feed.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.bytes.size() + 1}) {
            SCOPED_TRACE(piece);
            const ReadBack got = ReadInPieces(c.bytes, piece, 64);
            EXPECT_EQ(got.responses, c.responses);
            EXPECT_EQ(got.tooLarge, c.tooLarge);
        }
    }
}

TEST(ImapResponseReader, AReaderPastItsBoundHoldsNothingUntilCleared)
{
    ResponseReader reader(16);
    std::string response;
    // The line itself is 12 bytes and fits in 16; the announced 1000 is what passes the bound,
    // before any of the literal has arrived.
    reader.Feed("* X {1000}\r\n");
    EXPECT_EQ(reader.Take(response), ResponseReader::Result::TooLarge);
    // A good line fed now must not revive the reader, since its place in the stream is lost.
    // Held() at 0 shows that the bytes are dropped and don't pile up.
    reader.Feed("* OK\r\n");
    EXPECT_EQ(reader.Take(response), ResponseReader::Result::TooLarge);
    EXPECT_EQ(reader.Held(), 0u);
    reader.Clear();
    reader.Feed("* OK\r\n");
    ASSERT_EQ(reader.Take(response), ResponseReader::Result::Response);
    EXPECT_EQ(response, "* OK");
}

TEST(ImapResponseReader, LinesAreFiledByTheirCommandsTag)
{
    struct Case {
        const char* line;
        imap::ResponseKind kind;
    };
    // The tag must match whole and be followed by a space. Q1 is a prefix of Q12 and Q120 extends
    // it, so a bare prefix comparison would file one of them wrongly.
    const Case cases[] = {
        {"* 3 EXISTS", imap::ResponseKind::Untagged}, {"+ go ahead", imap::ResponseKind::GoAhead},
        {"Q12 OK done", imap::ResponseKind::Tagged},   {"Q1 OK done", imap::ResponseKind::Other},
        {"Q120 OK done", imap::ResponseKind::Other},   {"Q12", imap::ResponseKind::Other},
        {"*", imap::ResponseKind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imap::KindOf(c.line, "Q12"), c.kind) << c.line;

    imap::Response r;
    imap::AddToResponse("* 3 EXISTS", "Q12", r);
    // Must leave the response untouched; otherwise another command's NO would become this one's
    // status.
    imap::AddToResponse("Q1 NO not ours", "Q12", r);
    imap::AddToResponse("Q12 NO [TOOBIG] too large", "Q12", r);
    EXPECT_EQ(r.untagged, std::vector<std::string>{"3 EXISTS"});
    EXPECT_EQ(r.status, "NO");
    EXPECT_EQ(r.text, "[TOOBIG] too large");
    EXPECT_TRUE(imap::HasCode(r.text, "TOOBIG"));
}

TEST(ImapResponseValues, TheAnswersOfEachCommand)
{
    // The names come in mixed case on purpose, as they compare without regard to case.
    const imap::Capabilities caps =
        imap::ParseCapabilities(Answer({"CAPABILITY IMAP4rev1 literal+ Namespace APPENDLIMIT=35882577 \"NAMESPACE\""}));
    EXPECT_TRUE(caps.nameSpace);
    EXPECT_TRUE(caps.literalPlus);
    EXPECT_EQ(caps.appendLimit, 35882577u);
    // 99999999999 is above 4294967295, the largest 32-bit value, and must give no limit instead of
    // a truncated one.
    EXPECT_FALSE(imap::ParseCapabilities(Answer({"CAPABILITY APPENDLIMIT=99999999999"})).appendLimit);
    EXPECT_FALSE(caps.multiAppend || caps.uidPlus || caps.literalMinus);
    const imap::Capabilities pipelined = imap::ParseCapabilities(Answer({"CAPABILITY IMAP4rev1 MultiAppend UIDPLUS LITERAL-"}));
    EXPECT_TRUE(pipelined.multiAppend && pipelined.uidPlus && pipelined.literalMinus);
    // LITERAL- and LITERAL+ differ in the last character alone, so one must not switch on the
    // other.
    EXPECT_FALSE(pipelined.literalPlus);

    const auto ns = imap::ParseNamespace(Answer({"NAMESPACE ((\"INBOX.\" \".\")) NIL NIL"}));
    ASSERT_TRUE(ns);
    EXPECT_EQ(ns->prefix, "INBOX.");
    EXPECT_EQ(ns->delimiter, '.');
    // NIL in the first place means there is no personal namespace, so there is no prefix or
    // delimiter to return.
    EXPECT_FALSE(imap::ParseNamespace(Answer({"NAMESPACE NIL NIL NIL"})));
    EXPECT_EQ(imap::ParseListDelimiter(Answer({"LIST (\\Noselect) \"/\" \"\""})), '/');
    EXPECT_FALSE(imap::ParseListDelimiter(Answer({"LIST (\\Noselect) NIL \"\""})));

    // Five lines give three names: one quoted, one a 4-byte literal whose quote and trailing space
    // must survive, and one bare atom with extension data after it. The LIST line without a name
    // and the STATUS line are passed over.
    EXPECT_EQ(imap::ParseListedNames(Answer({"LIST (\\HasNoChildren) \"/\" \"INBOX/2012\"",
                                             "LIST () \"/\" {4}\r\nA\"B ", "LIST () \"/\" Sent (\"CHILDINFO\" (\"SUBSCRIBED\"))",
                                             "LIST () \"/\"", "STATUS x (MESSAGES 1)"})),
              (std::vector<std::string>{"INBOX/2012", "A\"B ", "Sent"}));
    // The count is found by its name and not its position: UIDNEXT 9 comes first, and the answer
    // is 7.
    EXPECT_EQ(imap::ParseStatusMessages(Answer({"STATUS \"a b\" (UIDNEXT 9 MESSAGES 7)"})), 7u);
    EXPECT_FALSE(imap::ParseStatusMessages(Answer({"STATUS x (MESSAGES -1)"})));

    const imap::SelectedFolder selected =
        imap::ParseSelect(Answer({"FLAGS (\\Seen)", "12 EXISTS", "OK [UIDVALIDITY 3857529045] UIDs valid"}));
    EXPECT_EQ(selected.exists, 12u);
    // This value is above 2147483647, so it would not survive being read as a signed 32-bit
    // number.
    EXPECT_EQ(selected.uidValidity, 3857529045u);
    // Of several hits the first is returned, and an empty SEARCH is no result, not 0.
    EXPECT_EQ(imap::ParseSearch(Answer({"SEARCH 41 42"})), 41u);
    EXPECT_FALSE(imap::ParseSearch(Answer({"SEARCH"})));
    EXPECT_EQ(imap::CodeValues("[APPENDUID 7 12] Append completed.", "APPENDUID"),
              (std::vector<std::string>{"7", "12"}));

    // The UIDs of a MULTIAPPEND's answer, in the order of its messages.
    const struct {
        const char* set;
        // The most UIDs the set may stand for: 7:9 is three, so it passes with 5 and is refused
        // with 2. Without such a limit, 1:4294967295 would expand to over four thousand million
        // entries.
        size_t most;
        // Empty when the set is refused. One bad element refuses the whole of it, so "3," gives
        // nothing and not {3}, while the reversed 9:7 is a valid range and comes out ascending.
        std::optional<std::vector<uint32_t>> uids;
    } sets[] = {
        {"12", 5, std::vector<uint32_t>{12}},
        {"7:9", 5, std::vector<uint32_t>{7, 8, 9}},
        {"9:7", 5, std::vector<uint32_t>{7, 8, 9}},
        {"3,7:8,20", 5, std::vector<uint32_t>{3, 7, 8, 20}},
        {"1:4294967295", 5, std::nullopt}, // more than the command appended
        {"7:9", 2, std::nullopt},
        {"0", 5, std::nullopt},
        {"", 5, std::nullopt},
        {"3,", 5, std::nullopt},
        {"3,,4", 5, std::nullopt},
        {"a:b", 5, std::nullopt},
        {"4294967296", 5, std::nullopt},
    };
    for (const auto& c : sets)
        EXPECT_EQ(imap::ParseUidSet(c.set, c.most), c.uids) << c.set;

    // The first header is folded: 11 bytes of name, a line break, a space, the 7-byte id and two
    // line breaks make 25, and the id is returned without its angle brackets. The second answer
    // has no id and the third no UID, so neither can form a pair.
    EXPECT_EQ(imap::ParseMessageIds(Answer({"1 FETCH (UID 5 BODY[HEADER.FIELDS (MESSAGE-ID)] {25}\r\nMessage-ID:\r\n <a@b.c>\r\n\r\n)",
                                            "2 FETCH (UID 6 BODY[HEADER.FIELDS (MESSAGE-ID)] {2}\r\n\r\n)",
                                            "3 FETCH (BODY[HEADER.FIELDS (MESSAGE-ID)] \"Message-ID: x\")"})),
              (std::vector<std::pair<std::string, uint32_t>>{{"a@b.c", 5}}));
    // The name matches in lower case, and an id without angle brackets is taken as it is, less the
    // spaces around it.
    EXPECT_EQ(imap::MessageIdOfHeader("message-id:  plain  \r\nX: y"), "plain");
    EXPECT_EQ(imap::ParseFetchedBody(Answer({"1 FETCH (UID 5 BODY[] {5}\r\nhello)"})), "hello");
    // BODY[TEXT] leaves out the header, so it must not pass for the whole message that BODY[]
    // stands for.
    EXPECT_FALSE(imap::ParseFetchedBody(Answer({"1 FETCH (UID 5 BODY[TEXT] {5}\r\nhello)"})));
}

} // namespace
