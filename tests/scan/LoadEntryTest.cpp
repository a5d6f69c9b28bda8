// The load entry: the messages of a load in the order the walk sends them (a recording window in
// place of the frame), for the four engine variants, over a node tree built from the blocks of a real
// mailbox; Lost&Found and its subfolders; the copies of a folder NID; a stop; loads of real files.
#include "ItemOutputs.h"
#include "LoadSupport.h"
#include "LoadAhead.h"

#include <sched.h>

#include <algorithm>
#include "MessageReader.h"
#include "StringTable.h"
#include "LowFile.h"

using namespace loadtest;

namespace {

const char* const kSubject = "Here is a sample message";
const char* const kTop = "Top of Outlook data file";

class LoadEntryTest : public rawscan::RawScanTest {
public:
    void ScanBytes(const std::vector<uint8_t>& bytes, rawscan::Layout layout, PstNodeIndex& out)
    {
        Scan(bytes, layout, out);
    }
    ScanSession& Session() { return frame; }

protected:
    // An Advance Scan load of a Unicode test file into the frame.
    void AdvanceLoadIntoFrame(const std::filesystem::path& path)
    {
        frame.m_strSourcePath = CString(path.u16string());
        frame.m_bAdvanceScan = 1;
        PstIndex walked;
        const MemoryByteSource source(FileBytes(path));
        CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.ScanFile(&frame, &walked);
    }

    template <class Engine>
    static constexpr bool kAnsi = std::is_same_v<typename Engine::FileFormat, AnsiFormat>;

    // The mailbox of the variant: the same mail in a Unicode and in an ANSI file.
    template <class Engine>
    std::filesystem::path Sample()
    {
        const auto path = testdata::File(kAnsi<Engine> ? "pstsdk__sample2.pst" : "pstsdk__sample1.pst");
        frame.m_strSourcePath = CString(path.u16string());
        frame.m_strDestPstPath = CString((workDir / "recovered.pst").u16string());
        return path;
    }

    // Loads `index` with a fresh engine of the variant and returns what the window received.
    template <class Engine>
    std::vector<std::string> Load(typename Engine::Index& index, Engine* keep = nullptr)
    {
        Engine engine{&ItemOutputs::Instance()};
        Engine& e = keep ? *keep : engine;
        e.m_pSession = &frame;
        e.ScanFile(&window, &index);
        return window.lines;
    }

    // The tree of the sequence test: a folder with a deleted and an allocated mail, three mails at the
    // root level (two of a missing folder 0x1A2B, one without a folder), a mail under a node that
    // reads as nothing, and two allocated mails whose folder is gone.
    template <class Engine>
    void BuildTree(BuiltIndex<Engine>& built)
    {
        auto* top = built.Add(nullptr, 0x8022, 0x122, 0x8022);
        auto* folder = built.Add(top, 0x8082, 0x8022, 0x8082);
        built.Add(folder, 0x200024, 0x8082, 0x200024, true);
        built.Add(folder, 0x200044, 0x8082, 0x200024, false);
        built.Add(nullptr, 0x200064, 0x1A2B, 0x200024, true);
        built.Add(nullptr, 0x200084, 0x1A2B, 0x200024, true);
        built.Add(nullptr, 0x2000A4, 0, 0x200024, true);
        auto* unread = built.Add(nullptr, 0x8122, 0x8022, 0);
        built.Add(unread, 0x2000C4, 0x8122, 0x200024, true);
        // Live mails whose folder is gone: one at the root level, one under a node that reads as nothing.
        built.Add(nullptr, 0x2000E4, 0x1A2C, 0x200024, false);
        auto* gone = built.Add(nullptr, 0x8142, 0x8022, 0);
        built.Add(gone, 0x200104, 0x8142, 0x200024, false);
    }

