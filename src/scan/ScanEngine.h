#pragma once
// The engine objects. ScanEngine (engine A) serves the normal scan and reads a PstNodeIndex;
// AdvanceScanEngine (engine B) serves the Advance Scan and reads a PstIndex. Each has a Unicode and
// an ANSI variant; one template carries the variant members and routines, the four named classes
// only state their format and mode.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "EngineRecords.h"
#include "FolderEntry.h"
#include "PstReadHelper.h"
#include "PstTypes.h"
#include "WinTypes.h"
#include "Automation.h"
#include "RdoWrappers.h"
#include "ndb/BlockReader.h"
#include "ndb/Index.h"
#include "ltp/Heap.h"            // LTP readers
#include "ltp/LtpContext.h"      // LTP readers
#include "ltp/PropertyRow.h"     // LTP readers
#include "CodePage.h"            // property parser
#include "PropertyParser.h"      // property parser
#include <functional>             // message node reader

class ScanSession;
struct SaveRequest;
class FolderCheckStates;
class EngineOutputs;
struct FoundItem;
namespace pdf {
class PdfDocument;
}
namespace output {
class ExportQueue;
}
namespace exportfiles {
class OutputFolder;
class WrittenFiles;
}

// The members that both engine classes hold, in the same order.
class EngineState : public PostedMailHeader {
public:
    EngineState() = default;
    // An engine that writes through `outputs` (EngineOutputs.h).
    explicit EngineState(EngineOutputs* outputs) : m_pOutputs(outputs) {}

