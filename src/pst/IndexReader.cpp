/*
 * Builds a PstIndex from a mailbox file's header and its two on-disk B-trees: a flat list of
 * blocks and a tree of nodes that refer to them. The header gives the two roots; the block tree is
 * walked before the node tree, because a node entry looks up its blocks in the finished list. Both
 * trees share one recursive walk, which learns by trial at which depth the leaf pages lie. Nodes
 * read before their parent wait in a pending set until it appears or the walk ends. An unreadable
 * header or tree empties the index and raises the session's stop flag.
 */
#include "IndexReader.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ReaderSession.h"
#include "StringTable.h"

// --- Page layouts ---------------------------------------------------------------------------------

template <class Format>
IndexPageLayout IndexPageLayout::For(bool b4kPages)
{
    const ndb::PageGeometry& g = ndb::PagesOf<Format>(b4kPages);
    IndexPageLayout layout;
    layout.cbIntermediateEntry = g.cbBtEntry();
    layout.cbBbtLeafEntry = g.cbBbtEntry();
    layout.cbNbtLeafEntry = g.cbNbtEntry();
    // The walk reads a little more than a page: 516 and 520 bytes of a 512-byte page, 4200 of a 4 KB one.
    layout.cbBbtPage = g.cbPage == 4096 ? 4200 : 516;
    layout.cbNbtPage = g.cbPage == 4096 ? 4200 : 520;
    layout.nMaxNbtLeafEntries = g.MaxEntries(g.cbNbtEntry());
    if constexpr (Format::kFormat == PST_FORMAT_ANSI)
        layout.nMaxBbtLeafEntries = SIZE_MAX; // only the bytes read bound an ANSI BBT leaf
    else
        layout.nMaxBbtLeafEntries = g.MaxEntries(g.cbBbtEntry());
    layout.ibEntryCount = g.ibCEnt();
    layout.cbEntryCount = g.cbCount;
    return layout;
}

// The template's body is in this .cpp only, so both formats are instantiated here for callers in
// other translation units.
template IndexPageLayout IndexPageLayout::For<AnsiFormat>(bool);
template IndexPageLayout IndexPageLayout::For<UnicodeFormat>(bool);

// --- Run ------------------------------------------------------------------------------------------

template <class Format>
void PstIndexReader<Format>::Run(CProgressCtrl* taskBar, const CString& path, PstIndex* index, CWnd* taskText,
                                 CProgressCtrl* overallBar, CWnd* overallLabel)
{
    if (!Begin(index, taskBar, taskText, overallBar, overallLabel))
        return;
    m_strPath = path;
    m_file.reset(lowio::OpenReadOnly(path));
    if (!m_file.valid()) {
        m_pIndex = nullptr; // the load that follows finds nothing
        NoteFailure(CString(u"the file cannot be opened: ") + CString::FromUtf8(std::strerror(errno)));
        return;
    }
    // Seeking to the end yields the size. A failed seek counts as size 0, and WalkPage then
    // refuses each offset, because none lies below the size.
    const int64_t size = lowio::Seek(m_file.get(), 0, SEEK_END);
    m_nFileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    GatheringFileByteSource source(m_file.get());
    m_pSource = &source;
    m_pGathering = &source;
    BuildFromSource();
    // The source is a local of this function that reads through m_file's handle, so both pointers
    // to it are dropped before it goes out of scope, and the file is closed after them.
    m_pSource = nullptr;
    m_pGathering = nullptr;
    m_file.reset();
}

// Same build over a source the caller owns; it must outlive the call. m_pGathering is not set
// here, so leaf pages are read one by one.
template <class Format>
void PstIndexReader<Format>::RunOnSource(const ByteSource& source, PstIndex* index, CProgressCtrl* taskBar,
                                         CWnd* taskText, CProgressCtrl* overallBar, CWnd* overallLabel)
{
    if (!Begin(index, taskBar, taskText, overallBar, overallLabel))
        return;
    m_strPath.Empty();
    m_nFileSize = source.Size();
    m_pSource = &source;
    BuildFromSource();
    m_pSource = nullptr;
}