    RecordingWnd window{frame};
};

std::vector<std::string> MailPost(int lostAndFound)
{
    return {"mail lf=" + std::to_string(lostAndFound), std::string("recovered 1 ") + kSubject, "count"};
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines)
{
    to.insert(to.end(), lines.begin(), lines.end());
}

// The order of a normal-scan load of the tree above.
std::vector<std::string> NormalScanOrder(bool ansi, const std::string& folder)
{
    const std::string add = ansi ? "add-ansi " : "add ";
    std::vector<std::string> out{"reset", add + kTop + " under root 0x0", add + folder + " under " + kTop + " 0x8022",
                                 "status " + folder, "select " + folder};
    Append(out, MailPost(0));
    Append(out, {"status " + folder, "select " + folder, "tick", "clear"});
    // The first mail of the missing folder 0x1A2B: "Lost&Found", selected, then its subfolder.
    Append(out, {"status null", add + "Lost&Found under root 0x0", "select Lost&Found",
                 add + "Lost&Found_1a2b under Lost&Found 0x0"});
    if (ansi)
        out.push_back("select Lost&Found");
    out.push_back("select Lost&Found");
    Append(out, MailPost(1));
    // The second announces nothing new; the mail without a folder goes to "Lost&Found" itself.
    for (int i = 0; i < 2; ++i) {
        Append(out, {"status null", "select Lost&Found"});
        Append(out, MailPost(1));
    }
    // A mail whose parent node reads as nothing: a subfolder for the parent, without a status text.
    out.push_back(add + "Lost&Found_8122 under Lost&Found 0x0");
    if (ansi)
        out.push_back("select Lost&Found");
    Append(out, MailPost(1));
    // The live mails whose folder is gone are only ticked: no Lost&Found folder stands empty for them.
    Append(out, {"clear", "tick", "tick", "clear", "done"});
    return out;
}

// The order of an Advance Scan load of the same tree.
std::vector<std::string> AdvanceScanOrder(bool ansi, const std::string& folder)
{
    const std::string add = ansi ? "add-ansi " : "add ";
    std::vector<std::string> out{"reset", add + kTop + " under root 0x0", add + folder + " under " + kTop + " 0x8022"};
    for (int i = 0; i < 2; ++i) {
        Append(out, {"status " + folder, "select " + folder, "clear"});
        Append(out, MailPost(0));
    }
    Append(out, {"status null", add + "Lost&Found_1a2b under root 0x0"});
    Append(out, MailPost(1));
    out.push_back("status null");
    Append(out, MailPost(1));
    Append(out, {"status null", add + "Lost&Found under root 0x0", "select Lost&Found"});
    Append(out, MailPost(1));
    if (!ansi)
        out.push_back("status null");
    Append(out, {add + "Lost&Found_8122 under root 0x0", "select Lost&Found", "clear"});
    Append(out, MailPost(1));
    // The live mails whose folder is gone are posted like the others, each into its subfolder.
    Append(out, {"status null", add + "Lost&Found_1a2c under root 0x0", "select Lost&Found"});
    Append(out, MailPost(1));
    if (!ansi)
        out.push_back("status null");
    Append(out, {add + "Lost&Found_8142 under root 0x0", "select Lost&Found", "clear"});
    Append(out, MailPost(1));
    out.push_back("done");
    return out;
}

struct PostCounts {
    std::map<int, int> byKind; // item kind -> posts
    size_t folders = 0;
};

PostCounts Count(const RecordingWnd& window, const std::vector<int>& otherKinds)
{
    PostCounts out;
    size_t other = 0;
    for (const std::string& line : window.lines) {
        if (line.rfind("mail ", 0) == 0)
            ++out.byKind[ITEM_KIND_MAIL];
        else if (line.rfind("other ", 0) == 0 && other < otherKinds.size())
            ++out.byKind[otherKinds[other++]];
        else if (line.rfind("add", 0) == 0)
            ++out.folders;
    }
    return out;
}

template <class Engine>
struct Variant {
    using Type = Engine;
};

TEST_F(LoadEntryTest, MessagesOfALoadInTheOrderOfTheWalk)
{
    auto run = [this](auto variant) {
        using Engine = typename decltype(variant)::Type;
        constexpr bool ansi = kAnsi<Engine>;
        constexpr bool advance = std::is_same_v<typename Engine::Index, PstIndex>;
        SCOPED_TRACE(std::string(ansi ? "ANSI" : "Unicode") + (advance ? " Advance Scan" : " normal scan"));
        window.lines.clear();
        window.mails.clear();
        frame.m_hLostFoundItem = nullptr;
        const auto path = Sample<Engine>();
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";
        BuiltIndex<Engine> built;
        ASSERT_TRUE(built.Load(*this, path, {0x8022, 0x8082, 0x200024}));
        BuildTree(built);
        Engine engine{&ItemOutputs::Instance()};
        const auto lines = Load<Engine>(built.index, &engine);
        const std::string folder = ansi ? "Sample2" : "Sample1";
        EXPECT_EQ(lines, advance ? AdvanceScanOrder(ansi, folder) : NormalScanOrder(ansi, folder));
        // Every mail carries its node, its date and its attachment, and the engine is left clean.
        for (const PostedMail& mail : window.mails) {
            EXPECT_EQ(mail.kind, 1);
            EXPECT_TRUE(mail.hasNode);
            EXPECT_FALSE(mail.date.empty());
            EXPECT_EQ(mail.attachments, 1);
        }
        EXPECT_EQ(frame.m_bItemsLoaded, 1);
        EXPECT_EQ(frame.m_bBusy, 0);
        EXPECT_TRUE(engine.m_pFolderList.empty());
        EXPECT_EQ(engine.m_pIndex, nullptr);
        EXPECT_EQ(engine.m_pItem, nullptr);
        EXPECT_EQ(engine.m_nSourceFd, -1);
        EXPECT_EQ(frame.m_pszPendingLogFolder.load(), nullptr);
        EXPECT_EQ(frame.m_bSkipAttachmentData, advance ? 0 : 1);
        frame.m_bSkipAttachmentData = 0;
    };
    run(Variant<ScanEngineUnicode>{});
    run(Variant<ScanEngineAnsi>{});
    run(Variant<AdvanceScanEngineUnicode>{});
    run(Variant<AdvanceScanEngineAnsi>{});
}

// A folder node that reads as nothing takes the folder from the next copy of its NID (and keeps that
// copy's block); the normal scan lists a folder NID once, the Advance Scan every copy.
TEST_F(LoadEntryTest, CopiesOfAFolderNid)
{
    auto run = [this](auto variant) {
        using Engine = typename decltype(variant)::Type;
        constexpr bool advance = std::is_same_v<typename Engine::Index, PstIndex>;
        SCOPED_TRACE(advance ? "Advance Scan" : "normal scan");
        window.lines.clear();
        const auto path = Sample<Engine>();
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";
        BuiltIndex<Engine> built;
        ASSERT_TRUE(built.Load(*this, path, {0x8022, 0x8082}));
        auto* top = built.Add(nullptr, 0x8022, 0x122, 0x8022);
        auto* empty = built.Add(top, 0x8082, 0x8022, 0);
        auto* copy = built.Add(top, 0x8082, 0x8022, 0x8082);
        const auto lines = Load<Engine>(built.index);
        std::vector<std::string> expected{"reset", std::string("add ") + kTop + " under root 0x0",
                                          std::string("add Sample1 under ") + kTop + " 0x8022"};
        if (advance)
            expected.push_back(std::string("add Sample1 under ") + kTop + " 0x8022");
        else
            expected.push_back("clear");
        expected.push_back("done");
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(empty->pDataBlock, copy->pDataBlock);
    };
    run(Variant<ScanEngineUnicode>{});
    run(Variant<AdvanceScanEngineUnicode>{});
}

// One item is posted once per load: a node copy met twice, and another copy of its NID whose content
// is the same, give one post; the same content under another NID is another item.
TEST_F(LoadEntryTest, AnItemIsPostedOncePerLoad)
{
    auto run = [this](auto variant) {
        using Engine = typename decltype(variant)::Type;
        constexpr bool advance = std::is_same_v<typename Engine::Index, PstIndex>;
        SCOPED_TRACE(advance ? "Advance Scan" : "normal scan");
        window.lines.clear();
        frame.m_hLostFoundItem = nullptr;
        const auto path = Sample<Engine>();
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";
        BuiltIndex<Engine> built;
        ASSERT_TRUE(built.Load(*this, path, {0x8022, 0x8082, 0x200024}));
        auto* top = built.Add(nullptr, 0x8022, 0x122, 0x8022);
        auto* folder = built.Add(top, 0x8082, 0x8022, 0x8082);
        auto* first = built.Add(folder, 0x200024, 0x8082, 0x200024);
        auto* again = built.Add(folder, 0x200024, 0x8082, 0); // the same copy reached again
        again->pDataBlock = first->pDataBlock;
        again->pSubnodeBlock = first->pSubnodeBlock;
        built.Add(folder, 0x200024, 0x8082, 0x200024); // an equal copy with a record of its own
        built.Add(folder, 0x200044, 0x8082, 0x200024); // the same content under another NID
        Load<Engine>(built.index);
        EXPECT_EQ(Count(window, {}).byKind[ITEM_KIND_MAIL], 2);
        frame.m_bSkipAttachmentData = 0;
    };
    run(Variant<ScanEngineUnicode>{});
    run(Variant<AdvanceScanEngineUnicode>{});
}

// A copy of a live mail's node whose data block was accepted by its trailer's signature alone and
// lies in free space is no deleted mail: its reads take the CRC-checked block of its id, which is
// allocated.
TEST_F(LoadEntryTest, ASignatureOnlyCopyOfALiveBlockIsNotDeleted)
{
    const auto path = Sample<ScanEngineUnicode>();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    BuiltIndex<ScanEngineUnicode> built;
    ASSERT_TRUE(built.Load(*this, path, {0x8022, 0x8082, 0x200024}));
    auto* top = built.Add(nullptr, 0x8022, 0x122, 0x8022);
    auto* folder = built.Add(top, 0x8082, 0x8022, 0x8082);
    auto* live = built.Add(folder, 0x200024, 0x8082, 0x200024, false);
    const BlockRef* checked = PstReadHelper().FindBlockUnicode(&built.index, live->pDataBlock->bid);
    ASSERT_NE(checked, nullptr);
    const_cast<BlockRef*>(checked)->bInFreeSpace = 0; // the block of the live mail
    auto* ghost = built.Add(folder, 0x200024, 0x8082, 0x200024, true);
    const_cast<BlockRef*>(ghost->pDataBlock)->bSignatureOnly = 1;
    Load<ScanEngineUnicode>(built.index);
    EXPECT_EQ(Count(window, {}).byKind[ITEM_KIND_MAIL], 0);
    frame.m_bSkipAttachmentData = 0;
}

TEST_F(LoadEntryTest, AStopEndsTheWalkAndStillEndsTheLoad)
{
    const auto path = Sample<ScanEngineUnicode>();
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    BuiltIndex<ScanEngineUnicode> built;
    ASSERT_TRUE(built.Load(*this, path, {0x8022, 0x8082, 0x200024}));
    BuildTree(built);
    window.onMessage = [this](UINT message) {
        if (message == WM_ADD_FOLDER_UNICODE)
            frame.m_bStopRequested = 1;
    };
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    const auto lines = Load(built.index, &engine);
    EXPECT_EQ(lines, (std::vector<std::string>{"reset", std::string("add ") + kTop + " under root 0x0", "done"}));
    EXPECT_EQ(frame.m_bItemsLoaded, 1);
    EXPECT_TRUE(engine.m_pFolderList.empty());
    EXPECT_EQ(engine.m_nSourceFd, -1);
    frame.m_bStopRequested = 0;
}

// A load reads the mailbox only when the file it opens is still the one its scan first looked at, and
// says why it read nothing when not.
TEST_F(LoadEntryTest, ALoadReadsOnlyTheFileItsScanRead)
{
    namespace fs = std::filesystem;
    const fs::path sample = testdata::File("pstsdk__sample1.pst");
    const fs::path other = testdata::File("pstsdk__sample2.pst");
    if (!fs::exists(sample) || !fs::exists(other))
        GTEST_SKIP() << "test data missing";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool refused;
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, false},
        {"replaced by another mailbox",
         [&](const fs::path& p) {
             fs::copy_file(other, p.string() + ".new");
             fs::rename(p.string() + ".new", p);
         },
         true},
        {"cut", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, true},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path box = workDir / (std::string(c.what) + ".pst");
        fs::copy_file(sample, box);
        const CString path(box.u16string());
        frame.m_strSourcePath = path;
        frame.m_bAdvanceScan = 1;
        frame.NoteScannedSource(path); // as the detection before the scan does
        PstIndex walked;
        CUnicodePstIndexReader(&frame).Run(nullptr, path, &walked, nullptr, nullptr, nullptr);
        ASSERT_FALSE(walked.nodes.empty());