    MailListEntry* m_pMailEntry = nullptr;
    int32_t m_bLostAndFound = 0;
    int32_t m_bHasToRecipient = 0;
    int32_t m_bHasCcRecipient = 0;
    int32_t m_bHasBccRecipient = 0;
    int32_t m_bHasOriginatorRecipient = 0;
    AppointmentPreviewRecord m_previewAppointment;
    TaskPreviewRecord m_previewTask;
    JournalPreviewRecord m_previewJournal;
    HWND m_hNotifyWnd = nullptr;
    // Set while reports of the post routines may wait, queued, for the notify window (PostSupport.h).
    int32_t m_bReportsQueued = 0;
    ScanSession* m_pSession = nullptr; // given by the engine's creator before it runs
    // The copies of the save request and of the folders' check states that the running save took as
    // it started (set by the save walk for its run, null otherwise). The writers read the request
    // through SaveRequestInUse, never the session's live fields.
    const SaveRequest* m_pSaveRequest = nullptr;
    const FolderCheckStates* m_pCheckStates = nullptr;
    // The running save's request, else the session's (m_pSession must be set).
    const SaveRequest& SaveRequestInUse() const;
    // The check state of the node `nid` under `nidParent` as the running save took it (see
    // FolderCheckStates::StateOf); 2 (checked) outside a save.
    int32_t SavedCheckState(uint64_t nid, uint64_t nidParent) const;
    // What the engine writes through (EngineOutputs.h), given by its maker when it is made. None: the
    // engine reads, loads and previews but writes nothing.
    EngineOutputs* m_pOutputs = nullptr;
    HTREEITEM m_hTreeRoot = nullptr;
    int m_nSourceFd = -1;
    std::string m_szOutputRoot; // UTF-8 folder path with a trailing separator, at most 250 bytes
    // A folder of attachment files that a store links to while it is written under a partial name:
    // the files go below `staging`, and the links name the same place below `linked`, the name the
    // folder takes once the store is whole. Empty: links name the files where they are written.
    struct LinkedFolder {
        std::string staging;
        std::string linked;
    } m_linkedFolder;
    // The path a store's link names for a file written at `path` (see m_linkedFolder).
    std::string LinkedPath(const std::string& path) const
    {
        if (m_linkedFolder.staging.empty() || !path.starts_with(m_linkedFolder.staging))
            return path;
        return m_linkedFolder.linked + path.substr(m_linkedFolder.staging.size());
    }
    // The export folder and root the exporter last found the one inside the other (checked once per
    // folder, not for every mail).
    std::string m_strExportDirChecked;
    // That folder held open, the files of the mails made in it (none until the check).
    std::shared_ptr<const exportfiles::OutputFolder> m_exportDirOpen;
    // The files a save into files has named through such folders, by folder (set while its part runs).
    std::shared_ptr<exportfiles::WrittenFiles> m_exportWritten;
    // The descriptor the messages queued for the session's open mbox file share: a duplicate of
    // m_nMboxFile (whose number is kept beside it), let go whenever the mbox file is closed or another
    // is opened, and closed once the last message queued with it is in.
    std::shared_ptr<const int> m_mboxQueued;
    int m_nMboxQueuedFor = -1;
    // Lets go of the export folder held open: the next mail checks and opens its folder anew.
    void ForgetExportFolder()
    {
        m_strExportDirChecked.clear();
        m_exportDirOpen.reset();
    }
    // Lets go of the queue's descriptor of the mbox file (its messages still queued keep it).
    void ForgetQueuedMbox()
    {
        m_mboxQueued.reset();
        m_nMboxQueuedFor = -1;
    }
    FoundItem* m_pItem = nullptr;
    // --- target of a save into a store (OpenTargetStore and the item writers)
    CRdoSession m_rdoSession;        // logged on to the target by the save
    CRdoFolder m_targetRootFolder;   // the root of the target's folders
    CRdoFolder m_targetDeletedItems; // its "Deleted Items", where embedded items wait; may be empty
    CString m_strTargetStoreId;      // the target store's entry id
    int32_t m_bUnicodeTarget = 0;    // the target store keeps Unicode strings (set with the target)
    EmbeddedItemList m_embeddedItems;
    int32_t m_nEmbeddedDepth = 0;    // depth of the embedded item being written (0: none)
    WriteResults m_writeResults;
    // Fetches the session's default store: its entry id, its root and the root's "Deleted Items".
    // 1 when the root was found; 0 (after "Error Accessing Outlook." when the store has no root)
    // when the target cannot be used.
    int32_t OpenTargetStore();
    // Makes sure the folders of m_pFolderPaths exist below the root, creating missing ones with
    // `folderClass`; the structural folders of a mailbox ("Top of Personal Folders", ...) are passed by.
    void OpenTargetFolder(CString folderClass);
    // The same walk; the deepest folder (the root when every name was structural), or an empty
    // wrapper when the path is empty or a folder could not be reached.
    CRdoFolder OpenTargetSubfolder(CString folderClass);
    // The folder class a folder of `kind` is created with ("IPF.Note", "IPF.Appointment", ...).
    static CString TargetFolderClass(int32_t folderKind);
    // Leaves the copies waiting at `depth`: deleted from the target when `deleteCopies`, else left in
    // "Deleted Items" and counted as orphans.
    void DropEmbeddedItems(int depth, bool deleteCopies);
    // --- end of target
    int32_t m_bNameMapCopiesLeft = 0;
    std::array<uint64_t, 4> m_postScratch{};
    FolderPathList m_pFolderPaths;  // target folder names of a save, newest first
    FolderPathList m_pCreatedFiles; // temporary files of the post, write and export routines
    int32_t m_bEmbeddedMessageRead = 0;
    std::array<CString, 6> m_exportTexts;
    int32_t m_nExportPage = 0;
    int32_t m_nExportLine = 0;

