#pragma once
// The whole-file sweep of the normal scan. It does not trust the file's own B-trees: it reads the
// whole mailbox window by window and collects what looks like an NBT leaf page, an allocation-map
// page or a block trailer, checks each block by its CRC (or, failing that, its signature), notes
// whether each block starts in space the allocation map marks free, and builds a PstNodeIndex from
// what it found. A fresh scan sweeps and writes a scan-information file; a loaded scan replays one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <span>
#include <unordered_set>
#include <vector>

#include "ByteSource.h"
#include "CString.h"
#include "PstReadHelper.h"
#include "PstTypes.h"
#include "ScanControls.h"
#include "ScanInfoFile.h"
#include "Wnd.h"
#include "ndb/Index.h"

class ScanSession;
struct SweepChunk;
struct SweepLayout;

// What the last run found; kept after Run has released its lists.
struct RawScanSummary {
    size_t nNodeRecords = 0;     // node records collected by the sweep or read from the scan file
    size_t nBlockRecords = 0;    // block records collected or read
    size_t nFreeBlocks = 0;      // block records that start in space marked free
    size_t nStructures = 0;      // leaf pages, allocation-map pages and blocks found by the sweep
    bool bAMapNotValid = false;  // the header says the allocation maps are not valid
    bool bStopped = false;       // the run was stopped; the index is empty
    bool bReadFailed = false;    // the file shrank or could not be read during the sweep (also stopped)
    bool bScanInfoWritten = false;
};

// One collected NBT entry as the tree build uses it.
struct RawNodeValue {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint64_t nidParent = 0; // 0 for an entry that names itself as its parent
    int32_t bFirstCopy = 0;
    uint32_t order = 0; // its place in the list it was collected into, which equal NIDs keep when sorted
};

// What the first bytes of a block say of the mailbox's block encoding: a heap-on-node header as
// stored, permuted, or cyclic-encoded with the block's id, or none of them. The sweep notes it in each
// block it accepts (BlockRef::nHeadKind), so that the encoding is sampled without reading the file
// again; Unseen where it was not noted (a scan read from a scan-information file).
enum class BlockHeadKind : uint8_t { Unseen, Other, Plain, Permuted, Cyclic };
inline constexpr size_t kBlockHeadKinds = 5;
// The bytes of a block's head that tell its kind.
inline constexpr size_t kBlockHeadBytes = 16;

// The kind of the block of `cb` bytes with id `bid` whose first bytes are `head` (zeros past the end
// of the file); `endsInFile` false for a block that does not end inside the file.
BlockHeadKind ClassifyBlockHead(std::span<const uint8_t, kBlockHeadBytes> head, uint32_t cb, uint64_t bid,
                                bool endsInFile);

// One implementation for both flavours; CUnicodePstRawScanner and CAnsiPstRawScanner name it.
template <class Format>
class PstRawScanner {
public:
    using Id = typename Format::Id;
    static constexpr bool kUnicode = Format::kFormat == PST_FORMAT_UNICODE;
    static constexpr uint64_t kSweepStart = 0x43F0;
    // The windows of one chunk of the sweep span this many bytes of the file.
    static constexpr uint64_t kSweepChunkSpan = 4 * 1024 * 1024;

    // The session whose flags, paths and working folder the scan follows; without one it reads nothing.
    explicit PstRawScanner(ScanSession* session = nullptr) : m_pSession(session) {}
    void SetSession(ScanSession* session) { m_pSession = session; }

    // Builds `index` from the mailbox at `path`: sweeps it (fresh scan) or replays the chosen
    // scan-information file. A file that cannot be opened leaves the index empty without a message.
    void Run(CProgressCtrl* taskBar, const CString& path, PstNodeIndex* index, CWnd* taskText,
             CProgressCtrl* overallBar, CWnd* overallLabel);
    // The same over bytes already at hand (tests, tools, fuzzing). A scan file is written only when
    // the session names a working folder.
    void RunOnSource(const ByteSource& source, PstNodeIndex* index, CProgressCtrl* taskBar = nullptr,
                     CWnd* taskText = nullptr, CProgressCtrl* overallBar = nullptr, CWnd* overallLabel = nullptr);
    const RawScanSummary& Summary() const { return m_summary; }
    // Sweeps on the calling thread alone, one chunk after the other, and computes every candidate
    // block's CRC from its bytes, never from prefix CRC states (the same results, slower; for
    // checking the fast path).
    void SetPlainBlockCrc(bool plain) { m_bPlainBlockCrc = plain; }

