// The page reader of the index walks (BBT and NBT pages, the first block of a subnode tree).
#include "PstReadHelper.h"
#include "ndb/BlockReader.h"

namespace {

const PstIndex& IndexOrEmpty(const PstIndex* index)
{
    static const PstIndex kEmpty;
    return index ? *index : kEmpty;
}

} // namespace

uint32_t PstReadHelper::AdvanceReadBlockUnicode(const PstIndex* index, uint64_t ib, uint32_t cb,
                                                std::vector<uint8_t>& buffer, int32_t decode, uint8_t expand,
                                                const ByteSource& file, uint64_t key) const
{
    return ndb::ReadPage<UnicodeFormat>(file, IndexOrEmpty(index), ib, cb, buffer, decode, expand, key);
}

uint32_t PstReadHelper::AdvanceReadBlockAnsi(const PstIndex* index, uint32_t ib, uint32_t cb,
                                             std::vector<uint8_t>& buffer, int32_t decode, uint8_t expand,
                                             const ByteSource& file, uint32_t key) const
{
    return ndb::ReadPage<AnsiFormat>(file, IndexOrEmpty(index), ib, cb, buffer, decode, expand, key);
}