    // --- file exports (src/output/MailExport.cpp, PdfMail.cpp)
    // The mails found inside the mail being exported wait here, by depth, as items held in memory
    // until the file of the item that holds them takes them (level d: inside the item at depth d - 1).
    struct HeldCopy {
        CRdoMessage message;
        CString name;
        const void* owner = nullptr; // the node being read when it was found
        int attachment = -1;         // its attachment's index in the attachment list of the item holding it
    };
    std::vector<std::vector<HeldCopy>> m_heldCopies;
    // The OLE objects the mails held or exported so far are written without (the step naming the
    // object, and why); the export of the mail read last takes them into its record.
    std::vector<std::pair<CString, CString>> m_lostObjects;
    // Set by the caller while it reads a mail that it exports (Save As, a save into files) or shows
    // (the preview writes the mails attached to it as files of their own), so that the mails inside it
    // are held; a save into files (7 to 13) holds them in any case.
    int32_t m_bHoldEmbeddedForExport = 0;
    // Set by a save into files while a part runs on a machine with processors to spare: the exporter
    // then hands each mail's file on to it (ExportQueue.h), and the save counts it as it comes back.
    output::ExportQueue* m_pExportQueue = nullptr;
    // The PDF text cursor of the mail being drawn.
    double m_dPdfX = 30;
    double m_dPdfY = 730;
    // The number of "*&" line marks in `text`, searched from its second character on.
    static int32_t CountPdfLineMarks(std::u16string_view text);
    // --- end of file exports

    // --- Outlook Express output (src/output/DbxFolders.cpp), one routine for both engines.
    // m_strOutputRoot: the save's output folder (with a trailing separator); m_strOutputFolder: the
    // folder of the reservation files. CreateDbxFolders makes the store folders of m_pFolderPaths
    // (topmost first) and leaves the deepest open in the session's m_pDbxFolder.
    CString m_strOutputRoot;
    CString m_strOutputFolder;
    void CreateDbxFolders();
    // --- end of Outlook Express output

    // The source mailbox read through m_nSourceFd.
    const ByteSource* Source() const { return m_source ? &*m_source : nullptr; }
    // Whether the last open refused the mailbox because it changed since its scan.
    bool SourceChanged() const { return m_bSourceChanged; }

protected:
    // Opens the mailbox read-only for one entry; false when it cannot be opened or is not the file the
    // session's scan of that path read (SourceChanged).
    bool OpenSource(const CString& path);
    void CloseSource();

    std::optional<ChunkedFileByteSource> m_source;
    bool m_bSourceChanged = false;
};

class ScanEngine : public EngineState {
public:
    using EngineState::EngineState;

    // Pushes a folder name at the head of `list` (a name over 250 bytes is cut to 245).
    static void PushFolderName(FolderPathList& list, std::string_view name);

    // Attachment archives of the compact saves (AttachmentArchive.cpp). Both zip the extracted
    // attachment `file` into a new archive beside it ("FILE.zip", else "FILE0.zip", "FILE1.zip"...)
    // and fill `archivePath` and `shownName` with BSTRs the writer adds the attachment with.
    // ZipAttachmentFile (attachments kept in a folder): the entry and the shown name are
    // `displayName`. ZipAttachmentFileNamed (attachments zipped inside the store): the entry is
    // the name with its first dot made a bracket ("report.pdf" -> "report(pdf)", no dot -> "name()"),
    // the shown name that plus ".zip"; the archive goes on m_pCreatedFiles, deleted with the item.
    // Archive names are tried up to a bound and never over an existing file or link. False when no
    // archive could be written: nothing is left behind, and the outputs hold `file` and `displayName`,
    // so the caller adds the plain file by value.
    static bool ZipAttachmentFile(const CString& file, const CString& displayName, VARIANT& archivePath,
                                  VARIANT& shownName);
    bool ZipAttachmentFileNamed(const CString& file, const CString& displayName, VARIANT& archivePath,
                                VARIANT& shownName);