    // The sweep, from offset 0x43F0 to the end of the file.
    void ScanPages512()
        requires kUnicode;
    void ScanPages4K()
        requires kUnicode;
    void ScanPages()
        requires(!kUnicode);

    // The offset rounded down to a slot: 64 bytes, or 512 in a file with 4 KB pages.
    Id FindBlockStart(Id offset) const;
    // True when an identical entry was collected before; otherwise clears `firstCopy` when an entry
    // with the same NID and other contents exists, remembers the entry (appends it to the node
    // values, and to the node records when the scan keeps them, with the first-copy flag of a
    // Unicode file) and returns false.
    bool FindNode(const ScanNodeRecord& entry, int32_t& firstCopy);

    void BuildFolderTree(PstNodeIndex* index);
    // Samples data blocks for a heap-on-node header and sets the index's CryptMethod.
    void DetectEncoding();

    void LoadScanInfo();

    // What the sweep has collected so far, in the order found (the writing of the scan-information
    // file empties both). The records are kept only for a scan that writes that file: the summary
    // counts them either way.
    const scaninfo::RecordSpool<ScanNodeRecord>& NodeRecords() const { return m_arrNodeRecords; }
    const scaninfo::RecordSpool<ScanBlockRecord>& BlockRecords() const { return m_arrBlockRecords; }

private:
    bool WritesScanInfo() const;
    std::future<bool> StartSaveScanInfo();
    void EndSaveScanInfo(std::future<bool> saving);
    bool Begin(PstNodeIndex* index, CProgressCtrl* taskBar, CWnd* taskText, CProgressCtrl* overallBar,
               CWnd* overallLabel);
    void Execute();
    void Finish();
    void ClearLists();
    // Whether the header says the allocation maps are valid, and the end of the file it gives.
    void ReadHeaderRoot();

    // --- The sweep (RawScanner.cpp)
    void Sweep(const SweepLayout& layout);
    bool TakeBlocks(const SweepLayout& layout, const SweepChunk& chunk);
    void ReserveAfterFirstChunk(uint64_t chunks);
    void ReserveNodesAfterFirstChunk(uint64_t chunks);
    bool TakeNodes(const SweepChunk& chunk);
    void TakeAMap(const SweepLayout& layout, const uint8_t* page, uint64_t start);
    bool FindNodeHashed(const ScanNodeRecord& entry, uint32_t entryHash, uint32_t nidHash, int32_t& firstCopy);
    static constexpr uint32_t kRootNumber = 0x80000000u;
    ScanNodeRecord CollectedEntry(uint32_t number) const;
    void AddNodeValue(const ScanNodeRecord& record);
    // `hash` is FlatIdIndex::Hash(bid).
    void AcceptBlock(uint64_t bid, uint64_t ib, uint32_t cb, bool crcChecked, bool inFreeSpace, uint32_t hash,
                     BlockHeadKind headKind);
    bool InFreeSpace(uint64_t ib) const;

    // --- The tree build (RawScannerTree.cpp)
    void PrepareTreeBuild(PstNodeIndex* index);
    const BlockRef* FindBlock(const PstNodeIndex* index, uint64_t bid) const;
    // The data and subnode blocks of a node value.
    struct ValueBlocks {
        const BlockRef* data = nullptr;
        const BlockRef* sub = nullptr;
    };
    bool LookUpValueBlocks(const PstNodeIndex* index);
    void AddMissingParent(PstNodeIndex* index, uint64_t nidParent);
    void InsertChildNode(PstNodeIndex* index, const RawNodeValue& value, const ValueBlocks& blocks);
    void AttachRootNodes(PstNodeIndex* index);
    NodeEntry* NewEntry(PstNodeIndex* index, const RawNodeValue& value, const BlockRef* data, const BlockRef* sub,
                        int32_t swept);
    void Link(PstNodeIndex* index, NodeEntry* node, NodeEntry* parent);
    void LinkWithCopies(PstNodeIndex* index, const RawNodeValue& value, const ValueBlocks& blocks, NodeEntry* parent);
    void PrefetchLink(const PstNodeIndex* index, const RawNodeValue& value, const ValueBlocks& blocks) const;
    NodeEntry* FindParent(uint64_t nidParent);
    NodeEntry* FirstBuilt(uint64_t nid) const;
    NodeEntry* FirstInPreOrder(uint64_t nid) const;
    bool Precedes(const NodeEntry* a, const NodeEntry* b) const;
    BlockHeadKind ExamineBlock(const BlockRef& block) const;
    void ReplayRecords(const std::vector<ScanNodeRecord>& nodes, const std::vector<ScanBlockRecord>& blocks);
    void FreeIndex();
    // Release what the duplicate test and the tree build kept.
    void ReleaseSeenEntries();
    void ReleaseTreeBuild();

