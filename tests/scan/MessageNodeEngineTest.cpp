// The engines' message node reader: a real message read through the normal scan's index (the sweep)
// and through the Advance Scan's index gives the same item; embedded messages reach SaveEmbeddedItem
// before ReadMessageNode returns; the recipient flags and the skip of attachment data come from the
// engine and the main frame.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ItemOutputs.h"
#include "FileContents.h"
#include "FoundItem.h"
#include "IndexReader.h"
#include "RawScanSupport.h"
#include "ScanEngine.h"
#include "TestData.h"
#include "TextSupport.h"

using namespace rawscan;

namespace {

// One call of the engine's embedded-item hook. The subject is copied as text because the item
// behind the hook's reference belongs to SaveEmbeddedItem, which frees it.
struct Seen {
    std::string subject;
    int depth = 0;
};

std::string SubjectOf(const FoundItem& item)
{
    return testsupport::SubjectUtf8(item);
}

class MessageNodeEngineTest : public RawScanTest {
protected:
    // Reads node 0x200024 of `file` with `engine` over `index`, as a load does.
    template <class Engine, class Index>
    FoundItem* ReadFirstMessage(Engine& engine, Index& index, const std::filesystem::path& file)
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns a pointer. A failed open is recorded and the read goes on.
        EXPECT_TRUE(engine.OpenMailbox(CString(file.u16string())));
        engine.m_pSession = &frame;
        // The hook keeps the fixture's this pointer, so an engine passed here must not outlive the
        // test body. Both engine types append to the same vector.
        engine.m_onEmbeddedItem = [this](const FoundItem& item, int depth) {
            seen.push_back({SubjectOf(item), depth});
        };
        // The low five bits of a NID are its type: 0x200024 & 0x1F is 0x04, a normal message. If
        // the index lacks the node the result is null, which the callers turn into a failure with
        // ASSERT_TRUE.
        auto* node = index.nodes.FindFirst(0x200024);
        if (!node)
            return nullptr;
        engine.m_pNodeBeingRead = node;
        // The recipient and embedded flags are cleared before the read, so the values the tests
        // check afterwards can only come from this message.
        engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
        engine.m_bHasOriginatorRecipient = engine.m_bEmbeddedMessageRead = 0;
        FoundItem* item = engine.ReadMessageNode(&index, node);
        EXPECT_FALSE(engine.m_onEmbeddedMessage); // connected for the read only
        return item;
    }

    std::vector<uint8_t> Bytes(const std::filesystem::path& path)
    {
        return testsupport::FileBytes(path);
    }

    std::vector<Seen> seen;
};

TEST_F(MessageNodeEngineTest, NormalScanAndAdvanceScanReadTheSameMessage)
{
    struct Case {
        const char* file;
        const char* subject;
        size_t attachments;
        int32_t hasTo;
        const char* embedded; // subject of the one embedded message, or null
    };
    // Both messages have one attachment and a To recipient. In the first it is not a message, so
    // the hook must stay silent; in the second it is the embedded message, so it counts as an
    // attachment and reaches the hook as well.
    for (const Case& c : {Case{"pstsdk__sample1.pst", "Here is a sample message", 1, 1, nullptr},
                          Case{"pstsdk__submessage.pst", "This is a message which has an embedded message attached", 1,
                               1, "This is an embedded message"}}) {
        SCOPED_TRACE(c.file);
        const auto path = testdata::File(c.file);
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";

        PstNodeIndex swept;
        Scan(Bytes(path), Layout::Unicode, swept);
        PstIndex walked;
        const MemoryByteSource source(Bytes(path));
        CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);

        ScanEngineUnicode normal{&ItemOutputs::Instance()};
        AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
        // The two indexes are different types and each goes with its own engine, hence the pass
        // number choosing between them instead of a loop over one list.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "normal scan" : "Advance Scan");
            // Without this the second pass would still hold the first one's entry, and the
            // embedded case would count 2 instead of 1.
            seen.clear();
            FoundItem* item = pass == 0 ? ReadFirstMessage(normal, swept, path) : ReadFirstMessage(advance, walked, path);
            ASSERT_TRUE(item);
            EXPECT_EQ(SubjectOf(*item), c.subject);
            EXPECT_EQ(item->attachments.size(), c.attachments);
            EXPECT_EQ(pass == 0 ? normal.m_bHasToRecipient : advance.m_bHasToRecipient, c.hasTo);
            EXPECT_EQ(pass == 0 ? normal.m_bEmbeddedMessageRead : advance.m_bEmbeddedMessageRead, c.embedded ? 1 : 0);
            ASSERT_EQ(seen.size(), c.embedded ? 1u : 0u);
            if (c.embedded) {
                EXPECT_EQ(seen[0].subject, c.embedded);
                // Depth counts from the message being read, so one attached directly to it is at
                // 1.
                EXPECT_EQ(seen[0].depth, 1);
            }
            // Each engine's items go back through the matching free function of its own helper,
            // which is also expected to null the caller's pointer.
            if (pass == 0)
                normal.m_helper.FreeFoundItem(item);
            else
                advance.m_helper.AdvanceFreeFoundItem(item);
            EXPECT_EQ(item, nullptr);
        }
    }
}

TEST_F(MessageNodeEngineTest, AttachmentDataFollowsTheFramesSkipFlag)
{
    const auto path = testdata::File("pstsdk__sample1.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    PstIndex walked;
    const MemoryByteSource source(Bytes(path));
    CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
    // The walked index is reused, but each flag value gets a new engine. The attachment stays
    // listed both times; with 1 only its data is absent.
    for (const int32_t skip : {0, 1}) {
        frame.m_bSkipAttachmentData = skip;
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        FoundItem* item = ReadFirstMessage(engine, walked, path);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->attachments.size(), 1u);
        EXPECT_EQ(item->attachments[0].data.has_value(), skip == 0);
        engine.m_helper.AdvanceFreeFoundItem(item);
    }
    frame.m_bSkipAttachmentData = 0;
}

TEST_F(MessageNodeEngineTest, SaveEmbeddedItemFreesWhatItIsGiven)
{
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    int told = 0;
    // The hook counts calls: a null item must not reach it, a real one must reach it exactly once.
    engine.m_onEmbeddedItem = [&](const FoundItem&, int) { ++told; };
    engine.SaveEmbeddedItem(nullptr);
    EXPECT_EQ(told, 0);
    // release() gives up the smart pointer's ownership, so the engine is the only one left to free
    // the item.
    engine.SaveEmbeddedItem(FoundItem::Create().release()); // no save runs: freed, nothing written
    EXPECT_EQ(told, 1);
    EXPECT_EQ(engine.ReadMessageNode(nullptr, nullptr), nullptr);
}

} // namespace