// Resets what an earlier run left in the session, the index and this reader. It returns false,
// with nothing touched, when there is no session or no index.
template <class Format>
bool PstIndexReader<Format>::Begin(PstIndex* index, CProgressCtrl* taskBar, CWnd* taskText,
                                   CProgressCtrl* overallBar, CWnd* overallLabel)
{
    if (!m_controls.Session() || !index)
        return false;
    m_controls.Session()->m_strIndexFailure.Empty();
    m_pIndex = index;
    m_controls.SetControls(taskBar, taskText, overallBar, overallLabel);
    m_controls.ResetBars(500, 3);
    index->Clear(); // leaf depths back to 0xFF
    // The flag is loaded once, so the page layout and bCompressedBlocks agree for the whole run
    // even if the session's value changes meanwhile.
    const bool pages4k = m_controls.Session()->m_bUnicode4kPages.load() != 0;
    m_layout = IndexPageLayout::For<Format>(pages4k);
    index->bCompressedBlocks = Format::kCompressedBlocks && pages4k;
    m_nFileSize = 0;
    m_ibBbtRoot = m_ibNbtRoot = 0;
    m_controls.ClearFileEnd();
    return true;
}

template <class Format>
void PstIndexReader<Format>::BuildFromSource()
{
    if (!ReadHeader()) {
        Fail();
        return;
    }
    m_controls.StepOverall();
    m_controls.SetTaskText(IDS_RECOVERING_DELETED_ITEMS);
    if (!ReadIndexes(m_pIndex)) {
        Fail();
        return;
    }
    // A stopped walk returns early without reporting an error, so the index may be half filled at
    // this point. It is emptied rather than handed on, and no failure is noted.
    if (m_controls.StopRequested())
        FreeIndex(m_pIndex);
    m_controls.StepOverall();
    m_pIndex = nullptr;
}

template <class Format>
void PstIndexReader<Format>::FreeIndex(PstIndex* index) const
{
    if (!index)
        return;
    if constexpr (Format::kFormat == PST_FORMAT_ANSI) {
        m_helper.AdvanceFreeBlockListAnsi(index);
        m_helper.AdvanceFreeNodeTreeAnsi(&index->nodes);
    } else {
        index->blocks.Clear();
        m_helper.AdvanceFreeNodeTreeUnicode(&index->nodes);
    }
}

// Keeps the reason for the session to report, unless a stop was requested: an interrupted read is
// not damage. Callers note the reason before Fail raises the stop flag, and a later reason
// replaces an earlier one.
template <class Format>
void PstIndexReader<Format>::NoteFailure(const CString& reason)
{
    if (ReaderSession* session = m_controls.Session(); session && !m_controls.StopRequested())
        session->m_strIndexFailure = reason;
}

// Common end of a failed build: the index is emptied first, then m_bStopScan is set. It is a no-op
// for the index when m_pIndex is null.
template <class Format>
void PstIndexReader<Format>::Fail()
{
    FreeIndex(m_pIndex);
    if (ReaderSession* session = m_controls.Session())
        session->m_bStopScan = 1;
    m_pIndex = nullptr;
}

// --- Header ---------------------------------------------------------------------------------------

template <class Format>
int PstIndexReader<Format>::ReadHeader()
{
    if (!m_pSource || !m_pIndex)
        return 0;
    const auto readAt = [this](uint64_t offset, size_t cb) {
        std::vector<uint8_t> bytes(cb, 0); // zero beyond the end of the file
        m_pSource->ReadAt(offset, bytes);
        return bytes;
    };
    if (le::U32(readAt(0, 8).data()) != kPstMagic) {
        NoteFailure(CString(u"its header is not a mailbox's header"));
        if (ReaderSession* session = m_controls.Session())
            session->ShowMessage(CString::Load(IDS_NOT_VALID_MAILBOX), MB_KIND_WARNING, 1, 0, 0);
        return 0;
    }
    using Header = ndb::HeaderLayout<Format>;
    // The end of file recorded in the header is passed on together with the real size. WalkPage
    // bounds page offsets by the real size, not by the header's figure.
    m_controls.NoteFileEnd(le::ReadId<Id>(readAt(Header::ibFileEof, Format::kIdSize).data()), m_pSource->Size());
    m_ibNbtRoot = le::ReadId<Id>(readAt(Header::ibNbtRoot, Format::kIdSize).data());
    m_ibBbtRoot = le::ReadId<Id>(readAt(Header::ibBbtRoot, Format::kIdSize).data());
    m_pIndex->ibNbtRoot = m_ibNbtRoot;
    m_pIndex->ibBbtRoot = m_ibBbtRoot;
    // 0xFF means the leaf depth is not known yet; while it stands, pages are read as intermediate
    // ones.
    m_pIndex->bbtLeafDepth = m_pIndex->nbtLeafDepth = 0xFF;
    m_pIndex->bCryptMethod = readAt(Header::ibCryptMethod, 1)[0];
    // A header cut off before these fields also ends here, since readAt leaves missing bytes at 0.
    if (m_ibNbtRoot == 0 || m_ibBbtRoot == 0) {
        NoteFailure(CString(u"its header names no index"));
        if (ReaderSession* session = m_controls.Session())
            session->ShowMessage(CString::Load(IDS_FILE_CORRUPT), MB_KIND_ERROR, 1, 0, 0);
        return 0;
    }
    return 1;
}