    // Run's arguments and state.
    const ByteSource* m_pSource = nullptr;
    PstNodeIndex* m_pIndex = nullptr;
    ScanSession* m_pSession = nullptr;
    ScanControls m_controls;
    CString m_strPath;
    uint64_t m_nFileSize = 0;
    PstReadHelper m_helper;
    RawScanSummary m_summary;
    size_t m_nFound = 0; // structures found by the sweep, for the progress bar
    bool m_bPlainBlockCrc = false;

    // The duplicate test finds the node records collected so far by a hash of the whole entry; the
    // tables by NID (entries with a parent NID, without) tell whether a NID was seen before.
    FlatIdIndex m_seenByEntry;
    FlatIdIndex m_seenByNid[2];
    // Node values in the order collected; BuildFolderTree orders each list by NID, equal NIDs in
    // the order collected.
    std::vector<RawNodeValue> m_childNodes;
    std::vector<RawNodeValue> m_rootNodes;
    std::unordered_set<uint64_t> m_setAddedParents;
    // The node and block records in the order collected, kept only for the scan-information file (a
    // sweep that writes none counts them alone): the node records repeat the node values, and the
    // block records are as large as the block trees themselves, so both wait in files of the working
    // folder but for their last batch.
    scaninfo::RecordSpool<ScanNodeRecord> m_arrNodeRecords;
    scaninfo::RecordSpool<ScanBlockRecord> m_arrBlockRecords;
    bool m_bKeepRecords = true;
    size_t m_nNodeRecords = 0;
    size_t m_nBlockRecords = 0, m_nFreeBlockRecords = 0; // accepted, and of them in free space

    // The allocation-map page found last: its free slots are its 0 bits.
    struct FreeSlots {
        uint64_t ibPage = 0;
        uint64_t cbSlot = 0;
        size_t firstByte = 0; // first bitmap byte that counts
        size_t baseByte = 0;  // the byte whose first bit stands for the page start
        std::vector<uint8_t> bits; // the page; empty when no slot is recorded
    } m_setFreeSlots;

    // Block bookkeeping of the sweep: the heads that were accepted by their signature only, with
    // their record (a CRC-checked block of the same id takes their place, once), found by id.
    struct SigOnlyHead {
        uint64_t bid = 0;
        size_t record = 0;
        bool waiting = true; // no CRC-checked block of its id came yet
    };
    std::vector<SigOnlyHead> m_sigOnlyHeads;
    FlatIdIndex m_sigOnlyByBid;

    // Tree build: the tree built into, its first node number of this build (each node made is
    // linked at once, so the numbers from it on are the order of linking), and the parents already
    // found (by node number).
    NodeTree<NodeEntry>* m_pBuilt = nullptr;
    std::vector<ValueBlocks> m_childBlocks; // of m_childNodes, in its order
    std::vector<ValueBlocks> m_rootBlocks;  // of m_rootNodes
    uint32_t m_nFirstBuilt = 0;
    FlatIdIndex m_parentCache; // keyed by the parent's NID
    bool m_bTreeBuildPrepared = false; // the values sorted, the room made (PrepareTreeBuild)
};

// Unicode files (512-byte or 4 KB pages).
class CUnicodePstRawScanner : public PstRawScanner<UnicodeFormat> {
public:
    using PstRawScanner::PstRawScanner;
};
// ANSI files.
class CAnsiPstRawScanner : public PstRawScanner<AnsiFormat> {
public:
    using PstRawScanner::PstRawScanner;
};

extern template class PstRawScanner<UnicodeFormat>;
extern template class PstRawScanner<AnsiFormat>;
