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
#include "ndb/BlockReader.h"
#include "ndb/Index.h"

class CMainFrame;
struct FoundItem;

// The members that both engine classes hold, in the same order.
class EngineState : public PostedMailHeader {
public:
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
    CMainFrame* m_pMainFrame = nullptr;
    HTREEITEM m_hTreeRoot = nullptr;
    int m_nSourceFd = -1;
    std::string m_szOutputRoot; // UTF-8 folder path with a trailing separator, at most 250 bytes
    FoundItem* m_pItem = nullptr;
    std::array<AutomationObject, 8> m_automation; // connection, store, folders and items of the target
    EmbeddedItemSlot m_embeddedSlot;
    int32_t m_bNameMapCopiesLeft = 0;
    std::array<uint64_t, 4> m_postScratch{};
    FolderPathList m_pFolderPaths;  // target folder names of a save, newest first
    FolderPathList m_pCreatedFiles; // temporary files of the post, write and export routines
    int32_t m_bEmbeddedMessageRead = 0;
    std::array<CString, 6> m_exportTexts;
    int32_t m_nExportPage = 0;
    int32_t m_nExportLine = 0;

    // The source mailbox read through m_nSourceFd.
    const ByteSource* Source() const { return m_source ? &*m_source : nullptr; }

protected:
    // Opens the mailbox read-only for one entry; false when it cannot be opened.
    bool OpenSource(const CString& path);
    void CloseSource();

    std::optional<FileByteSource> m_source;
};

class ScanEngine : public EngineState {
public:
    // Pushes a folder name at the head of `list` (a name over 250 bytes is cut to 245).
    static void PushFolderName(FolderPathList& list, std::string_view name);
};

class AdvanceScanEngine : public EngineState {
public:
    static void PushFolderName(FolderPathList& list, std::string_view name);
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

class ScanEngineUnicode : public EngineVariant<UnicodeFormat, NormalScan> {};
class ScanEngineAnsi : public EngineVariant<AnsiFormat, NormalScan> {};
class AdvanceScanEngineUnicode : public EngineVariant<UnicodeFormat, AdvanceScan> {};
class AdvanceScanEngineAnsi : public EngineVariant<AnsiFormat, AdvanceScan> {};