// --- Both trees -----------------------------------------------------------------------------------

template <class Format>
int PstIndexReader<Format>::ReadIndexes(PstIndex* index)
{
    if (!index)
        return 0;
    const Id bbtRoot = static_cast<Id>(m_ibBbtRoot);
    // The first walk accepts any first key in the root and may find out that the root itself is
    // the leaf. A refused root is then tried as a leaf too, by setting the depth to 0.
    int result = WalkBbt(index, bbtRoot, 0, kAnyKey, kTopUpperBound);
    if (result == kPageRefused)
        index->bbtLeafDepth = 0;
    // Either result means that no leaf page was walked, so the list is still empty and a second
    // walk cannot add a block twice. This time the root has to start with kFirstBlockId.
    if (result == kPageRefused || result == kLeafDepthLearned) {
        if (WalkBbt(index, bbtRoot, 0, kFirstBlockId, kTopUpperBound) == kPageRefused) {
            NoteFailure(CString(u"its block index cannot be read"));
            return 0;
        }
    }
    // A block tree that yielded no leaf page (a damaged root whose first key is 0 or above every
    // bound) is as unreadable as one that was refused: no block of the file could be found.
    if (!index->bBbtLeafSeen && !m_controls.StopRequested()) {
        NoteFailure(CString(u"its block index cannot be read"));
        return 0;
    }
    m_controls.StepTask();
    m_controls.StepOverall();

    const Id nbtRoot = static_cast<Id>(m_ibNbtRoot);
    // kAnyKey stands for "no node seen yet"; TakeNbtEntry replaces it with the first NID it takes.
    Id highestNid = kAnyKey;
    result = WalkNbt(index, nbtRoot, 0, highestNid, kMessageStoreNid, kTopUpperBound);
    if (result == kPageRefused || result == kLeafDepthLearned) {
        if (result == kPageRefused)
            index->nbtLeafDepth = 0;
        result = WalkNbt(index, nbtRoot, 0, highestNid, kMessageStoreNid, kTopUpperBound);
    }
    // A requested stop counts as success here, whatever was read; BuildFromSource then empties the
    // index.
    if ((result != kPageRefused && index->bNbtLeafSeen) || m_controls.StopRequested())
        return 1;
    // Without a node tree there is nothing to load: the file is reported, not taken for empty.
    NoteFailure(CString(u"its node index cannot be read"));
    if (ReaderSession* session = m_controls.Session())
        session->ShowMessage(CString::Load(IDS_FILE_CORRUPT), MB_KIND_ERROR, 1, 0, 0);
    return 0;
}

// Block entries have no NID to track, so the shared walk gets a throwaway variable for it.
template <class Format>
int PstIndexReader<Format>::WalkBbt(PstIndex* index, Id offset, int depth, Id expected, Id upper)
{
    Id unused = 0;
    return WalkTree(index, Tree::Bbt, offset, depth, unused, expected, upper);
}

template <class Format>
int PstIndexReader<Format>::WalkNbt(PstIndex* index, Id offset, int depth, Id& highestNid, Id expected, Id upper)
{
    return WalkTree(index, Tree::Nbt, offset, depth, highestNid, expected, upper);
}

// A walk from depth 0 starts with no page seen and no node waiting; when it ends, nodes whose parent
// never appeared are placed at the root level (the load files them under Lost&Found).
template <class Format>
int PstIndexReader<Format>::WalkTree(PstIndex* index, Tree tree, Id offset, int depth, Id& highestNid, Id expected,
                                     Id upper)
{
    if (!index || !m_pSource)
        return kPageRefused;
    // Only a walk from depth 0 resets this state. Deeper pages are reached through WalkPage
    // directly, so m_visited and the waiting nodes cover the whole tree.
    const bool top = depth == 0;
    if (top) {
        m_visited.clear();
        m_parentsFound.clear();
        if (tree == Tree::Nbt)
            m_pending.Clear();
    }
    const int result = WalkPage(index, tree, offset, depth, highestNid, expected, upper);
    // This runs whatever the result, so nodes that were taken before a stop or a refused page also
    // get a place in the tree.
    if (top && tree == Tree::Nbt)
        LinkWaitingAtRoot(index);
    return result;
}

