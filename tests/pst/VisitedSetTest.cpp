// The visited set of the walks answers as a plain set does, before and after it outgrows its short
// list.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "ndb/VisitedSet.h"

namespace {

TEST(VisitedSet, AnswersAsASetWhateverItsSize)
{
    for (const size_t keys : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{200}}) {
        SCOPED_TRACE(keys);
        ndb::VisitedSet visited;
        std::set<uint64_t> plain;
        std::mt19937_64 random(keys);
        // Each key twice, the repeats mixed in: the second meeting of a key must say "met before".
        for (size_t i = 0; i < 2 * keys; ++i) {
            const uint64_t key = (i < keys ? i : random() % keys) * 0x1000 + 7;
            ASSERT_EQ(visited.insert(key), plain.insert(key).second) << "key " << key;
        }
        for (uint64_t key = 7; key < keys * 0x1000 + 0x2000; key += 0x800)
            EXPECT_EQ(visited.contains(key), plain.contains(key)) << "key " << key;
    }
}

TEST(VisitedSet, StartsWithTheKeysItIsGiven)
{
    ndb::VisitedSet visited{0x40, 0x80};
    EXPECT_FALSE(visited.insert(0x40));
    EXPECT_TRUE(visited.insert(0xC0));
    EXPECT_TRUE(visited.contains(0x80));
    EXPECT_FALSE(visited.contains(0x100));
}

} // namespace