        c.change(box);
        frame.m_loadOutcome = {};
        const int32_t before = frame.LoadedItemCount();
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.ScanFile(&frame, &walked);
        EXPECT_EQ(engine.SourceChanged(), c.refused);
        EXPECT_EQ(frame.m_loadOutcome.strError.ToUtf8(), c.refused ? CString::Load(IDS_MAILBOX_CHANGED).ToUtf8() : "");
        EXPECT_EQ(frame.LoadedItemCount() > before, !c.refused);
        EXPECT_EQ(engine.m_nSourceFd, -1);
        EXPECT_EQ(engine.OpenMailbox(path), !c.refused);
        engine.CloseMailbox();
    }
}

TEST_F(LoadEntryTest, NothingIsSentWithoutNodesOrWithoutASession)
{
    const auto path = Sample<ScanEngineUnicode>();
    PstNodeIndex empty;
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    engine.m_pSession = &frame;
    engine.ScanFile(&window, &empty);
    EXPECT_TRUE(window.lines.empty());
    EXPECT_EQ(engine.m_nSourceFd, -1);

    PstNodeIndex one;
    one.nodes.AppendAtRoot(one.nodes.NewNode(0x200024, 0));
    engine.m_pSession = nullptr;
    engine.ScanFile(&window, &one);
    EXPECT_TRUE(window.lines.empty());
    EXPECT_EQ(engine.m_pIndex, nullptr);
    EXPECT_EQ(engine.m_nSourceFd, -1);
}

