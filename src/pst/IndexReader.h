#pragma once
// The Advance Scan's index readers: they check a mailbox's header, walk its block B-tree (BBT) into
// the block list and its node B-tree (NBT) into the node tree of a PstIndex. The walks do not trust
// the tree's own depth fields: they learn where the leaf level lies by trying, and they pass over a
// damaged subtree once a leaf has been accepted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ByteSource.h"
#include "CString.h"
#include "LowFile.h"
#include "PstReadHelper.h"
#include "PstTypes.h"
#include "ScanControls.h"
#include "Wnd.h"
#include "ndb/Index.h"
#include "ndb/Layout.h"

// Results of WalkBbt / WalkNbt.
enum IndexWalkResult : int {
    kPageRefused = -1,        // first key not the expected one, offset beyond the file, page seen before
    kNbtLeafWalked = 0,
    kBbtLeafWalked = 2,
    kIntermediateWalked = 3,
    kLeafDepthLearned = 4,    // the caller must walk this page again, now as a leaf
};

// Where the entries of BBT and NBT pages lie for one file flavour and page size.
struct IndexPageLayout {
    uint32_t cbBbtPage = 0;          // bytes read for a BBT page
    uint32_t cbNbtPage = 0;          // bytes read for an NBT page
    size_t cbIntermediateEntry = 0;  // key, child BID, child offset
    size_t cbBbtLeafEntry = 0;       // block id, offset, cb, reference count
    size_t cbNbtLeafEntry = 0;       // NID, data block id, subnode block id, parent NID
    size_t nMaxBbtLeafEntries = 0;   // entries taken from one BBT leaf page
    size_t nMaxNbtLeafEntries = 0;   // entries taken from one NBT leaf page
    size_t ibEntryCount = 0;         // cEnt: the entries the page holds; the slots after them are stale
    size_t cbEntryCount = 1;         // 1, or 2 with 4 KB pages

    template <class Format>
    static IndexPageLayout For(bool b4kPages);

    // The page's own entry count (0 when the page is too short to hold it).
    size_t EntryCount(std::span<const uint8_t> page) const
    {
        if (page.size() < ibEntryCount + cbEntryCount)
            return 0;
        return cbEntryCount == 2 ? le::U16(page.data() + ibEntryCount) : page[ibEntryCount];
    }
};

// One reader for both flavours; CUnicodePstIndexReader and CAnsiPstIndexReader name its variants.
template <class Format>
class PstIndexReader {
public:
    using Id = typename Format::Id;
    using Node = AdvanceNodeEntry;
    static constexpr Id kAnyKey = static_cast<Id>(~Id{0});
    static constexpr Id kTopUpperBound = 0x7FFFFFFF;
    static constexpr Id kMessageStoreNid = 0x21;
    static constexpr Id kFirstBlockId = 4;
    static constexpr int kMaxDepth = 16;

    // The session whose stop request and page size the reader follows; without one it reads nothing.
    explicit PstIndexReader(ReaderSession* session = nullptr) { m_controls.SetSession(session); }
    void SetSession(ReaderSession* session) { m_controls.SetSession(session); }

    // Builds `index` from the mailbox at `path`. On failure the index is empty and the session's
    // stop flag is set; a file that cannot be opened leaves the index empty without a message.
    void Run(CProgressCtrl* taskBar, const CString& path, PstIndex* index, CWnd* taskText,
             CProgressCtrl* overallBar, CWnd* overallLabel);
    // The same over bytes already at hand (tests, fuzzing, tools): no file is opened.
    void RunOnSource(const ByteSource& source, PstIndex* index, CProgressCtrl* taskBar = nullptr,
                     CWnd* taskText = nullptr, CProgressCtrl* overallBar = nullptr, CWnd* overallLabel = nullptr);

