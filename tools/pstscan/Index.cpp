// index: the Advance Scan index of the file's own B-trees, then every block read through the block
// layer.
#include "Common.h"

namespace pstscan {

namespace {

struct BlockCounts {
    // Each block of the list is either read or failed, so these two add up to the list's size.
    // Joined and inflated are parts of read, and a block counts in at most one of them.
    qint64 read = 0, joined = 0, inflated = 0, failed = 0;
};

// Reads every block of the list through the engine's block layer, the way the readers ask for it.
template <class Engine>
BlockCounts ReadAllBlocks(Engine& engine, const PstIndex& index, bool verbose)
{
    BlockCounts counts;
    std::vector<uint8_t> buffer;
    // The stored first bytes are read straight from the file, because the buffer ReadBlock fills
    // holds the content after joining or inflating and no longer shows how the block was stored.
    const ByteSource* source = engine.Source();
    for (const BlockListEntry& b : index.blocks) {
        uint8_t head[2] = {};
        source->ReadAt(b.ib, head);
        // Bit 1 of a block id marks an internal block, one that lists other blocks: 0x16 has it,
        // 0x14 does not. Such blocks are stored unencoded, so they are read with decoding off.
        const bool internal = (b.bid & 2) != 0;
        const uint32_t n = engine.ReadBlock(&index, static_cast<typename Engine::Id>(b.ib), b.cb, buffer,
                                            internal ? ndb::kDecodeOff : ndb::kDecodeData, internal ? 1 : 0,
                                            static_cast<typename Engine::Id>(b.bid));
        // A block listed with size 0 rightly gives no bytes and counts as read.
        if (n == 0 && b.cb != 0) {
            ++counts.failed;
            if (verbose)
                std::fprintf(stderr, "block 0x%llx at 0x%llx (%u bytes) not read\n",
                             static_cast<unsigned long long>(b.bid), static_cast<unsigned long long>(b.ib), b.cb);
            continue;
        }
        ++counts.read;
        // An internal block of type 1 and level 1 or 2 is a block list, whose data is joined. The
        // bytes 78 9C open a zlib stream, but plain data may begin with them too, so inflated also
        // asks for a file with compressed blocks and a size that changed.
        if (internal && head[0] == 0x01 && (head[1] == 1 || head[1] == 2))
            ++counts.joined;
        else if (index.bCompressedBlocks && head[0] == 0x78 && head[1] == 0x9C && n != b.cb)
            ++counts.inflated;
    }
    return counts;
}

// The index is filled first, then a separate engine opens the file and reads the blocks that the
// index lists.
template <class Reader, class Engine>
int IndexWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    if (!ReadAdvanceIndex<Reader>(frame, o.path, index))
        return 1;

    const qint64 rootLevel = RootLevelNodes(index);
    qint64 linked = 0, messages = 0, folders = 0;
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        // The low five bits of a node id are its type: 0x200024 gives 4, a message, and 0x122
        // gives 2, a folder. Other types count only in the total.
        const uint64_t type = n->nid & 0x1F;
        ++linked;
        messages += type == 0x04;
        folders += type == 0x02;
    });

    Engine engine;
    // Must succeed before ReadAllBlocks, which reads through the engine's source. Blocks that fail
    // later are only counted; the exit code stays 0.
    if (!OpenEngine(engine, o.path))
        return 1;
    const BlockCounts counts = ReadAllBlocks(engine, index, o.verbose);

    QJsonObject out{{"blocks", static_cast<qint64>(index.blocks.size())},
                    {"nodes", linked},
                    {"root_nodes", rootLevel},
                    {"message_nodes", messages},
                    {"folder_nodes", folders},
                    {"bbt_leaf_depth", static_cast<int>(index.bbtLeafDepth)},
                    {"nbt_leaf_depth", static_cast<int>(index.nbtLeafDepth)},
                    {"crypt", static_cast<int>(index.bCryptMethod)},
                    {"blocks_read", counts.read},
                    {"blocks_joined", counts.joined},
                    {"blocks_inflated", counts.inflated},
                    {"blocks_failed", counts.failed}};
    Print(out, o.json,
          {{"blocks", QString::number(index.blocks.size())},
           {"nodes", QString::number(linked)},
           {"root-level nodes", QString::number(rootLevel)},
           {"message nodes", QString::number(messages)},
           {"folder nodes", QString::number(folders)},
           {"leaf depths (BBT/NBT)", QString("%1/%2").arg(index.bbtLeafDepth).arg(index.nbtLeafDepth)},
           {"crypt method", QString::number(index.bCryptMethod)},
           {"blocks read", QString::number(counts.read)},
           {"  joined", QString::number(counts.joined)},
           {"  inflated", QString::number(counts.inflated)},
           {"blocks failed", QString::number(counts.failed)}});
    return 0;
}

} // namespace

int Index(CMainFrame& frame, const Options& o)
{
    // The flavour object is empty and serves only for its type, which supplies a reader, an engine
    // and a frame index that belong together.
    return WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread&, int32_t) {
        using F = decltype(flavour);
        return IndexWith<typename F::IndexReader, typename F::AdvanceEngine>(frame, o, F::AdvanceIndex(frame));
    });
}

} // namespace pstscan
