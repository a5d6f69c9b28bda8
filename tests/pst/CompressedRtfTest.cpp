// Compressed RTF: the worked examples of [MS-OXRTFCP], streams built here (references that wrap,
// repeat what they have just written, or run long), damaged and cut streams, the stored form, and
// the bodies of real messages compared with pffexport's Message.rtf.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileContents.h"
#include "CompressedRtf.h"
#include "IndexReader.h"
#include "MessageReader.h"
#include "PstReadHelper.h"
#include "ReaderSession.h"
#include "ScanTestSupport.h"
#include "TestData.h"
#include "ndb/Crc.h"
#include "TestTemp.h"

namespace {

using Raw = std::vector<uint8_t>;
using compressedrtf::Status;

Raw Hex(const std::string& text)
{
    Raw out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

void PutU32(Raw& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// [MS-OXRTFCP] 3.1.1: a simple stream; 3.1.2: a reference that reads across the write position.
const Raw kSimple = Hex("2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a "
                        "f3 20 68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0");
const std::string kSimpleText = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
const Raw kCrossing = Hex("1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d 01 0e b0");
const std::string kCrossingText = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";

// A token of a stream built here: a literal byte, or a reference (offset, length 2-17).
struct Token {
    bool reference = false;
    uint8_t literal = 0;
    uint16_t offset = 0;
    uint8_t length = 0;
};
Token Lit(char c)
{
    return {false, static_cast<uint8_t>(c), 0, 0};
}
Token Ref(uint16_t offset, uint8_t length)
{
    return {true, 0, offset, length};
}

// An LZFu stream of `tokens`, closed by the end reference, with a right header and CRC.
Raw Lzfu(std::vector<Token> tokens, uint32_t rawSize)
{
    size_t write = compressedrtf::kPresetDictionary.size();
    for (const Token& t : tokens)
        write = (write + (t.reference ? t.length : 1)) % compressedrtf::kDictionarySize;
    tokens.push_back(Ref(static_cast<uint16_t>(write), 2));
    Raw contents;
    for (size_t g = 0; g < tokens.size(); g += 8) {
        const size_t control = contents.size();
        contents.push_back(0);
        for (size_t i = g; i < std::min(g + 8, tokens.size()); ++i) {
            const Token& t = tokens[i];
            if (!t.reference) {
                contents.push_back(t.literal);
                continue;
            }
            contents[control] = static_cast<uint8_t>(contents[control] | (1u << (i - g)));
            const uint16_t ref = static_cast<uint16_t>((t.offset << 4) | (t.length - 2));
            contents.push_back(static_cast<uint8_t>(ref >> 8));
            contents.push_back(static_cast<uint8_t>(ref));
        }
    }
    Raw stream(16, 0);
    PutU32(stream, 0, static_cast<uint32_t>(contents.size() + 12));
    PutU32(stream, 4, rawSize);
    PutU32(stream, 8, compressedrtf::kLzfu);
    PutU32(stream, 12, ComputeCrc32(contents));
    stream.insert(stream.end(), contents.begin(), contents.end());
    return stream;
}

Raw Stored(const std::string& text, uint32_t rawSize, uint32_t type = compressedrtf::kMela)
{
    Raw stream(16 + text.size(), 0);
    PutU32(stream, 0, static_cast<uint32_t>(text.size() + 12));
    PutU32(stream, 4, rawSize);
    PutU32(stream, 8, type);
    std::copy(text.begin(), text.end(), stream.begin() + 16);
    return stream;
}

// --- Streams that decode

TEST(CompressedRtfTest, StreamsDecodeToTheirEnd)
{
    // A stream of eight 17-byte references: 8 x 17 bytes from 17 input bytes.
    std::vector<Token> longRun = {Lit('a')};
    for (int i = 0; i < 8; ++i)
        longRun.push_back(Ref(207, 17));
    struct Case {
        const char* name;
        Raw stream;
        std::string text;
    };
    const Case cases[] = {
        {"simple example", kSimple, kSimpleText},
        {"reference across the write position", kCrossing, kCrossingText},
        {"literals only", Lzfu({Lit('{'), Lit('}')}, 2), "{}"},
        {"reference into the preset text", Lzfu({Ref(0, 11), Lit('}')}, 12), "{\\rtf1\\ansi}"},
        {"reference into the zeros behind the preset", Lzfu({Ref(300, 3)}, 3), std::string(3, '\0')},
        {"reference wrapping to the dictionary's start", Lzfu({Ref(4090, 17)}, 17),
         std::string(6, '\0') + "{\\rtf1\\ansi"},
        {"reference repeating what it writes", Lzfu(longRun, 137), std::string(137, 'a')},
        {"end reference first", Lzfu({}, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = compressedrtf::Decompress(c.stream);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, Status::Complete);
        EXPECT_TRUE(r.crcMatches);
        EXPECT_EQ(PstReadHelper().DecompressRtf(c.stream, static_cast<int32_t>(c.stream.size())), c.text);
        EXPECT_EQ(PstReadHelper().AdvanceDecompressRtf(c.stream, static_cast<int32_t>(c.stream.size())), c.text);
    }
}

TEST(CompressedRtfTest, RawSizeIsOnlyAHint)
{
    // The size field says 0, 1 or 4 GB; the text is what the stream holds, and the buffer is sized
    // by what the stream can give.
    for (const uint32_t rawSize : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rawSize);
        Raw stream = kCrossing;
        PutU32(stream, 4, rawSize);
        const auto r = compressedrtf::Decompress(stream);
        EXPECT_EQ(r.text, kCrossingText);
        EXPECT_EQ(r.status, Status::Complete);
        EXPECT_LE(r.text.capacity(), 8 * stream.size());
    }
    std::vector<Token> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.push_back(Lit(static_cast<char>('a' + i % 26)));
    const Raw stream = Lzfu(thousand, 0);
    EXPECT_EQ(PstReadHelper().DecompressRtf(stream, static_cast<int32_t>(stream.size())).size(), 1000u);
    EXPECT_EQ(PstReadHelper().AdvanceDecompressRtf(stream, static_cast<int32_t>(stream.size())).size(), 1000u);
}

TEST(CompressedRtfTest, WrongCrcStillDecodes)
{
    Raw stream = kSimple;
    stream[12] ^= 0xFF;
    const auto r = compressedrtf::Decompress(stream);
    EXPECT_EQ(r.text, kSimpleText);
    EXPECT_EQ(r.status, Status::Complete);
    EXPECT_FALSE(r.crcMatches);
}

TEST(CompressedRtfTest, BytesAfterTheEndAreNotDecoded)
{
    // Padding within COMPSIZE, and bytes beyond it.
    Raw padded = kCrossing;
    padded.insert(padded.end(), {0x00, 0x41, 0x42, 0x43});
    PutU32(padded, 0, static_cast<uint32_t>(padded.size() - 4));
    Raw beyond = kCrossing;
    beyond.insert(beyond.end(), {0x00, 0x41, 0x42, 0x43});
    for (const Raw& stream : {padded, beyond})
        EXPECT_EQ(compressedrtf::Decompress(stream).text, kCrossingText);
}

// --- The stored form and what is not compressed RTF

TEST(CompressedRtfTest, StoredFormAndOtherTypes)
{
    struct Case {
        const char* name;
        Raw stream;
        std::string text;
        Status status;
    };
    Raw cutStored = Stored("{\\rtf1 plain}", 13);
    cutStored.resize(16 + 9);
    Raw shortHeader = kSimple;
    shortHeader.resize(15);
    const Case cases[] = {
        {"stored", Stored("{\\rtf1 plain}", 13), "{\\rtf1 plain}", Status::Complete},
        // Some writers put COMPSIZE in the size field of this form.
        {"stored, size field beyond the bytes", Stored("{\\rtf1 plain}", 25), "{\\rtf1 plain}", Status::Complete},
        {"stored, cut", cutStored, "{\\rtf1 pl", Status::Truncated},
        {"stored, size field short", Stored("{\\rtf1 plain}", 6), "{\\rtf1", Status::Complete},
        {"unknown type", Stored("{\\rtf1 plain}", 13, 0x12345678), "", Status::NotRtf},
        {"shorter than a header", shortHeader, "", Status::NotRtf},
        {"empty", Raw{}, "", Status::NotRtf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = compressedrtf::Decompress(c.stream);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(PstReadHelper().DecompressRtf(c.stream, static_cast<int32_t>(c.stream.size())), c.text);
    }
}

// --- Cut and damaged streams

// Every cut of `stream` gives a prefix of the whole text, and is reported cut until the end reference.
void CheckEveryCut(const Raw& stream)
{
    const auto whole = compressedrtf::Decompress(stream);
    ASSERT_EQ(whole.status, Status::Complete);
    for (size_t n = 0; n < stream.size(); ++n) {
        SCOPED_TRACE(n);
        const Raw cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
        const auto r = compressedrtf::Decompress(cut);
        EXPECT_EQ(whole.text.compare(0, r.text.size(), r.text), 0);
        EXPECT_EQ(r.status, n < 16 ? Status::NotRtf : Status::Truncated);
        EXPECT_FALSE(r.crcMatches);
        // The same cut through the recorded byte count.
        EXPECT_EQ(PstReadHelper().DecompressRtf(stream, static_cast<int32_t>(n)), r.text);
    }
}

TEST(CompressedRtfTest, EveryCutGivesAPrefix)
{
    CheckEveryCut(kSimple);
    CheckEveryCut(kCrossing);
    CheckEveryCut(Lzfu({Lit('{'), Ref(0, 17), Ref(4090, 17), Lit('}')}, 36));
    CheckEveryCut(Stored("{\\rtf1 plain}", 13));
}

TEST(CompressedRtfTest, SizesThatDisagreeWithTheBytes)
{
    // COMPSIZE short of the stream: decoding stops there.
    Raw shortSize = kSimple;
    PutU32(shortSize, 0, 12 + 10);
    const auto r = compressedrtf::Decompress(shortSize);
    EXPECT_EQ(r.status, Status::Truncated);
    EXPECT_FALSE(r.text.empty());
    EXPECT_EQ(kSimpleText.compare(0, r.text.size(), r.text), 0);
    // COMPSIZE of 0 or far beyond the bytes.
    for (const uint32_t compSize : {0u, 0xFFFFFFFFu}) {
        Raw s = kSimple;
        PutU32(s, 0, compSize);
        EXPECT_EQ(compressedrtf::Decompress(s).text, compSize ? kSimpleText : "");
    }
    // The recorded byte count beyond the bytes kept, or negative.
    const PstReadHelper h;
    EXPECT_EQ(h.DecompressRtf(kSimple, 1 << 30), kSimpleText);
    EXPECT_EQ(h.DecompressRtf(kSimple, -1), "");
}

// --- Real bodies against pffexport

using scantest::SilentFrame;

// The compressed RTF value of every message node of a Unicode mailbox, embedded messages included.
std::vector<Raw> CompressedBodies(const std::filesystem::path& file)
{
    std::vector<Raw> out;
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    FileByteSource source(fd);
    PstIndex index;
    SilentFrame frame;
    CUnicodePstIndexReader(&frame).RunOnSource(source, &index);
    const auto take = [&out](const FoundItem& item) {
        if (item.messageCore && item.messageCore->compressedRtf)
            out.push_back(*item.messageCore->compressedRtf);
    };
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        if ((n->nid & 0x1F) != 0x04)
            return;
        ltp::LtpContext<UnicodeFormat, PstIndex> ctx(source, index);
        ctx.bSkipAttachmentData = true;
        MessageReader<UnicodeFormat, PstIndex> reader(ctx, 1252, [&](std::unique_ptr<FoundItem> item, int) {
            take(*item);
        });
        RecipientFlags flags;
        if (const auto item = reader.ReadMessageNode(n, flags))
            take(*item);
    });
    ::close(fd);
    return out;
}

// pffexport's Message.rtf of every allocated item, less the zero byte it writes at the end.
std::vector<std::string> PffexportBodies(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    const testsupport::ScratchDir scratch("compressedrtf-" + file.stem().string());
    const auto& dir = scratch.Path();
    const std::string cmd =
        "pffexport -q -m items -f rtf -t '" + (dir / "out").string() + "' '" + file.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0)
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() == "Message.rtf") {
                std::string text = testsupport::FileText(e.path());
                if (!text.empty() && text.back() == '\0')
                    text.pop_back();
                out.push_back(std::move(text));
            }
    return out;
}

