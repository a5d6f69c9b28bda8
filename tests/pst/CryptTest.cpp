#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "PstReadHelper.h"
#include "ndb/Crypt.h"

namespace {

std::vector<uint8_t> AllByteValues()
{
    std::vector<uint8_t> v(256);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

TEST(CryptTable, DecodePartInvertsEncodePartAndMiddlePartIsAnInvolution)
{
    const auto& t = ndb::kCryptTable;
    EXPECT_EQ(t[0], 65);
    EXPECT_EQ(t[1], 54);
    EXPECT_EQ(t[256], 20);
    EXPECT_EQ(t[512], 71);
    EXPECT_EQ(t[767], 236);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(t[512 + t[b]], b) << "mpbbI[mpbbR[" << b << "]]";
        EXPECT_EQ(t[256 + t[256 + b]], b) << "mpbbS[mpbbS[" << b << "]]";
    }
}

TEST(CryptPermute, EncodeThenDecodeRoundTrips)
{
    const PstReadHelper helper;
    std::vector<uint8_t> data = AllByteValues();
    ndb::CryptPermute(data, true);
    EXPECT_NE(data, AllByteValues());
    EXPECT_EQ(helper.DecodeBlockUnicode(data, NDB_CRYPT_PERMUTE, 0x1234), 0);
    EXPECT_EQ(data, AllByteValues());

    ndb::CryptPermute(data, true);
    EXPECT_EQ(helper.DecodeBlockAnsi(data, NDB_CRYPT_PERMUTE, 0), 0);
    EXPECT_EQ(data, AllByteValues());
}

// Both directions over every length that the vector permutations treat apart (whole 32 or 64 bytes, a
// rest, both), against the table read a byte at a time.
TEST(CryptPermute, EveryLengthMatchesTheTable)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> random(8300);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(rng());
    const size_t lengths[] = {0, 1, 15, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 200, 8180, 8300};
    for (const bool encode : {false, true}) {
        const uint8_t* table = ndb::kCryptTable.data() + (encode ? 0 : 512);
        for (const size_t n : lengths) {
            std::vector<uint8_t> data(random.begin(), random.begin() + static_cast<ptrdiff_t>(n));
            data.push_back(0xA5); // past the span: left alone
            ndb::CryptPermute(std::span(data).first(n), encode);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(data[i], table[random[i]]) << "length " << n << " byte " << i << " encode " << encode;
            EXPECT_EQ(data[n], 0xA5) << n;
        }
    }
}

TEST(CryptCyclic, KnownVectorAndKeyZero)
{
    struct Case {
        uint32_t key;
        std::array<uint8_t, 16> expected;
    };
    const Case cases[] = {
        {0x12345678u, {0xE4, 0xC6, 0x57, 0x99, 0x49, 0x59, 0x45, 0x36, 0x9A, 0x0B, 0x08, 0x76, 0x35, 0x0F, 0x0C, 0x27}},
        {0u, {0xB9, 0xA3, 0xB8, 0x8D, 0x69, 0xDB, 0x1A, 0xC5, 0xBA, 0x3D, 0x2D, 0x63, 0xF2, 0x30, 0x5D, 0x3B}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(16);
        std::iota(data.begin(), data.end(), uint8_t{0});
        ndb::CryptCyclic(data, c.key);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), c.expected.begin())) << std::hex << c.key;
    }
}

TEST(CryptCyclic, TwiceWithSameIdGivesBackTheBytes)
{
    const PstReadHelper helper;
    // Long enough for the running 16-bit counter to wrap.
    std::vector<uint8_t> original(70000);
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<uint8_t>(i * 31 + 7);
    for (const uint64_t id : {uint64_t{0}, uint64_t{0x24}, uint64_t{0xFFFF0001}, uint64_t{0xDEADBEEFCAFEF00D}}) {
        std::vector<uint8_t> data = original;
        EXPECT_EQ(helper.DecodeCyclicUnicode(data, id), 0);
        EXPECT_NE(data, original);
        EXPECT_EQ(helper.DecodeCyclicUnicode(data, id), 0);
        EXPECT_EQ(data, original) << std::hex << id;
    }
}

TEST(CryptCyclic, KeyUsesLowThirtyTwoBitsOnly)
{
    const PstReadHelper helper;
    const std::vector<uint8_t> original = AllByteValues();
    std::vector<uint8_t> wide = original;
    std::vector<uint8_t> narrow = original;
    std::vector<uint8_t> viaBlock = original;
    helper.DecodeCyclicUnicode(wide, 0xABCD000012345678ull);
    helper.DecodeCyclicAnsi(narrow, 0x12345678u);
    helper.DecodeBlockUnicode(viaBlock, NDB_CRYPT_CYCLIC, 0x0000000112345678ull);
    EXPECT_EQ(wide, narrow);
    EXPECT_EQ(viaBlock, narrow);

    std::vector<uint8_t> otherKey = original;
    helper.DecodeCyclicAnsi(otherKey, 0x12345679u);
    EXPECT_NE(otherKey, narrow);
}

TEST(CryptDecode, EmptyBuffersAndUnknownMethods)
{
    const PstReadHelper helper;
    std::vector<uint8_t> empty;
    EXPECT_EQ(helper.DecodeBlockUnicode(empty, NDB_CRYPT_PERMUTE, 1), -1);
    EXPECT_EQ(helper.DecodeBlockAnsi(empty, NDB_CRYPT_CYCLIC, 1), -1);
    EXPECT_EQ(helper.DecodeCyclicUnicode(empty, 1), 1);
    EXPECT_EQ(helper.DecodeCyclicAnsi(empty, 1), 1);

    for (const CryptMethod method : {NDB_CRYPT_NONE, CryptMethod{3}, CryptMethod{0x10}}) {
        std::vector<uint8_t> data = AllByteValues();
        EXPECT_EQ(helper.DecodeBlockUnicode(data, method, 5), 0);
        EXPECT_EQ(data, AllByteValues()) << int(method);
    }
}

} // namespace