TEST_F(LoadEntryTest, LostFoundSubfolderNames)
{
    struct Case {
        uint64_t nid;
        const char* name;
    };
    for (const Case& c : {Case{0x1A2B, "Lost&Found_1a2b"}, Case{0, "Lost&Found_0"},
                          Case{0x12300008022ULL, "Lost&Found_8022"}, Case{0xFFFFFFFF, "Lost&Found_ffffffff"}})
        EXPECT_EQ(indexwalk::LostFoundSubfolderName(c.nid), c.name);
}

TEST_F(LoadEntryTest, ReadableAndPublishableItems)
{
    enum Shape { Nothing, Folder, OnlySubject, OnlyTopic, Body, Html, Rtf, Attachment };
    auto make = [](ItemKind kind, Shape shape) {
        auto item = FoundItem::Create();
        item->kind = kind;
        switch (shape) {
        case Folder: item->EnsureFolderPart(); break;
        case OnlySubject: item->EnsureMessageCore().subject = SubjectRecord{0, 0, std::u16string(u"s")}; break;
        case OnlyTopic: item->EnsureMessageCore().conversationTopic = u"t"; break;
        case Body: item->EnsureMessageCore().body = u"b"; break;
        case Html: item->EnsureMessageCore().htmlBody = std::vector<uint8_t>{1}; break;
        case Rtf: item->EnsureMessageCore().compressedRtf = std::vector<uint8_t>{1}; break;
        case Attachment: item->attachments.emplace_back(); break;
        case Nothing: break;
        }
        return item;
    };
    struct Case {
        ItemKind kind;
        Shape shape;
        bool readable;
        bool publishable;
    };
    const Case cases[] = {
        {ITEM_KIND_MAIL, Nothing, false, false},    {ITEM_KIND_MAIL, OnlySubject, false, true},
        {ITEM_KIND_MAIL, OnlyTopic, false, true},   {ITEM_KIND_MAIL, Body, true, true},
        {ITEM_KIND_MAIL, Html, true, true},         {ITEM_KIND_MAIL, Rtf, true, true},
        {ITEM_KIND_MAIL, Attachment, true, true},   {ITEM_KIND_NONE, Body, false, false},
        {ITEM_KIND_OTHER, Body, false, false},      {ITEM_KIND_APPOINTMENT, Nothing, true, true},
        {ITEM_KIND_TASK, Nothing, true, true},      {ITEM_KIND_DISTLIST, Nothing, true, true},
        {ITEM_KIND_NONE, Folder, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " shape " << c.shape);
        const auto item = make(c.kind, c.shape);
        EXPECT_EQ(indexwalk::IsReadable(*item), c.readable);
        EXPECT_EQ(indexwalk::IsPublishable(*item), c.publishable);
    }
}