// --- Pages ----------------------------------------------------------------------------------------

template <class Format>
std::vector<uint8_t> PstIndexReader<Format>::ReadPage(Id offset, uint32_t cb) const
{
    std::vector<uint8_t> page;
    uint32_t got = 0;
    if constexpr (Format::kFormat == PST_FORMAT_ANSI)
        got = m_helper.AdvanceReadBlockAnsi(m_pIndex, offset, cb, page, 0, 0, *m_pSource, 0);
    else
        got = m_helper.AdvanceReadBlockUnicode(m_pIndex, offset, cb, page, 0, 0, *m_pSource, 0);
    // The page is cut to the bytes really read. The walks derive their entry limits from
    // page.size(), so a short read gives fewer entries instead of entries made of filler.
    page.resize(std::min<size_t>(got, page.size()));
    return page;
}

// The first key must be the expected one, and a page is walked once per reading (as an intermediate
// page, as a leaf) in one walk, so a page that points back into its own path cannot loop.
template <class Format>
bool PstIndexReader<Format>::AcceptPage(std::span<const uint8_t> page, Id offset, bool asLeaf, Id expected)
{
    if (page.size() < Format::kIdSize)
        return false;
    if (expected != kAnyKey && le::ReadId<Id>(page.data()) != expected)
        return false;
    // The key joins offset and reading: a page at 0x4400 is 0x8800 as an intermediate page and
    // 0x8801 as a leaf. The same page can thus be walked again as a leaf once the depth is
    // learned. Inserting comes last, so a page refused for its first key is not marked and another
    // entry may still reach it.
    return m_visited.insert(static_cast<uint64_t>(offset) * 2 + (asLeaf ? 1 : 0)).second;
}

// Reads one page and passes it to the walker for its level. kPageRefused covers a page too deep,
// beyond the file, too short, with the wrong first key or already walked in this reading;
// WalkIntermediate also uses it to detect the leaf level.
template <class Format>
int PstIndexReader<Format>::WalkPage(PstIndex* index, Tree tree, Id offset, int depth, Id& highestNid, Id expected,
                                     Id upper)
{
    if (depth > kMaxDepth || offset >= m_nFileSize)
        return kPageRefused;
    const bool bbt = tree == Tree::Bbt;
    const bool asLeaf = depth == (bbt ? index->bbtLeafDepth : index->nbtLeafDepth);
    const std::vector<uint8_t> page = ReadPage(offset, bbt ? m_layout.cbBbtPage : m_layout.cbNbtPage);
    if (asLeaf)
        m_controls.StepTask();
    if (!AcceptPage(page, offset, asLeaf, expected))
        return kPageRefused;
    if (!asLeaf)
        return WalkIntermediate(index, tree, page, depth, highestNid, upper);
    return bbt ? WalkBbtLeaf(index, page, upper) : WalkNbtLeaf(index, page, highestNid, upper);
}

