// Fuzz target of the message node reader: the input is a whole mailbox file held in memory. The
// Advance Scan's index reader builds the index of its B-trees, the named-property map is loaded, and
// every node of the index is read into a FoundItem with its recipients, attachments and embedded
// messages. The flavour follows the header's wVer (below 23 ANSI, else Unicode; 36 with 4 KB pages),
// so the fuzzer reaches both.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IndexReader.h"
#include "MessageReader.h"
#include "NameMap.h"
#include "ReaderSession.h"

namespace {

class SilentSession : public ReaderSession {
public:
    void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override { m_nMsgBoxResult = -1; }
};

// Nodes read per input at most: enough for every mailbox of the test data.
constexpr size_t kMaxNodes = 4096;

template <class Format, class Reader>
void ReadEveryNode(ReaderSession& session, const MemoryByteSource& source)
{
    PstIndex index;
    Reader(&session).RunOnSource(source, &index);
    if (!namemap::ReadAdvanceMap<Format>(&source, index, false) || index.namedProps.empty())
        namemap::ReadAdvanceMap<Format>(&source, index, true);

    ltp::LtpContext<Format, PstIndex> ctx(source, index);
    int32_t embeddedRead = 0;
    ctx.pbEmbeddedMessageRead = &embeddedRead;
    // Embedded items are dropped as they come, as SaveEmbeddedItem does outside a save.
    MessageReader<Format, PstIndex> reader(ctx, 1252, [](std::unique_ptr<FoundItem>, int) {});
    size_t nodes = 0;
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* node) {
        if (nodes++ >= kMaxNodes)
            return;
        RecipientFlags flags;
        std::unique_ptr<FoundItem> item = reader.ReadMessageNode(node, flags);
        FoundItem* raw = item.release();
        PstReadHelper().AdvanceFreeFoundItem(raw);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentSession frame;
    MemoryByteSource source(std::vector<uint8_t>(data, data + size));
    const unsigned wVer = size >= 12 ? data[10] | (data[11] << 8) : 0;
    frame.m_bUnicode4kPages = wVer == 36 ? 1 : 0;
    frame.m_bStopScan = 0;
    if (wVer < 23)
        ReadEveryNode<AnsiFormat, CAnsiPstIndexReader>(frame, source);
    else
        ReadEveryNode<UnicodeFormat, CUnicodePstIndexReader>(frame, source);
    return 0;
}