// --- Real files: a sweep or the B-tree index, then a load into the recording window.

TEST_F(LoadEntryTest, RealMailboxesLoadWithBothEngines)
{
    struct Case {
        const char* file;
        size_t minAdvanceMails; // every mail of the file's own tree
        size_t minDeleted;      // where pffexport recovers deleted messages, the normal scan posts some
    };
    for (const Case& c : {Case{"pstsdk__sample1.pst", 1, 1}, Case{"aspose-net__SampleOstFile.ost", 80, 1},
                          Case{"aspose-java__passwordprotectedPST.pst", 18, 2}}) {
        SCOPED_TRACE(c.file);
        const auto path = testdata::File(c.file);
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";
        frame.m_strSourcePath = CString(path.u16string());
        frame.m_strDestPstPath = CString((workDir / "out.pst").u16string());
        const auto bytes = FileBytes(path);

        // The Advance Scan posts the mailbox's own items.
        window.lines.clear();
        frame.m_hLostFoundItem = nullptr;
        PstIndex walked;
        const MemoryByteSource source(bytes);
        CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
        AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
        advance.m_pSession = &frame;
        advance.ScanFile(&window, &walked);
        ASSERT_FALSE(window.lines.empty());
        EXPECT_EQ(window.lines.back(), "done");
        const size_t advanceMails = Count(window, {}).byKind[ITEM_KIND_MAIL];
        EXPECT_GE(advanceMails, c.minAdvanceMails);

        // The normal scan posts only what lies in free space, and ticks for the rest.
        window.lines.clear();
        frame.m_hLostFoundItem = nullptr;
        PstNodeIndex swept;
        Scan(bytes, rawscan::Layout::Unicode, swept);
        ScanEngineUnicode normal{&ItemOutputs::Instance()};
        normal.m_pSession = &frame;
        normal.ScanFile(&window, &swept);
        EXPECT_EQ(window.lines.back(), "done");
        size_t ticks = 0, mails = 0;
        for (const std::string& line : window.lines) {
            ticks += line == "tick";
            mails += line.rfind("mail ", 0) == 0;
        }
        EXPECT_GE(ticks, 1u); // allocated items are ticked, not posted
        EXPECT_GE(mails, c.minDeleted);
        frame.m_bSkipAttachmentData = 0;
    }
}

