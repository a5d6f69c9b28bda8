// The engine objects: the four variants hold the same members; folder and name lists keep their rules.
#include <gtest/gtest.h>

#include <string>

#include "ItemOutputs.h"
#include "ScanEngine.h"

namespace {

// Checks the state that engine objects hold and the rules of their lists, with no mailbox opened.
// The typed tests run once for each of the four engine types, and each builds a fresh engine and
// looks straight at its members. The plain tests cover the folder path list and show that two
// engines can point at one index while their lists stay separate.
template <class Engine>
class EngineVariants : public ::testing::Test {};
using AllEngines = ::testing::Types<ScanEngineUnicode, ScanEngineAnsi, AdvanceScanEngineUnicode, AdvanceScanEngineAnsi>;
TYPED_TEST_SUITE(EngineVariants, AllEngines);

TYPED_TEST(EngineVariants, FolderNamesAreCutAt245Bytes)
{
    TypeParam engine;
    struct Case {
        size_t length;
        size_t stored;
    } cases[] = {{0, 0}, {245, 245}, {246, 245}, {300, 245}};
    // One engine takes all the cases, so the list keeps growing and m_pLastFolder has to move to
    // the newest entry each time.
    for (const Case& c : cases) {
        engine.AddFolderEntry(engine.m_pFolderList, 0x122, 0x22, std::string(c.length, 'x'), 6);
        ASSERT_NE(engine.m_pLastFolder, nullptr);
        EXPECT_EQ(engine.m_pLastFolder->name.size(), c.stored) << c.length;
        EXPECT_EQ(engine.m_pLastFolder->hTreeItem, nullptr);
    }
    // A cut inside a multi-byte UTF-8 character is kept as cut: the limit is in bytes.
    std::string name(244, 'a');
    // The name is now 246 bytes, 244 letters and a two-byte character, so the cut at 245 keeps
    // 0xC3 and drops 0xA9.
    name += "\xC3\xA9";
    engine.AddFolderEntry(engine.m_pFolderList, 1, 2, name, 6);
    EXPECT_EQ(engine.m_pLastFolder->name, name.substr(0, 245));
}

TYPED_TEST(EngineVariants, FolderListKeepsTheOrderOfAdding)
{
    TypeParam engine;
    engine.AddFolderEntry(engine.m_pFolderList, 0x122, 0x22, "Inbox", 6);
    engine.AddFolderEntry(engine.m_pFolderList, 0x142, 0x22, "Calendar", 9);
    engine.AddFolderEntry(engine.m_pFolderList, 0x162, 0x22, "Contacts", 10);
    EXPECT_EQ(engine.m_pFolderList.First()->name, "Inbox");
    EXPECT_EQ(engine.m_pLastFolder, engine.m_pFolderList.Last());
    EXPECT_EQ(engine.m_pLastFolder->name, "Contacts");
    EXPECT_EQ(engine.m_pLastFolder->kind, 10);
    std::string order;
    // Walking the list also checks the middle entry, which the checks of both ends would miss.
    for (const FolderEntry& e : engine.m_pFolderList)
        order += e.name + ",";
    EXPECT_EQ(order, "Inbox,Calendar,Contacts,");
}

TYPED_TEST(EngineVariants, FreeingAnIndexTwiceIsHarmless)
{
    typename TypeParam::Index index;
    auto* node = index.nodes.NewNode(0x21, 0);
    index.nodes.AppendAtRoot(node);
    EXPECT_EQ(TypeParam::FreeNodeIndex(&index), 0);
    // The second call gets the index that the first has already emptied, and must again return 0.
    EXPECT_EQ(TypeParam::FreeNodeIndex(&index), 0);
    EXPECT_EQ(index.nodes.First(), nullptr);
}

TYPED_TEST(EngineVariants, AFreshObjectHoldsEmptyRecords)
{
    TypeParam engine;
    EXPECT_TRUE(engine.m_previewAppointment.strSubject.IsEmpty());
    EXPECT_EQ(engine.m_previewAppointment.start.dt, 0.0);
    EXPECT_EQ(engine.m_previewAppointment.end.status, 0);
    EXPECT_TRUE(engine.m_arrEmptyFolders.empty());
    EXPECT_EQ(engine.m_targetRootFolder.m_lpDispatch, nullptr);
    EXPECT_TRUE(engine.m_embeddedItems.Empty());
    // Without an open mailbox nothing is read.
    std::vector<uint8_t> buffer{1, 2, 3};
    EXPECT_EQ(engine.ReadBlock(nullptr, 0, 16, buffer, ndb::kDecodeData, 1, 4), 0u);
}

TEST(FolderPaths, PushKeepsNewestFirstAndCutsLongNames)
{
    FolderPathList list;
    // Both engines' static functions and the free function push onto the same list, so they must
    // agree on adding at the front.
    ScanEngine::PushFolderName(list, "first");
    AdvanceScanEngine::PushFolderName(list, "second");
    PushFolderNameNode(list, "third");
    std::string order;
    for (const FolderPathNode& n : list)
        order += n.name + ",";
    EXPECT_EQ(order, "third,second,first,");

    // The threshold and the cut length differ: 250 bytes are stored whole, but 251 come down to
    // 245. A folder entry is already cut at 246.
    struct Case {
        size_t length;
        size_t stored;
    } cases[] = {{250, 250}, {251, 245}, {1000, 245}, {0, 0}};
    for (const Case& c : cases) {
        ScanEngine::PushFolderName(list, std::string(c.length, 'n'));
        EXPECT_EQ(list.front().name.size(), c.stored) << c.length;
    }
}

TEST(Engines, StackObjectsShareOnlyTheIndex)
{
    // Declared before both engines, so it outlives them and their m_pIndex pointers stay valid.
    PstNodeIndex shared;
    ScanEngineUnicode a{&ItemOutputs::Instance()};
    a.m_pIndex = &shared;
    a.AddFolderEntry(a.m_pFolderList, 1, 0, "a", 6);
    ScanEngine::PushFolderName(a.m_pCreatedFiles, "tmp");
    // Built after the first engine has filled its lists, so storage common to both would show here
    // as entries.
    ScanEngineUnicode b{&ItemOutputs::Instance()};
    b.m_pIndex = &shared;
    EXPECT_TRUE(b.m_pFolderList.empty());
    EXPECT_TRUE(b.m_pCreatedFiles.empty());
    EXPECT_EQ(a.m_pIndex, b.m_pIndex);
}

} // namespace
