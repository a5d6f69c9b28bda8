// The shared record layouts against the byte positions of the format, written out by hand here: a
// field that moved in the one definition would move in the reader, the sweep and the writer at once,
// and only a test with its own numbers sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ndb/Layout.h"

namespace {

struct PageCase {
    const char* name;
    const ndb::PageGeometry& geometry;
    size_t ibPtype, ibSig, ibCrc, ibBid, ibCEnt, ibCEntMax, ibCbEnt, ibCLevel;
};

TEST(Layout, PageTrailerAndEntryCountsSitWhereTheFormatPutsThem)
{
    const PageCase cases[] = {
        {"ANSI", ndb::kAnsiPages, 500, 502, 508, 504, 496, 497, 498, 499},
        {"Unicode", ndb::kUnicodePages, 496, 498, 500, 504, 488, 489, 490, 491},
        {"Unicode 4 KB", ndb::kUnicode4kPages, 4072, 4074, 4076, 4080, 4056, 4058, 4060, 4061},
    };
    for (const PageCase& c : cases) {
        const ndb::PageGeometry& g = c.geometry;
        std::vector<uint8_t> page(g.cbPage, 0);
        ndb::WriteBtPageInfo(page, g, {0x0103, 0x0104, 0x20, 2});
        ndb::WritePageTrailer(std::span(page).subspan(g.ibTrailer()), g.idSize,
                              {ptypeNBT, ptypeNBT, 0xA1B2, 0xC3D4E5F6, 0x1122334455667788ull});
        EXPECT_EQ(page[c.ibPtype], ptypeNBT) << c.name;
        EXPECT_EQ(page[c.ibPtype + 1], ptypeNBT) << c.name;
        EXPECT_EQ(le::U16(&page[c.ibSig]), 0xA1B2) << c.name;
        EXPECT_EQ(le::U32(&page[c.ibCrc]), 0xC3D4E5F6u) << c.name;
        EXPECT_EQ(le::ReadId(&page[c.ibBid], g.idSize), g.idSize == 8 ? 0x1122334455667788ull : 0x55667788u) << c.name;
        // 512-byte pages keep one-byte counts: only the low byte of each count is stored.
        EXPECT_EQ(page[c.ibCEnt], 0x03) << c.name;
        EXPECT_EQ(page[c.ibCEntMax], 0x04) << c.name;
        EXPECT_EQ(page[c.ibCbEnt], 0x20) << c.name;
        EXPECT_EQ(page[c.ibCLevel], 2) << c.name;

        const ndb::PageTrailer t = ndb::ReadPageTrailer(std::span<const uint8_t>(page).subspan(g.ibTrailer()), g.idSize);
        EXPECT_EQ(t.wSig, 0xA1B2) << c.name;
        EXPECT_EQ(t.dwCrc, 0xC3D4E5F6u) << c.name;
        const ndb::BtPageInfo info = ndb::ReadBtPageInfo(page, g);
        EXPECT_EQ(info.cEnt, g.cbCount == 2 ? 0x0103 : 0x03) << c.name;
        EXPECT_EQ(info.cLevel, 2) << c.name;
    }
}

// Entries of both widths: where each field starts, and that a read gives back what was written.
TEST(Layout, EntriesOfBothWidths)
{
    for (const size_t w : {size_t{4}, size_t{8}}) {
        std::vector<uint8_t> e(4 * w, 0);
        ndb::WriteNbtEntry(e, w, {0x21, 0x44, 0x48, 0x122});
        EXPECT_EQ(le::ReadId(&e[w], w), 0x44u) << w;
        EXPECT_EQ(le::U32(&e[3 * w]), 0x122u) << w;
        const ndb::NbtEntry nbt = ndb::ReadNbtEntry(e, w);
        EXPECT_EQ(nbt.nid, 0x21u);
        EXPECT_EQ(nbt.bidSub, 0x48u);

        std::fill(e.begin(), e.end(), 0);
        ndb::WriteBbtEntry(e, w, {0x44, 0x4600, 300, 2});
        EXPECT_EQ(le::U16(&e[2 * w]), 300) << w;
        EXPECT_EQ(le::U16(&e[2 * w + 2]), 2) << w;
        EXPECT_EQ(ndb::ReadBbtEntry(e, w).ib, 0x4600u) << w;

        std::fill(e.begin(), e.end(), 0);
        ndb::WriteSlEntry(e, w, {0x5E1, 0x80, 0x84});
        EXPECT_EQ(le::ReadId(&e[2 * w], w), 0x84u) << w;
        const ndb::SlEntry sl = ndb::ReadSlEntry(e, w);
        EXPECT_EQ(sl.nid, 0x5E1u);
        EXPECT_EQ(sl.bidData, 0x80u);
        EXPECT_EQ(ndb::SubnodeHeaderSize(w), w == 8 ? 8u : 4u);
    }
}

// The trailer signature: the offset and the id mixed and folded, as the writer stores it and the
// sweep checks it (values past 32 bits fold the same way).
TEST(Layout, BlockSignature)
{
    EXPECT_EQ(ndb::BlockSignature(0x4600, 0x44), static_cast<uint16_t>(0x4644));
    EXPECT_EQ(ndb::BlockSignature(0x12340000, 0), static_cast<uint16_t>(0x1234));
    EXPECT_EQ(ndb::BlockSignature(0x1234567800000000ull, 0x10), 0x10);
}

} // namespace