    // Output files and folders of the file exports (OutputFiles.cpp, on src/output/files). UTF-8 paths.
    std::string m_strExportRoot; // the export's dated folder: nothing is written outside it
    std::string m_strExportDir;  // the current folder's directory, with a trailing "/"
    // Creates `inPath` (a ".msg" path) or, while that name is taken, "STEM%d.msg", under `root`; true
    // when created. `outPath` is the path created, or the last one tried.
    static bool MakeUniqueMsgFileName(std::string& outPath, const std::string& inPath, const std::string& root);
    // The same for the extension of the session's save format, under m_strExportRoot.
    bool MakeUniqueOutputFileName(std::string& outPath, const std::string& inPath);
    // The directories of m_pFolderPaths (outermost first; names trimmed) under m_strExportRoot, and
    // m_strExportDir set to the innermost; false when a level is not a directory of its own.
    bool CreateOutputDirectories();
    // The mbox files of m_pFolderPaths with their ".sbd" directories; the innermost file stays open in
    // the session's m_nMboxFile (-1 when it could not be opened). 1 when it is open, else 0.
    int32_t CreateMboxFolders();
    // The PDF page of a mail (PdfMail.cpp): the From, To, Cc, Subject and attachment lines (each
    // ending with its "*&", empty ones leave no line) and the body, drawn into the new PDF `path`;
    // false when no PDF was written. WritePdfTextBlock draws one block at the cursor and returns the
    // new y, starting pages as the block needs them.
    bool WritePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                      const CString& attachments, const CString& body, const std::string& path);
    // The same page as the bytes of its PDF file, made in memory; false when it cannot be drawn.
    bool MakePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                     const CString& attachments, const CString& body, std::vector<uint8_t>& bytes);
    double WritePdfTextBlock(std::u16string text, pdf::PdfDocument& document);
};

class AdvanceScanEngine : public EngineState {
public:
    using EngineState::EngineState;

    static void PushFolderName(FolderPathList& list, std::string_view name);

    // As ScanEngine::ZipAttachmentFileNamed.
    bool ZipAttachmentFileNamed(const CString& file, const CString& displayName, VARIANT& archivePath,
                                VARIANT& shownName);

    // As ScanEngine's output files and folders; folder names keep their blanks.
    std::string m_strExportRoot;
    std::string m_strExportDir;
    bool MakeUniqueOutputFileName(std::string& outPath, const std::string& inPath);
    bool CreateOutputDirectories();
    int32_t CreateMboxFolders();
    // As ScanEngine's PDF page; every page also carries the program's line and its logo (logo.jpg
    // beside the executable; without it no page is stamped).
    bool WritePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                      const CString& attachments, const CString& body, const std::string& path);
    bool MakePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                     const CString& attachments, const CString& body, std::vector<uint8_t>& bytes);
    double WritePdfTextBlock(std::u16string text, pdf::PdfDocument& document);
};

// The modes: which engine class, index and node record a variant uses.
struct NormalScan {
    using Base = ScanEngine;
    using Index = PstNodeIndex;
    using Node = NodeEntry;
};
struct AdvanceScan {
    using Base = AdvanceScanEngine;
    using Index = PstIndex;
    using Node = AdvanceNodeEntry;
};

template <class Format, class Mode>
class EngineVariant : public Mode::Base {
public:
    using FileFormat = Format;
    using Id = typename Format::Id;
    using Index = typename Mode::Index;
    using Node = typename Mode::Node;

    EngineVariant() = default;
    explicit EngineVariant(EngineOutputs* outputs) : Mode::Base(outputs) {}
    ~EngineVariant() { this->CloseSource(); }

    // Reads a block of the mailbox through the index of the current scan (see ndb::ReadBlock).
    uint32_t ReadBlock(const Index* index, Id ib, uint32_t cb, std::vector<uint8_t>& buffer, int32_t decode,
                       uint8_t expand, Id bid)
    {
        const ByteSource* source = this->Source();
        if (!index || !source)
            return 0;
        return ndb::ReadBlock<Format, Index>(*source, *index, ib, cb, buffer, decode, expand, bid);
    }

    // Appends a folder to the engine's folder list (its name cut at 245 bytes).
    void AddFolderEntry(FolderList& list, Id nid, Id nidParent, std::string_view name, int32_t kind)
    {
        m_pLastFolder = &list.Append(nid, nidParent, name, kind);
    }