    // 1 when the header is usable, else 0 after a message.
    int ReadHeader();
    // Walks both trees; 0 on failure.
    int ReadIndexes(PstIndex* index);
    // Walk one page and its subtree; a walk at depth 0 starts afresh.
    int WalkBbt(PstIndex* index, Id offset, int depth, Id expected, Id upper);
    int WalkNbt(PstIndex* index, Id offset, int depth, Id& highestNid, Id expected, Id upper);

private:
    enum class Tree { Bbt, Nbt };

    // Nodes of the NBT walk that wait for a parent not met yet; kept across pages.
    struct PendingNodes {
        std::vector<Node*> order;                                  // in the order they began to wait
        std::unordered_map<uint64_t, std::vector<Node*>> byParent; // awaited parent NID -> nodes
        std::unordered_map<uint64_t, Node*> unlinkedByNid;         // nodes not (yet) in the tree
        void Clear();
    };

    bool Begin(PstIndex* index, CProgressCtrl* taskBar, CWnd* taskText, CProgressCtrl* overallBar,
               CWnd* overallLabel);
    void BuildFromSource();
    void FreeIndex(PstIndex* index) const;
    void Fail();
    // Notes why the index cannot be read in the session (not when a stop ended the read).
    void NoteFailure(const CString& reason);

    std::vector<uint8_t> ReadPage(Id offset, uint32_t cb) const;
    bool AcceptPage(std::span<const uint8_t> page, Id offset, bool asLeaf, Id expected);
    int WalkPage(PstIndex* index, Tree tree, Id offset, int depth, Id& highestNid, Id expected, Id upper);
    int WalkIntermediate(PstIndex* index, Tree tree, std::span<const uint8_t> page, int depth, Id& highestNid,
                         Id upper);
    int WalkTree(PstIndex* index, Tree tree, Id offset, int depth, Id& highestNid, Id expected, Id upper);
    int WalkBbtLeaf(PstIndex* index, std::span<const uint8_t> page, Id upper);
    int WalkNbtLeaf(PstIndex* index, std::span<const uint8_t> page, Id& highestNid, Id upper);

    void TakeNbtEntry(PstIndex* index, const ndb::NbtEntry& entry, Id& highestNid);
    Node* FindNode(PstIndex* index, uint64_t nid) const;
    Node* FindParent(PstIndex* index, uint64_t nidParent, bool& fromFoundList) const;
    void LinkUnderParent(PstIndex* index, Node* node, uint64_t nidParent);
    void Reparent(PstIndex* index, Node* node, uint32_t nidParent);
    const BlockListEntry* FindBlock(const PstIndex* index, Id bid) const;
    void AdoptWaiting(PstIndex* index, Node* node);
    void RememberUnlinked(const NodeTree<Node>& tree, Node* node);
    void LinkWaitingAtRoot(PstIndex* index);

    lowio::FileDescriptor m_file;
    PstIndex* m_pIndex = nullptr;
    ScanControls m_controls;
    CString m_strPath;
    uint64_t m_nFileSize = 0;
    PstReadHelper m_helper;
    uint64_t m_ibBbtRoot = 0;
    uint64_t m_ibNbtRoot = 0;

    const ByteSource* m_pSource = nullptr;
    // The same source where it reads in batches (a file): the leaf pages below an intermediate page
    // are read together before they are walked.
    GatheringFileByteSource* m_pGathering = nullptr;
    IndexPageLayout m_layout;
    std::unordered_set<uint64_t> m_visited;    // pages walked in the current walk: offset * 2 + leaf
    std::vector<Node*> m_parentsFound;         // parents met on the current NBT leaf page, newest first
    PendingNodes m_pending;
};

// Unicode files (512-byte or 4 KB pages).
class CUnicodePstIndexReader : public PstIndexReader<UnicodeFormat> {
public:
    using PstIndexReader::PstIndexReader;
};
// ANSI files.
class CAnsiPstIndexReader : public PstIndexReader<AnsiFormat> {
public:
    using PstIndexReader::PstIndexReader;
};

extern template class PstIndexReader<UnicodeFormat>;
extern template class PstIndexReader<AnsiFormat>;