// A node that a normal-scan load only ticks is read from its own properties wherever they settle the
// walk's tests. Over every node that the sweep finds in the real mailboxes (allocated and deleted, of
// both flavours), such a read says what the full read of the node says: an item, not a folder, of the
// same kind, with a message part, readable and publishable.
TEST_F(LoadEntryTest, OwnPropertiesSettleTheWalkAsTheFullReadDoes)
{
    auto check = [this](auto variant, const std::filesystem::path& path, rawscan::Layout layout) {
        using Engine = typename decltype(variant)::Type;
        PstNodeIndex swept;
        Scan(FileBytes(path), layout, swept);
        Engine engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        frame.m_bSkipAttachmentData = 1; // as during a load
        EXPECT_TRUE(engine.OpenMailbox(CString(path.u16string())));
        size_t settled = 0;
        swept.nodes.ForEachPreOrder([&](NodeEntry* node) {
            MessageReader<typename Engine::FileFormat, PstNodeIndex> reader(engine.LtpContextFor(swept),
                                                                       engine.m_nLegacyCodePage, nullptr);
            FoundItem* own = reader.ReadOwnProperties(node).release();
            FoundItem* full = engine.ReadMessageNode(&swept, node);
            if (own && indexwalk::IsSettledByOwnProperties(*own)) {
                ++settled;
                SCOPED_TRACE("node " + Hex(node->nid));
                EXPECT_NE(full, nullptr);
                if (full) {
                    EXPECT_FALSE(full->folderPart);
                    EXPECT_TRUE(full->messageCore);
                    EXPECT_EQ(full->kind, own->kind);
                    EXPECT_TRUE(indexwalk::IsReadable(*full));
                    EXPECT_TRUE(indexwalk::IsPublishable(*full));
                }
            }
            engine.m_helper.FreeFoundItem(own);
            engine.m_helper.FreeFoundItem(full);
        });
        frame.m_bSkipAttachmentData = 0;
        return settled;
    };
    size_t settled = 0;
    for (const auto& path : testdata::Mailboxes()) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> head = FileBytes(path);
        if (head.size() < 12 || head[0] != '!' || head[1] != 'B' || head[2] != 'D' || head[3] != 'N')
            continue; // not a mailbox
        const unsigned version = head[10] | (head[11] << 8);
        if (version == 14 || version == 15)
            settled += check(Variant<ScanEngineAnsi>{}, path, rawscan::Layout::Ansi);
        else
            settled += check(Variant<ScanEngineUnicode>{}, path,
                             version == 36 ? rawscan::Layout::Unicode4k : rawscan::Layout::Unicode);
    }
    if (testdata::Available()) {
        EXPECT_GT(settled, 100u); // the files hold a few hundred items
    }
}

// With the main frame as the notify window, every posted item is filed under a folder.
TEST_F(LoadEntryTest, TheFrameFilesEveryPostedItem)
{
    const auto path = testdata::File("aspose-net__SampleOstFile.ost");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    AdvanceLoadIntoFrame(path);
    int filed = 0;
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f; f = f->pNext)
        filed += f->nItemCount;
    // pffexport counts 81 messages: the 81st is a report (REPORT.IPM.Note...), an item of kind "other" here.
    EXPECT_EQ(frame.m_nMailCount, 80);
    EXPECT_EQ(filed, frame.m_nMailCount + frame.m_nAppointmentCount);
    EXPECT_EQ(frame.m_bItemsLoaded, 1);
}