TEST(CompressedRtfRealFileTest, BodiesMatchPffexport)
{
    if (std::system("command -v pffexport >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pffexport missing";
    const char* files[] = {"aspose-java__Outlook.pst",
                           "aspose-java__sample.pst",
                           "aspose-java__Thunderbird-Outlook.pst",
                           "aspose-java__passwordprotectedPST.pst",
                           "aspose-net__SampleOstFile.ost",
                           "aspose-net__Test_part1.pst",
                           "aspose-python__test.pst",
                           "pstsdk__submessage.pst",
                           "ruby-msg__200 recipients.pst",
                           "ruby-msg__attachAndInline.pst",
                           "ruby-msg__msgInMsg.pst",
                           "tika__testPST_variousBodyTypes.pst"};
    size_t compared = 0;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto path = testdata::File(name);
        if (!std::filesystem::exists(path))
            continue;
        std::map<std::string, int> ours; // decoded LZFu bodies, by text
        int stored = 0;                  // bodies in the stored form
        const PstReadHelper h;
        for (const Raw& value : CompressedBodies(path)) {
            const auto r = compressedrtf::Decompress(value);
            compressedrtf::Header header;
            ASSERT_TRUE(compressedrtf::ReadHeader(value, header));
            EXPECT_EQ(r.status, Status::Complete);
            EXPECT_TRUE(r.crcMatches);
            EXPECT_EQ(r.text.rfind("{\\rtf1", 0), 0u);
            EXPECT_EQ(h.DecompressRtf(value, static_cast<int32_t>(value.size())), r.text);
            if (header.compType == compressedrtf::kMela) {
                ++stored;
                continue;
            }
            EXPECT_EQ(r.text.size(), header.rawSize);
            ++ours[r.text];
        }
        for (const std::string& theirs : PffexportBodies(path)) {
            // pffexport writes an empty Message.rtf for a body in the stored form (whose writers put
            // COMPSIZE in the RAWSIZE field); such a body is copied here.
            if (theirs.empty()) {
                EXPECT_GT(stored--, 0) << "pffexport's empty body is not one in the stored form";
                continue;
            }
            const auto it = ours.find(theirs);
            EXPECT_TRUE(it != ours.end() && it->second > 0) << "pffexport's body of " << theirs.size()
                                                            << " bytes was not decoded here";
            if (it != ours.end() && it->second > 0) {
                --it->second;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}

} // namespace