    // Opens the mailbox for an entry and takes its size; false when it cannot be opened.
    bool OpenMailbox(const CString& path)
    {
        if (!this->OpenSource(path))
            return false;
        m_nSourceSize = static_cast<Id>(this->m_source->Size());
        return true;
    }

    // Releases an index of this variant's kind; the record is empty afterwards.
    static int FreeNodeIndex(Index* index);

    // --- LTP readers: subnode trees, HNIDs, heap-on-node, property and table contexts. Each forwards
    // to the reader in src/pst/ltp with this engine's source, the index and the load's skip flag.
    using Block = ltp::BlockOf<Index>;
    using Subnodes = BasicSubnodeList<Block>;
    Subnodes ReadSubnodeTree(const Index* index, const Block* block);
    Subnodes FindSubnodeSubtree(const Index* index, uint32_t nid, const Block* block);
    // Fills `span` with the subnode's data (whole rows per block with `rowSize` above 0); the byte count.
    uint32_t ReadSubnodeData(const Index* index, const Block* block, ValueSpan& span, int32_t rowSize);
    // 0 when `hnid` resolved into `span`, 1 when not.
    int32_t ResolveHnid(const Index* index, const Subnodes* subnodes, const HeapPageTable& pages, uint32_t hnid,
                        ValueSpan& span, int32_t rowSize);
    PropertyRowList ReadHeapOnNode(const Index* index, const Block* block, const Subnodes* subnodes);
    // In attachment mode (bAttachment 1) embedded messages go to m_onEmbeddedMessage, with
    // m_pEmbeddingTrail as the item's trail, and m_bEmbeddedMessageRead is set when one was handed on.
    PropertyRowList ReadPropertyContext(const Index* index, const Block* block, const Subnodes* subnodes,
                                        int32_t bAttachment);
    // The context of a read over `index` from this engine's source.
    ltp::LtpContext<Format, Index> LtpContextFor(const Index& index);
    // Connected by the message node reader (ReadEmbeddedMessage); empty: embedded messages are skipped.
    ltp::EmbeddedMessageHook<Block> m_onEmbeddedMessage;
    ltp::EmbeddingTrail* m_pEmbeddingTrail = nullptr;
    // While an embedded message is read: the index of the attachment that holds it in the attachment
    // list of the item one level up (-1: none is read).
    int m_nEmbeddingAttachment = -1;
    // --- end of LTP readers

    // --- property parser: fills a FoundItem from one property row (see src/pst/PropertyParser.h).
    using Parser = PropertyParser<Format, std::is_same_v<Mode, AdvanceScan> ? ScanKind::Advance : ScanKind::Normal>;
    // Mode 1 (message) for the item's own context, 0 (attachment) for an attachment table row or an
    // attachment's own context, which fill only the entry under the item's attachment cursor.
    int32_t ParseProperties(PropertyRow* row, FoundItem* item, int32_t mode)
    {
        return Parser::ParseProperties(row, item, mode, m_nLegacyCodePage);
    }
    // A text value (a recipient's, say) by its property type; `codePage` for PT_STRING8 values is the
    // message's (RowCodePage of its context) or m_nLegacyCodePage.
    void DecodeStringProperty(const PropertyValue& value, Text& field, uint32_t codePage) const
    {
        Parser::DecodeStringProperty(value.data, field, value.type, codePage);
    }
    static int32_t MatchClassPrefix(const Text& cls, std::string_view literal, size_t n)
    {
        return ::MatchClassPrefix(cls, literal, n);
    }
    // 8-bit member strings are read in `codePage` (the message's).
    static void ParseOneOffEntryList(std::span<const uint8_t> value, FoundItem& item, uint32_t codePage)
    {
        ::ParseOneOffEntryList(value, item.EnsureMemberList(), codePage);
    }
    // The legacy code page of the file's 8-bit texts when an item names none.
    uint32_t m_nLegacyCodePage = codepage::kDefaultLegacyCodePage;
    // --- end of property parser