// Walks the children of a page in key order. It returns kLeafDepthLearned when this page turns out
// to be a leaf, which the caller must walk again as such, and otherwise kIntermediateWalked, even
// if some children were refused.
template <class Format>
int PstIndexReader<Format>::WalkIntermediate(PstIndex* index, Tree tree, std::span<const uint8_t> page, int depth,
                                             Id& highestNid, Id upper)
{
    const size_t cbEntry = m_layout.cbIntermediateEntry;
    // The entries the page declares, at most the whole entries within the bytes read.
    const size_t count = std::min(m_layout.EntryCount(page), page.size() / cbEntry);
    const bool bbt = tree == Tree::Bbt;
    // References, not copies: the recursive calls in the loop change both values, and the tests
    // after each call need the current ones.
    const uint8_t& leafSeen = bbt ? index->bBbtLeafSeen : index->bNbtLeafSeen;
    uint8_t& leafDepth = bbt ? index->bbtLeafDepth : index->nbtLeafDepth;
    // Leaf pages below: read together first (a system call per page of 512 bytes cost more than its
    // parse; a large mailbox has a hundred thousand), and let go once walked.
    const bool gather = m_pGathering && leafDepth != 0xFF && depth + 1 == leafDepth;
    if (gather) {
        std::vector<GatheringFileByteSource::Range> leaves;
        leaves.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const ndb::BtEntry entry = ndb::ReadBtEntry(page.subspan(i * cbEntry), Format::kIdSize);
            // Only a zero key ends this list. The walk has stricter tests, so it may stop before
            // some of the pages gathered here.
            if (entry.key == 0)
                break;
            leaves.push_back({entry.ib, bbt ? m_layout.cbBbtPage : m_layout.cbNbtPage});
        }
        m_pGathering->Gather(std::move(leaves));
    }
    // A scope guard, so that the gathered pages are let go on the early return in the loop as
    // well.
    const auto forget = qScopeGuard([&] {
        if (gather)
            m_pGathering->Forget();
    });
    Id previous = 0;
    for (size_t i = 0; i < count && !m_controls.StopRequested(); ++i) {
        const ndb::BtEntry entry = ndb::ReadBtEntry(page.subspan(i * cbEntry), Format::kIdSize);
        const Id key = static_cast<Id>(entry.key);
        if (key == 0 || (bbt && key >= upper) || (i > 0 && key <= previous))
            break; // end of the entries, beyond this page's range, or keys out of order
        const Id next = i + 1 < count ? le::ReadId<Id>(page.data() + (i + 1) * cbEntry) : 0;
        // A child's keys must stay below the key of the next entry. With keys 0x10, 0x40 and 0x90,
        // the child of 0x10 gets the bound 0x40 and the child of 0x40 gets 0x90. The last child
        // has no next key (0) and takes this page's own bound in the block tree, kTopUpperBound in
        // the node tree; a next key that does not rise is treated the same way.
        const Id childUpper = next > key ? next : (bbt ? upper : kTopUpperBound);
        const Id child = static_cast<Id>(entry.ib);
        const int result = WalkPage(index, tree, child, depth + 1, highestNid, key, childUpper);
        // Before any leaf is seen, a refused child means that this page's entries were not page
        // references, so this page is a leaf. With leaves at depth 2, the first one is read as
        // intermediate, its child at depth 3 is refused, and the leaf depth becomes 2. Once a leaf
        // was seen, a refused child is just passed over and its siblings are still walked.
        if (result == kPageRefused && !leafSeen) {
            leafDepth = static_cast<uint8_t>(depth);
            return kLeafDepthLearned;
        }
        // The child has just found itself to be a leaf, so it is walked once more, now as one.
        // Later siblings are read as leaves straight away.
        if (result == kLeafDepthLearned)
            WalkPage(index, tree, child, depth + 1, highestNid, key, childUpper);
        previous = key;
    }
    return kIntermediateWalked;
}

// Appends the page's blocks to the list. BIDs must be nonzero, rising and below the bound; the
// first that is not ends the page, since what follows may be leftover bytes.
template <class Format>
int PstIndexReader<Format>::WalkBbtLeaf(PstIndex* index, std::span<const uint8_t> page, Id upper)
{
    const size_t cbEntry = m_layout.cbBbtLeafEntry;
    const size_t count =
        std::min({m_layout.EntryCount(page), page.size() / cbEntry, m_layout.nMaxBbtLeafEntries});
    // Set before any entry is read, so even a leaf without usable entries fixes the leaf depth:
    // from now on a refused page no longer changes it.
    index->bBbtLeafSeen = 1;
    Id previous = 0;
    for (size_t i = 0; i < count && !m_controls.StopRequested(); ++i) {
        const ndb::BbtEntry entry = ndb::ReadBbtEntry(page.subspan(i * cbEntry), Format::kIdSize);
        const Id bid = static_cast<Id>(entry.bid);
        if (bid == 0 || bid >= upper || (i > 0 && bid <= previous))
            break;
        BlockListEntry block;
        block.bid = bid;
        block.ib = entry.ib;
        block.cb = entry.cb;
        index->blocks.Append(block);
        previous = bid;
    }
    return kBbtLeafWalked;
}