// Table nodes (a folder's contents table, say) are not items: read as one, their last row posed as a
// second copy of the folder's last contact.
TEST_F(LoadEntryTest, TableNodesAreNeverPostedAsItems)
{
    const auto path = testdata::File("aspose-java__SampleContacts.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    AdvanceLoadIntoFrame(path);
    EXPECT_EQ(frame.m_nContactCount, 6); // the six contacts pffexport exports
}

// The Advance Scan reads a distribution list and selects its folder, but never posts it.
TEST_F(LoadEntryTest, AdvanceScanNeverPostsADistributionList)
{
    const auto path = testdata::File("java-libpst__dist-list.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    frame.m_strSourcePath = CString(path.u16string());
    PstIndex walked;
    const MemoryByteSource source(FileBytes(path));
    CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
    size_t distLists = 0;
    walked.nodes.ForEachPreOrder([&](AdvanceNodeEntry*) {});
    AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
    std::vector<int> kinds;
    window.onMessage = [&](UINT message) {
        if (message == WM_POST_OTHER_ITEM)
            kinds.push_back(frame.m_nCurrentItemKind);
    };
    engine.m_pSession = &frame;
    engine.ScanFile(&window, &walked);
    for (int kind : kinds)
        distLists += kind == ITEM_KIND_DISTLIST;
    EXPECT_EQ(distLists, 0u);
    EXPECT_FALSE(kinds.empty()); // the contact and the appointment are posted
}

// The walk has the nodes ahead of it read on worker threads when it may use more than one processor.
// Over every real mailbox, a load on one processor (the walk reads alone) and a load on all of them
// send the same messages, and hand on the same embedded items, each while the walk is at the node
// that holds it, for both engines.
TEST_F(LoadEntryTest, ReadingAheadChangesNothingALoadSends)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    // The messages of a load of `index` with the walk's thread on `cpus`, then the embedded items.
    auto load = [&](auto variant, auto& index, const cpu_set_t& cpus) {
        using Engine = typename decltype(variant)::Type;
        EXPECT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
        window.lines.clear();
        frame.m_hLostFoundItem = nullptr;
        Engine engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        std::vector<std::string> lines;
        engine.m_onEmbeddedItem = [&](const FoundItem& item, int depth) {
            lines.push_back("embedded in " + Hex(engine.m_pNodeBeingRead ? engine.m_pNodeBeingRead->nid : 0) +
                            " depth " + std::to_string(depth) + " kind " + std::to_string(item.kind));
        };
        engine.ScanFile(&window, &index);
        EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        lines.insert(lines.begin(), window.lines.begin(), window.lines.end());
        frame.m_bSkipAttachmentData = 0;
        return lines;
    };
    auto compare = [&](auto normal, auto advance, const std::vector<uint8_t>& bytes, rawscan::Layout layout) {
        using AdvanceEngine = typename decltype(advance)::Type;
        PstNodeIndex swept;
        Scan(bytes, layout, swept);
        const auto alone = load(normal, swept, one);
        EXPECT_EQ(load(normal, swept, all), alone);
        PstIndex walked;
        const MemoryByteSource source(bytes);
        if constexpr (std::is_same_v<typename AdvanceEngine::FileFormat, AnsiFormat>)
            CAnsiPstIndexReader(&frame).RunOnSource(source, &walked);
        else
            CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
        const auto advanceAlone = load(advance, walked, one);
        EXPECT_EQ(load(advance, walked, all), advanceAlone);
        return std::count_if(alone.begin(), alone.end(), [](const std::string& l) { return l.starts_with("embedded"); }) +
               std::count_if(advanceAlone.begin(), advanceAlone.end(),
                             [](const std::string& l) { return l.starts_with("embedded"); });
    };
    ptrdiff_t embedded = 0;
    for (const auto& path : testdata::Mailboxes()) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = FileBytes(path);
        if (bytes.size() < 12 || bytes[0] != '!' || bytes[1] != 'B' || bytes[2] != 'D' || bytes[3] != 'N')
            continue; // not a mailbox
        frame.m_strSourcePath = CString(path.u16string());
        frame.m_strDestPstPath = CString((workDir / "out.pst").u16string());
        const unsigned version = bytes[10] | (bytes[11] << 8);
        if (version == 14 || version == 15)
            embedded += compare(Variant<ScanEngineAnsi>{}, Variant<AdvanceScanEngineAnsi>{}, bytes, rawscan::Layout::Ansi);
        else
            embedded += compare(Variant<ScanEngineUnicode>{}, Variant<AdvanceScanEngineUnicode>{}, bytes,
                                version == 36 ? rawscan::Layout::Unicode4k : rawscan::Layout::Unicode);
    }
    if (testdata::Available()) {
        EXPECT_GT(embedded, 0); // some of the files hold mails attached to mails
    }
}