    // --- named-property map: loads the file's map of named properties into the index (NameMap.h).
    // Normal scan: each call tries the next untried copy of node 0x61 and clears
    // m_bNameMapCopiesLeft when none is left; the load repeats it while the index's list is empty and
    // the flag is set. Advance Scan: ReadNamedPropertyMap reads node 0x61's property context and
    // needs at least 50 values; ReloadNamedPropertyMap, for a list still empty after it, reads the
    // node through the heap-on-node reader with no minimum. 1 when a list was hung on the index.
    int32_t ReadNamedPropertyMap(Index* index);
    int32_t ReloadNamedPropertyMap(Index* index)
        requires std::is_same_v<Mode, AdvanceScan>;
    // --- end of named-property map

    // --- message node reader: one node becomes a FoundItem (see src/pst/MessageReader.h).
    // The caller sets m_pNodeBeingRead to `node` and the four recipient flags to 0; a flag becomes 1
    // when the recipient table supplied a complete recipient of its type. Returns a new item that the
    // caller releases with m_helper.FreeFoundItem (Advance Scan: AdvanceFreeFoundItem), or null.
    // While the node's attachments are read, m_onEmbeddedMessage is connected to ReadEmbeddedMessage
    // over `index`, so every embedded message reaches SaveEmbeddedItem before this returns.
    FoundItem* ReadMessageNode(const Index* index, const Node* node);
    // Reads the embedded message whose property context is `block` (its own subnode list is
    // `subnodes`) in m_pEmbeddingTrail's trail, and hands its item to SaveEmbeddedItem.
    void ReadEmbeddedMessage(Subnodes&& subnodes, const Block* block, const Index* index);
    // Takes an embedded item and frees it in every case. While a save into a store runs (formats 6,
    // 14, 15 and, for the normal scan, 16) with the target's "Deleted Items" open, and the folder of
    // the item being saved is checked, the writer of its kind first writes it there in mode 1; a
    // kind no writer takes yet is counted as skipped.
    void SaveEmbeddedItem(FoundItem* item);
    // Sees each embedded item before SaveEmbeddedItem frees it, with its depth (1: a message attached
    // to the node read); for tools and tests. Empty: nothing is told.
    std::function<void(const FoundItem& item, int depth)> m_onEmbeddedItem;
    // Reads attachment lists without the attachments' bytes whatever the session says (for tools
    // that list attachments without their data).
    bool m_bSkipAttachmentBytes = false;
    // --- end of message node reader

    // --- load entry: walks the scanned index once and publishes its folders and items to the
    // notify window (see LoadEntry.h). The post routines publish one item of their kind; each keeps
    // the item, which the caller frees (their bodies live in the *Post.cpp files).
    void ScanFile(HWND hNotifyWnd, Index* index);
    void CloseMailbox() { this->CloseSource(); }
    void PostMailItem(FoundItem* item);
    void PostAppointmentItem(FoundItem* item);
    void PostContactItem(FoundItem* item);
    void PostDistListItem(FoundItem* item);
    void PostJournalItem(FoundItem* item);
    void PostNoteItem(FoundItem* item);
    void PostTaskItem(FoundItem* item);
    // --- end of load entry