template <class Format>
int PstIndexReader<Format>::WalkNbtLeaf(PstIndex* index, std::span<const uint8_t> page, Id& highestNid, Id upper)
{
    const size_t cbEntry = m_layout.cbNbtLeafEntry;
    const size_t count =
        std::min({m_layout.EntryCount(page), page.size() / cbEntry, m_layout.nMaxNbtLeafEntries});
    index->bNbtLeafSeen = 1;
    // The list of parents serves one leaf page only, which keeps the backward search in FindParent
    // short.
    m_parentsFound.clear();
    bool taken = false;
    Id previous = 0;
    for (size_t i = 0; i < count && !m_controls.StopRequested(); ++i) {
        const ndb::NbtEntry entry = ndb::ReadNbtEntry(page.subspan(i * cbEntry), Format::kIdSize);
        const Id nid = static_cast<Id>(entry.nid);
        // NIDs must rise within the page: after 0x21 and 0x122, an entry 0x61 ends it. The test
        // starts with the first NID taken, so zero entries are skipped only ahead of that; a later
        // zero fails the test and ends the page.
        if (nid >= upper || (taken && nid <= previous))
            break;
        if (nid == 0)
            continue;
        taken = true;
        previous = nid;
        TakeNbtEntry(index, entry, highestNid);
    }
    m_parentsFound.clear();
    return kNbtLeafWalked;
}

// --- Nodes ----------------------------------------------------------------------------------------

template <class Format>
const BlockListEntry* PstIndexReader<Format>::FindBlock(const PstIndex* index, Id bid) const
{
    if constexpr (Format::kFormat == PST_FORMAT_ANSI)
        return m_helper.AdvanceFindBlockAnsi(index, bid);
    else
        return m_helper.AdvanceFindBlockUnicode(index, bid);
}

// A node met before: the first in the tree in pre-order, else one still waiting for its parent.
template <class Format>
AdvanceNodeEntry* PstIndexReader<Format>::FindNode(PstIndex* index, uint64_t nid) const
{
    Node* node = nullptr;
    if constexpr (Format::kFormat == PST_FORMAT_ANSI)
        node = m_helper.AdvanceFindNodeAnsi(index, static_cast<uint32_t>(nid));
    else
        node = m_helper.AdvanceFindNodeUnicode(index, nid);
    if (node)
        return node;
    const auto it = m_pending.unlinkedByNid.find(nid);
    return it == m_pending.unlinkedByNid.end() ? nullptr : it->second;
}

template <class Format>
void PstIndexReader<Format>::TakeNbtEntry(PstIndex* index, const ndb::NbtEntry& entry, Id& highestNid)
{
    const Id nid = static_cast<Id>(entry.nid);
    // The node keeps these two pointers, which is why the block list has to be complete before the
    // node tree is walked.
    const BlockListEntry* data = FindBlock(index, static_cast<Id>(entry.bidData));
    const BlockListEntry* subnodes = FindBlock(index, static_cast<Id>(entry.bidSub));
    const uint32_t nidParent = entry.nidParent;
    if (highestNid == kAnyKey || nid > highestNid)
        highestNid = nid;

    // A NID met again updates the existing node instead of adding a second one: the later entry's
    // blocks win, and the node moves if its parent differs.
    if (Node* node = FindNode(index, nid)) {
        node->pDataBlock = data;
        node->pSubnodeBlock = subnodes;
        Reparent(index, node, nidParent);
        AdoptWaiting(index, node);
        return;
    }
    Node* node = index->nodes.NewNode(nid, nidParent);
    node->pDataBlock = data;
    node->pSubnodeBlock = subnodes;
    // A node that names itself as parent, as the root folder of a mailbox does, goes to the root
    // level; it could never be its own child.
    if (nidParent == 0 || nidParent == nid)
        index->nodes.AppendAtRoot(node);
    else
        LinkUnderParent(index, node, nidParent);
    // This also applies when the node itself has to wait: its children then hang below it and move
    // with it. They were recorded by NID when they began to wait, so FindNode still finds them.
    AdoptWaiting(index, node);
}

// A node met again under another parent moves there; one at the root level stays there.
template <class Format>
void PstIndexReader<Format>::Reparent(PstIndex* index, Node* node, uint32_t nidParent)
{
    if (node->bAtRootLevel && !node->pParent)
        return;
    if (node->pParent) {
        if (node->pParent->nid == nidParent)
            return;
        index->nodes.UnlinkFromParent(node);
    } else if (node->nidParent == nidParent) {
        return; // still waiting for the same parent
    }
    // A node that was waiting for another parent stays in that parent's waiting list. The changed
    // nidParent makes AdoptWaiting skip the old entry.
    node->nidParent = nidParent;
    if (nidParent == 0)
        index->nodes.AppendAtRoot(node);
    else
        LinkUnderParent(index, node, nidParent);
}