// The workers follow the walk's order: over a real mailbox every node the walk visits is handed over
// in turn, with the item and the recipient flags that the walk's own read of the node gives; only a
// node that holds an embedded message is left to the walk.
TEST_F(LoadEntryTest, ReadsAheadFollowTheWalkAndReadAsItDoes)
{
    const auto path = testdata::File("aspose-net__SampleOstFile.ost");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    PstNodeIndex swept;
    Scan(FileBytes(path), rawscan::Layout::Unicode, swept);
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    engine.m_pSession = &frame;
    frame.m_bSkipAttachmentData = 1; // as during a normal-scan load
    ASSERT_TRUE(engine.OpenMailbox(CString(path.u16string())));
    const auto never = [] { return false; };
    indexwalk::ReadPlan<NodeEntry> plan;
    plan.skipAttachmentData = true;
    indexwalk::LoadAhead<UnicodeFormat, PstNodeIndex> ahead(swept, engine.m_nSourceFd, plan, engine.m_nLegacyCodePage,
                                                            2, never);
    size_t visits = 0, handed = 0;
    for (NodeEntry* node = swept.nodes.First(); node; node = nodewalk::NextNode(swept.nodes, node)) {
        SCOPED_TRACE("node " + Hex(node->nid));
        ++visits;
        const auto read = ahead.Take(node, never);
        ASSERT_TRUE(ahead.Active()); // the prediction never parted from the walk
        if (!read)
            continue;
        ++handed;
        engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
        engine.m_bHasOriginatorRecipient = 0;
        FoundItem* own = indexwalk::ReadNodeForLoad(engine.LtpContextFor(swept), engine.m_nLegacyCodePage, node,
                                                    [&] { return engine.ReadMessageNode(&swept, node); });
        ASSERT_EQ(own != nullptr, read->item != nullptr);
        if (own) {
            EXPECT_EQ(read->item->kind, own->kind);
            EXPECT_EQ(!read->item->messageCore, !own->messageCore);
            EXPECT_EQ(!read->item->folderPart, !own->folderPart);
            EXPECT_EQ(read->item->recipients.size(), own->recipients.size());
            EXPECT_EQ(read->item->attachments.size(), own->attachments.size());
        }
        EXPECT_EQ(read->flags.to, engine.m_bHasToRecipient);
        EXPECT_EQ(read->flags.cc, engine.m_bHasCcRecipient);
        EXPECT_EQ(read->flags.bcc, engine.m_bHasBccRecipient);
        EXPECT_EQ(read->flags.originator, engine.m_bHasOriginatorRecipient);
        engine.m_helper.FreeFoundItem(own);
    }
    EXPECT_GT(visits, 100u);
    EXPECT_GT(handed, visits / 2);
    frame.m_bSkipAttachmentData = 0;
}

// A save's plan: every node read whole with its attachments' bytes, and the nodes the walk steps
// over left unread. Passing those nodes keeps the workers going (the walk never reads for itself
// because of them), and each node read ahead reads as the engine's own whole read of it does.
TEST_F(LoadEntryTest, ReadsAheadPassTheNodesTheWalkStepsOverAndReadWholeWhenAsked)
{
    const auto path = testdata::File("aspose-net__SampleOstFile.ost");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    PstNodeIndex swept;
    Scan(FileBytes(path), rawscan::Layout::Unicode, swept);
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    engine.m_pSession = &frame;
    frame.m_bSkipAttachmentData = 0; // as during a save
    ASSERT_TRUE(engine.OpenMailbox(CString(path.u16string())));
    // Every third node is stepped over: runs of read and unread nodes across the batches.
    std::unordered_set<const NodeEntry*> passed;
    size_t n = 0;
    for (NodeEntry* node = swept.nodes.First(); node; node = nodewalk::NextNode(swept.nodes, node))
        if (n++ % 3 == 1)
            passed.insert(node);
    ASSERT_GT(n, (2 * indexwalk::LoadAhead<UnicodeFormat, PstNodeIndex>::kBatch));
    indexwalk::ReadPlan<NodeEntry> plan;
    plan.ownPropertiesFirst = false;
    plan.reads = [&passed](const NodeEntry* node) { return !passed.count(node); };
    const auto never = [] { return false; };
    indexwalk::LoadAhead<UnicodeFormat, PstNodeIndex> ahead(swept, engine.m_nSourceFd, plan, engine.m_nLegacyCodePage,
                                                            2, never);
    size_t handed = 0, attachmentBytes = 0, stepped = 0;
    for (NodeEntry* node = swept.nodes.First(); node; node = nodewalk::NextNode(swept.nodes, node)) {
        SCOPED_TRACE("node " + Hex(node->nid));
        if (passed.count(node)) {
            if (++stepped % 2 == 0)
                ahead.Pass(node, never);
            else
                EXPECT_FALSE(ahead.Take(node, never)); // nothing was read for it
            ASSERT_TRUE(ahead.Active());
            continue;
        }
        const auto read = ahead.Take(node, never);
        ASSERT_TRUE(ahead.Active());
        if (!read)
            continue;
        ++handed;
        FoundItem* own = engine.ReadMessageNode(&swept, node);
        ASSERT_EQ(own != nullptr, read->item != nullptr);
        if (own) {
            EXPECT_EQ(read->item->kind, own->kind);
            EXPECT_EQ(read->item->recipients.size(), own->recipients.size());
            ASSERT_EQ(read->item->attachments.size(), own->attachments.size());
            for (size_t i = 0; i < own->attachments.size(); ++i) {
                EXPECT_EQ(read->item->attachments[i].data, own->attachments[i].data);
                attachmentBytes += own->attachments[i].data ? own->attachments[i].data->size() : 0;
            }
        }
        engine.m_helper.FreeFoundItem(own);
    }
    EXPECT_GT(handed, (n - passed.size()) / 2);
    EXPECT_GT(attachmentBytes, 0u); // the reads ahead took the attachments' bytes
}

} // namespace