    // --- item writers: one item written into the target store (src/output); mode 0 into
    // `targetFolder`, mode 1 (an embedded item) into the target's "Deleted Items", where it waits for
    // its parent. The caller keeps and frees the item; the results go to m_writeResults.
    void WriteMailItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteAppointmentItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteContactItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteDistListItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteJournalItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteTaskItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    void WriteNoteItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    // The writer of the item's kind through the engine's outputs; an item of no known kind (or any item
    // of an engine without outputs) is counted as skipped.
    void WriteItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode);
    // --- end of item writers

    // --- single-item entries: one node read again for its preview or its export (SingleItem.cpp).
    // Each opens its own descriptor of the mailbox, reads the node through m_pIndex (set by the
    // caller), hands the item on and frees it. True when the request did what it was asked: the
    // item was of a kind it shows and was posted, or the mail was exported.
    bool ReadSelectedMail(const Node* node);
    bool ReadSelectedItem(const Node* node);
    // The save of the recovered items with the session's request (the outputs' save walk); reports to
    // `hNotifyWnd` and fills the session's m_saveReport. False when the save could not run (an engine
    // without outputs says so in m_saveReport.strError).
    bool SaveRecoveredItems(HWND hNotifyWnd, Index* index);
    // Exports one mail as a file in the session's m_nSaveFormat (the outputs' MailExport.cpp):
    // 1 and 7 MSG, 2 and 8 EML, 3 and 9 RTF, 4 and 10 HTML, 5 and 11 PDF into m_strExportDir under a
    // new unique name; 12 a message of the session's open DBX store folder; 13 appended to the open
    // mbox file (m_nMboxFile). Per item from a save walk: set m_strExportRoot (nothing is written
    // outside it), prepare the folder (CreateOutputDirectories, CreateMboxFolders or CreateDbxFolders),
    // set m_bHoldEmbeddedForExport, read the item, call this, free the item. Formats 7 to 13 send
    // WM_SAVE_ITEM_PROGRESS and count the mail in m_writeResults (written or failed, with the step).
    // The stop flag is read before each attachment and before the output: a stopped or failed export
    // leaves no file. True when the mail's file (or message) was written.
    bool ExportMailItem(FoundItem* item);
    // A mail found inside the mail being exported, at `depth`, held in m_heldCopies for its parent.
    void HoldEmbeddedItem(FoundItem* item, int depth);
    // The preview's file of a mail attached to the mail being read: the mail held for the attachment
    // at `attachment` in its attachment list, taken out of m_heldCopies and written as an EML file
    // (with the mails attached to it in turn). `name` is its subject ("Unknown" without one). None
    // when no mail was held for that attachment or its file could not be made.
    struct AttachedMailFile {
        CString name;
        std::vector<uint8_t> bytes;
    };
    std::optional<AttachedMailFile> TakeAttachedMailFile(int attachment);
    // The exporters' output folder among m_exportTexts.
    static constexpr size_t kExportFolderText = 0;
    // --- end of single-item entries

    Id m_nSourceSize = 0;
    PstReadHelper m_helper;
    Index* m_pIndex = nullptr;
    Node* m_pWalkNode = nullptr;
    Node* m_pFirstNode = nullptr;
    Node* m_pNodeBeingRead = nullptr;
    Node* m_pNameMapCursor = nullptr;
    Id m_nCurrentFolderNid = 0;
    struct AddFolderParam {
        Id nidParent = 0; // 0 when the folder hangs at the tree root or under "Lost&Found"
        HTREEITEM hParent = nullptr;
    } m_addFolderParam;
    FolderList m_pFolderList;
    FolderEntry* m_pLastFolder = nullptr;
    int32_t m_nSaveValue = 0;
    std::vector<CString> m_arrEmptyFolders;
    int64_t m_nSplitValue = 0;
    int32_t m_nEmptyFolderValue = 0;
};

class ScanEngineUnicode : public EngineVariant<UnicodeFormat, NormalScan> {
public:
    using EngineVariant::EngineVariant;
};
class ScanEngineAnsi : public EngineVariant<AnsiFormat, NormalScan> {
public:
    using EngineVariant::EngineVariant;
};
class AdvanceScanEngineUnicode : public EngineVariant<UnicodeFormat, AdvanceScan> {
public:
    using EngineVariant::EngineVariant;
};
class AdvanceScanEngineAnsi : public EngineVariant<AnsiFormat, AdvanceScan> {
public:
    using EngineVariant::EngineVariant;
};