// Looks first among the parents already used on this page, newest first, which spares a search of
// the tree when neighbouring entries share a parent. fromFoundList tells the caller not to add the
// parent again.
template <class Format>
AdvanceNodeEntry* PstIndexReader<Format>::FindParent(PstIndex* index, uint64_t nidParent, bool& fromFoundList) const
{
    for (auto it = m_parentsFound.rbegin(); it != m_parentsFound.rend(); ++it) {
        if ((*it)->nid == nidParent) {
            fromFoundList = true;
            return *it;
        }
    }
    fromFoundList = false;
    return FindNode(index, nidParent);
}

// Links `node` under the node with `nidParent`; when there is none yet, the node (with whatever hangs
// below it) waits for it, across pages.
template <class Format>
void PstIndexReader<Format>::LinkUnderParent(PstIndex* index, Node* node, uint64_t nidParent)
{
    bool fromFoundList = false;
    Node* parent = FindParent(index, nidParent, fromFoundList);
    if (!parent) {
        m_pending.byParent[nidParent].push_back(node);
        m_pending.order.push_back(node);
        RememberUnlinked(index->nodes, node);
        return;
    }
    if (!fromFoundList)
        m_parentsFound.push_back(parent); // newest at the back
    if (!index->nodes.AppendChild(parent, node)) {
        index->nodes.AppendAtRoot(node); // the parent lies below the node: no cycle
        return;
    }
    // The parent is itself still outside the tree, so a tree search would miss this node; it is
    // recorded by NID to keep a later entry from creating it twice.
    if (!NodeTree<Node>::IsLinked(parent))
        RememberUnlinked(index->nodes, node);
}

// Nodes that waited for `node`'s NID become its children, in the order in which they began to wait.
template <class Format>
void PstIndexReader<Format>::AdoptWaiting(PstIndex* index, Node* node)
{
    const auto it = m_pending.byParent.find(node->nid);
    if (it == m_pending.byParent.end())
        return;
    // The list is taken out and erased at once: from now on the node can be found by its NID, so
    // later children link to it directly.
    const std::vector<Node*> waiting = std::move(it->second);
    m_pending.byParent.erase(it);
    for (Node* child : waiting) {
        if (child->pParent || child->bAtRootLevel || child->nidParent != node->nid)
            continue; // placed meanwhile
        if (!index->nodes.AppendChild(node, child))
            index->nodes.AppendAtRoot(child); // `node` hangs below `child`: no cycle
    }
}

// Records `node` and everything below it as reachable by NID while it is not in the tree.
template <class Format>
void PstIndexReader<Format>::RememberUnlinked(const NodeTree<Node>& tree, Node* node)
{
    // A pre-order walk without recursion, so a deep chain of folders uses no extra stack. If A has
    // the children B and C, and B has D, the order is A, B, D, C. try_emplace keeps the node first
    // recorded for a NID.
    for (Node* n = node; n;) {
        m_pending.unlinkedByNid.try_emplace(n->nid, n);
        if (Node* child = tree.FirstChild(n)) {
            n = child;
            continue;
        }
        // Climbs until a sibling is left to visit, but never above the starting node, whose own
        // siblings are not part of this subtree.
        while (n != node && !tree.NextSibling(n))
            n = n->pParent;
        n = n == node ? nullptr : tree.NextSibling(n);
    }
}

// Only the top of each waiting subtree is placed; nodes below it already have a parent and stay
// there. The same tests pass over nodes adopted meanwhile and those listed twice.
template <class Format>
void PstIndexReader<Format>::LinkWaitingAtRoot(PstIndex* index)
{
    for (Node* node : m_pending.order)
        if (!node->pParent && !node->bAtRootLevel)
            index->nodes.AppendAtRoot(node);
    m_pending.Clear();
}

// The three containers hold plain pointers to nodes that belong to the index, so they are emptied
// together and must not outlive the walk that filled them.
template <class Format>
void PstIndexReader<Format>::PendingNodes::Clear()
{
    order.clear();
    byParent.clear();
    unlinkedByNid.clear();
}

// The member definitions are visible in this .cpp only, so the class is instantiated here for both
// file formats.
template class PstIndexReader<UnicodeFormat>;
template class PstIndexReader<AnsiFormat>;
