// How the store writer uses the file's space: what is freed is written again (old copies of tables,
// folders and B-tree pages), except the blocks of deleted messages while their bytes are kept; no
// block the header leads to is ever free or written over, not even by a save cut before its header.
#include <gtest/gtest.h>

#include <algorithm>

#include "MkpstReadBack.h"
#include "PstStore.h"
#include "SpaceAccount.h"
#include "TextSupport.h"
#include "PstWriterTestSupport.h"

namespace writerspacetest {

using namespace writertest;
using pstwriter::Crypt;
using pstwriter::Format;
using pstwriter::Message;
using pstwriter::Nid;
using pstwriter::Property;
using pstwriter::PstStore;
using spacetest::Extent;
using spacetest::SpaceAccount;

namespace {

std::string FormatName(Format f)
{
    return f == Format::Ansi ? "ansi" : f == Format::Unicode ? "unicode" : "unicode4k";
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::u16string Numbered(const std::u16string& text, int i)
{
    const std::string n = std::to_string(i);
    return text + u" " + std::u16string(n.begin(), n.end());
}

pstwriter::Attachment Embedding(std::shared_ptr<Message> message)
{
    pstwriter::Attachment a;
    a.props.push_back(Property::Unicode(0x3001, u"Embedded"));
    a.embedded = std::move(message);
    return a;
}

// A chain of `depth` messages, each embedded in the one above: the deepest with a 9,000-byte
// attachment, the others with one of `sideSize` bytes too when that is not 0.
std::shared_ptr<Message> Nested(int depth, uint32_t seed, size_t sideSize)
{
    auto inner = std::make_shared<Message>(Mail(Numbered(u"Level", depth), u"Deepest"));
    inner->attachments.push_back(ByValue(u"inner.bin", Pattern(9000, seed)));
    for (int level = depth - 1; level >= 1; --level) {
        auto outer = std::make_shared<Message>(Mail(Numbered(u"Level", level), u"Between"));
        if (sideSize)
            outer->attachments.push_back(ByValue(u"side.bin", Pattern(sideSize, seed + static_cast<uint32_t>(level))));
        outer->attachments.push_back(Embedding(inner));
        inner = outer;
    }
    return inner;
}

// Mail number i: every fifth with an attachment, every 25th with a message embedded three deep.
Message NumberedMail(int i, size_t attachmentSize = 6000)
{
    Message m = Mail(Numbered(u"Mail", i), Numbered(u"Body of mail", i));
    m.recipients.push_back(To(u"Bruno Okafor", u"bruno@example.org"));
    if (i % 5 == 0)
        m.attachments.push_back(ByValue(u"data.bin", Pattern(attachmentSize, static_cast<uint32_t>(i))));
    if (i % 25 == 0)
        m.attachments.push_back(Embedding(Nested(3, static_cast<uint32_t>(i), 0)));
    return m;
}

void ExpectSound(const fs::path& path, const std::string& when)
{
    SCOPED_TRACE(when);
    const SpaceAccount a(path);
    ASSERT_TRUE(a.ok) << "the header's B-trees lead outside the file";
    EXPECT_EQ(a.reachedFreeBytes, 0u) << "blocks the header leads to lie in free space";
    EXPECT_EQ(a.overlapBytes, 0u) << "blocks overlap";
    EXPECT_EQ(a.leakedBytes, 0u) << "taken space that nothing leads to";
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Subject and attachment sizes of every message our reader finds, by node.
std::map<uint64_t, std::string> Items(const fs::path& path, Format format)
{
    mkpsttest::ReadBack back;
    EXPECT_TRUE(back.Read(path, format)) << path;
    std::map<uint64_t, std::string> out;
    for (const auto& [nid, item] : back.items) {
        std::string line = mkpsttest::SubjectOf(item.item);
        for (const std::string& e : item.embeddedSubjects)
            line += " / " + e;
        out[nid] = line;
    }
    return out;
}

// pffexport's whole export of a file, as relative path -> bytes.
std::map<std::string, std::vector<uint8_t>> Exported(const ScratchDir& dir, const fs::path& pst, const std::string& name)
{
    const fs::path target = dir / name;
    std::string out;
    EXPECT_EQ(RunCommand("pffexport -q -m items -t " + Quote(target) + " " + Quote(pst), &out), 0) << out;
    std::map<std::string, std::vector<uint8_t>> files;
    const fs::path root(target.string() + ".export");
    if (!fs::is_directory(root))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = FileBytes(e.path());
    return files;
}

class WriterSpaceFormatTest : public ::testing::TestWithParam<Format> {};

} // namespace

// Deletes with and without kept bytes among adds, in one session and after reopening: the file stays
// sound after every step, kept messages keep every byte and come back from the sweep, and what the
// deletes rewrite (contents table, folder, B-tree pages) is written again instead of growing the file.
TEST_P(WriterSpaceFormatTest, FreedSpaceIsReusedAndOnlyDeletedItemsAreKept)
{
    const Format format = GetParam();
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "deleted bytes kept" : "deleted bytes reused");
        ScratchDir dir;
        const auto path = dir / "space.pst";
        auto store = NewStore(path, format, Crypt::None);
        ASSERT_TRUE(store);
        std::string error;
        const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        ASSERT_NE(inbox, 0u) << error;
        std::vector<Nid> mails;
        for (int i = 0; i < 600; ++i) {
            mails.push_back(store->AddMessage(inbox, NumberedMail(i), error));
            ASSERT_NE(mails.back(), 0u) << error;
        }
        ExpectSound(path, "after the adds");

        store->KeepDeletedBytes(keep);
        std::vector<Nid> doomed;
        for (size_t i = 0; i < mails.size(); i += 4)
            doomed.push_back(mails[i]);
        std::map<uint64_t, Extent> doomedBlocks; // by block id
        std::map<uint64_t, std::vector<uint8_t>> doomedBytesBefore;
        uint64_t doomedBytes = 0;
        {
            const SpaceAccount before(path);
            for (Nid nid : doomed) {
                const auto blocks = before.NodeBlocks(nid);
                ASSERT_FALSE(blocks.empty());
                doomedBlocks.insert(blocks.begin(), blocks.end());
                doomedBytes += before.NodeBytes(nid);
            }
            for (const auto& [bid, e] : doomedBlocks)
                doomedBytesBefore[bid] = before.BytesOf(e);
        }
        const uint64_t sizeBefore = store->FileSize();
        for (Nid nid : doomed)
            ASSERT_TRUE(store->DeleteMessage(nid, error)) << error;
        const uint64_t growth = store->FileSize() - sizeBefore;
        ExpectSound(path, "after the deletes");
        {
            const SpaceAccount after(path);
            for (Nid nid : doomed)
                EXPECT_EQ(after.nodes.count(nid), 0u);
            for (const auto& [bid, e] : doomedBlocks)
                EXPECT_EQ(after.blocks.count(bid), 0u) << "a deleted message's block " << bid << " is still in use";
            EXPECT_GE(after.freeBytes, doomedBytes) << "the deleted messages' blocks are free";
        }
        // 150 deletes rewrite the folder's tables 150 times (4 MB when they were not reused); only the
        // kept messages may stay unused, and what waits for the file's next sync (1 MB).
        EXPECT_LT(growth, (keep ? doomedBytes : 0) + 1536 * 1024)
            << "deleted " << doomedBytes << " bytes of messages; the file grew by " << growth;

        // More mails in the same session: the kept messages' bytes stay as they were.
        for (int i = 600; i < 750; ++i)
            ASSERT_NE(store->AddMessage(inbox, NumberedMail(i), error), 0u) << error;
        ASSERT_TRUE(store->Close(error)) << error;
        ExpectSound(path, "after more adds");
        size_t unchanged = 0;
        {
            const SpaceAccount closed(path);
            for (const auto& [bid, bytes] : doomedBytesBefore)
                unchanged += closed.BytesOf(doomedBlocks.at(bid)) == bytes;
        }
        if (keep) {
            EXPECT_EQ(unchanged, doomedBytesBefore.size()) << "a kept message's block was written over";
            mkpsttest::NormalScanReadBack sweep;
            ASSERT_TRUE(sweep.Read(path, format));
            for (Nid nid : doomed)
                EXPECT_EQ(sweep.deleted.count(nid), 1u) << "deleted mail " << nid << " not found by the sweep";
        } else {
            EXPECT_LT(unchanged, doomedBytesBefore.size() / 2) << "the deleted messages' space was not reused";
        }

        // Reopened, the store reuses what the last session freed, kept or not.
        {
            auto again = PstStore::Open(path.string(), error);
            ASSERT_TRUE(again) << error;
            const uint64_t reopened = again->FileSize();
            for (int i = 750; i < 800; ++i)
                ASSERT_NE(again->AddMessage(inbox, NumberedMail(i), error), 0u) << error;
            EXPECT_LT(again->FileSize() - reopened, 1024u * 1024u);
            ASSERT_TRUE(again->Close(error)) << error;
        }
        ExpectSound(path, "after the reopened session");
        const auto items = Items(path, format);
        EXPECT_EQ(items.size(), 800 - doomed.size());
        if (!Oracles() || format == Format::Unicode4k) // pff-tools fail on large folders of such stores
            continue;
        std::string info;
        EXPECT_EQ(RunCommand("pffinfo " + Quote(path), &info), 0) << info;
        size_t exported = 0; // the mails' own texts, not those of their embedded messages
        for (const auto& [name, bytes] : Exported(dir, path, "export")) {
            const fs::path p(name);
            exported += p.filename() == "Message.txt" && p.parent_path().parent_path().filename() == "Inbox";
        }
        EXPECT_EQ(exported, 800 - doomed.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterSpaceFormatTest, ::testing::Values(Format::Ansi, Format::Unicode, Format::Unicode4k),
                         [](const auto& info) { return FormatName(info.param); });

// A message nested many embedded messages deep takes every one of its blocks with it when deleted.
TEST(WriterSpaceTest, DeletingDeeplyEmbeddedMessagesFreesAllTheirBlocks)
{
    ScratchDir dir;
    const auto path = dir / "nested.pst";
    auto store = NewStore(path, Format::Unicode);
    ASSERT_TRUE(store);
    std::string error;
    const auto top = Nested(16, 16, 9000);
    const Nid nid = store->AddMessage(store->DeletedItemsFolder(), *top, error);
    ASSERT_NE(nid, 0u) << error;
    const size_t blocks = SpaceAccount(path).NodeBlocks(nid).size();
    EXPECT_GT(blocks, 60u);
    ASSERT_TRUE(store->DeleteMessage(nid, error)) << error;
    ASSERT_TRUE(store->Close(error)) << error;
    ExpectSound(path, "after the delete");
}

// A save cut at any point leaves the last finished call's store: every call writes its blocks and
// pages where the header on disk does not lead, so the file with the header of the call before reads
// as that call left it, even when the space freed before is being written again.
TEST(WriterSpaceTest, ASaveCutBeforeItsHeaderLeavesTheStoreBefore)
{
    ScratchDir dir;
    const auto path = dir / "cut.pst";
    auto store = NewStore(path, Format::Unicode);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    ASSERT_NE(inbox, 0u) << error;
    const size_t headerSize = 564;
    std::vector<std::function<bool()>> steps;
    std::vector<Nid> added;
    int next = 0;
    auto add = [&](size_t size) {
        return [&, size] {
            const Nid nid = store->AddMessage(inbox, NumberedMail(5 * next++, size), error);
            added.push_back(nid);
            return nid != 0;
        };
    };
    auto remove = [&](size_t index, bool keep) {
        return [&, index, keep] {
            store->KeepDeletedBytes(keep);
            return store->DeleteMessage(added.at(index), error);
        };
    };
    // Large attachments, so that what the deletes free is soon written again.
    for (int i = 0; i < 3; ++i)
        steps.push_back(add(500000));
    steps.push_back(remove(0, false));
    steps.push_back(remove(1, false));
    steps.push_back(remove(2, false));
    steps.push_back(add(400000));
    steps.push_back(add(400000));
    steps.push_back(remove(3, true));
    steps.push_back(add(300000));
    steps.push_back([&] { return store->CreateFolder(inbox, u"Sub", u"IPF.Note", error) != 0; });
    steps.push_back(add(100000));

    std::vector<uint8_t> previous = FileBytes(path);
    uint64_t largest = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        const auto before = dir / "before.pst";
        WriteAll(before, previous);
        ASSERT_TRUE(steps[s]()) << error;
        std::vector<uint8_t> now = FileBytes(path);
        // The step's writes with the header of the step before: a save cut just before its header.
        std::vector<uint8_t> cut = now;
        std::copy(previous.begin(), previous.begin() + headerSize, cut.begin());
        const auto cutPath = dir / "cut-copy.pst";
        WriteAll(cutPath, cut);
        EXPECT_EQ(Items(cutPath, Format::Unicode), Items(before, Format::Unicode));
        if (Oracles()) {
            EXPECT_EQ(Exported(dir, cutPath, "cut" + std::to_string(s)), Exported(dir, before, "before" + std::to_string(s)));
            const fs::path readpst = dir / ("readpst" + std::to_string(s));
            fs::create_directories(readpst);
            std::string out;
            EXPECT_EQ(RunCommand("readpst -q -o " + Quote(readpst) + " " + Quote(cutPath), &out), 0) << out;
        }
        largest = std::max<uint64_t>(largest, now.size());
        previous = std::move(now);
    }
    ASSERT_TRUE(store->Close(error)) << error;
    ExpectSound(path, "at the end");

    // 2.7 MB of attachments, of which 1.5 MB are deleted before the last 0.8 MB come: the space
    // they leave is written again.
    EXPECT_LT(largest, 2'500'000u);
}

} // namespace writerspacetest
