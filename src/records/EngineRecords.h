#pragma once
// Records that an engine object carries and sends with its window messages; the frame's handlers
// read them while the send that carried them runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "CString.h"
#include "MailListEntry.h"

// The index nodes an item was read from; the reader's index (ndb/Index.h) defines them, the records
// only point at them.
struct BlockRef;
struct BlockListEntry;
template <class Block>
struct BasicNodeEntry;
using NodeEntry = BasicNodeEntry<BlockRef>;
using AdvanceNodeEntry = BasicNodeEntry<BlockListEntry>;

// The node an item was read from, in whichever index the engine reads.
struct ItemNodeRef {
    const NodeEntry* pNode = nullptr;               // normal scan
    const AdvanceNodeEntry* pAdvanceNode = nullptr; // Advance Scan
};

// The leading fields of every engine object, sent (as the engine itself) with WM_POST_MAIL_ITEM.
// An empty text stands for none.
struct PostedMailHeader {
    int64_t nKind = 0; // ItemKind in a 64-bit slot
    CString strFrom;
    CString strTo;
    CString strSubject;
    CString strDate;
    uint64_t ftTime = 0;
    ItemNodeRef node;
    char16_t chImportance = u'1'; // '2' high importance, '1' otherwise
    char16_t chRead = u'0';       // '1' read, '0' unread
    int32_t nAttachments = 0;
};

// A date-time value of the previews: an OLE DATE and its status.
struct DateTimeValue {
    double dt = 0;
    int32_t status = 0;
};

// lParam of WM_PREVIEW_APPOINTMENT.
struct AppointmentPreviewRecord {
    CString strSubject;
    CString strLocation;
    CString strBodyHtml;
    CString strBodyRtf;
    CString strExtra;
    DateTimeValue start;
    DateTimeValue end;
    std::string rtfBytes; // the RTF document's own bytes (set with strBodyRtf)
    std::vector<CString> arrAttachmentPaths; // files written to the temporary folder
    std::vector<CString> arrAttachmentNames;
    std::vector<AttachmentContentRef> arrAttachmentRefs; // same order as the paths
};

// lParam of WM_PREVIEW_TASK_JOURNAL with wParam 12. The four values are set by the task post routine.
struct TaskPreviewRecord {
    CString strSubject;
    CString strOwner;
    CString strBodyHtml;
    CString strBodyRtf;
    CString strExtra;
    uint64_t ftDue;
    uint64_t ftStart;
    int32_t nStatus;
    double dPercentComplete;
    std::string rtfBytes; // the RTF document's own bytes (set with strBodyRtf)
    std::vector<CString> arrAttachmentPaths;
    std::vector<CString> arrAttachmentNames;
    std::vector<AttachmentContentRef> arrAttachmentRefs;
};

// lParam of WM_PREVIEW_TASK_JOURNAL with wParam 10.
struct JournalPreviewRecord {
    CString strSubject;
    CString strLine2;
    CString strLine3;
    CString strBodyRtf;
    CString strExtra1;
    CString strExtra2;
    uint64_t ftStart = 0;
    uint64_t nDuration = 0;
    std::string rtfBytes;  // the RTF document's own bytes (set with strBodyRtf)
    std::string htmlBytes; // an HTML body's bytes; the journal post routines leave it empty
    std::vector<CString> arrAttachmentPaths;
    std::vector<CString> arrAttachmentNames;
    std::vector<AttachmentContentRef> arrAttachmentRefs;
};

// The occurrence a changed occurrence of a series stands for, as its attachment in the series tells
// it (FILETIMEs; 0: not known).
struct ExceptionOccurrence {
    uint64_t ftStart = 0;    // its start
    uint64_t ftEnd = 0;      // its end
    uint64_t ftReplaced = 0; // the start of the occurrence it replaces
};

// An item found inside an attachment, written ahead of its parent into the target's "Deleted Items",
// where it waits for the parent's writer to attach it and delete the copy.
struct EmbeddedItemSlot {
    CString m_strEntryId;   // the copy's entry id in the target store
    int32_t m_nKind = 0;    // ItemKind of the copy
    CString m_strName;      // the name it is attached under (its subject), filled when attached
    int32_t m_bPending = 0; // 1 while the copy waits for its parent
    std::optional<ExceptionOccurrence> m_exception; // set for a changed occurrence of a series
};

// The copies waiting for their parents, by depth of embedding: level d holds the items found
// directly inside the item at depth d - 1 (level 1: inside the item the save reads). Every item is
// written after the items inside it, so the writer of an item at depth d takes level d + 1 whole:
// exactly its own children, in the order they were found.
class EmbeddedItemList {
public:
    void Add(int depth, EmbeddedItemSlot slot)
    {
        if (depth < 1)
            return;
        if (m_levels.size() <= static_cast<size_t>(depth))
            m_levels.resize(static_cast<size_t>(depth) + 1);
        slot.m_bPending = 1;
        m_levels[static_cast<size_t>(depth)].push_back(std::move(slot));
    }
    // The copies waiting at `depth`, in the order they were written; the level is empty afterwards.
    std::vector<EmbeddedItemSlot> Take(int depth)
    {
        if (depth < 1 || m_levels.size() <= static_cast<size_t>(depth))
            return {};
        return std::exchange(m_levels[static_cast<size_t>(depth)], {});
    }
    // The copies waiting at `depth`, left where they are.
    std::span<const EmbeddedItemSlot> Peek(int depth) const
    {
        if (depth < 1 || m_levels.size() <= static_cast<size_t>(depth))
            return {};
        return m_levels[static_cast<size_t>(depth)];
    }
    bool Empty() const
    {
        for (const auto& level : m_levels)
            if (!level.empty())
                return false;
        return true;
    }
    void Clear() { m_levels.clear(); }

private:
    std::vector<std::vector<EmbeddedItemSlot>> m_levels;
};

// One item a save could not write: its subject, its target folder path and the step that failed.
struct WriteFailure {
    CString strSubject;
    CString strFolder;
    CString strStep;
    CString strReason = {}; // why the step failed (the library's or the system's text); may be empty
};

// What the writers of one save did. A written item was saved in the target; a failed one was not
// (or lost its embedded copies); a filtered one was left out by the save's date or address filter;
// a skipped one is of a kind no writer takes yet. Orphans are embedded copies left in the target's
// "Deleted Items" because the item that held them could not be written.
struct WriteResults {
    int32_t nWritten = 0;
    int32_t nFailed = 0;
    int32_t nFiltered = 0;
    int32_t nSkipped = 0;
    int32_t nOrphaned = 0;
    std::vector<WriteFailure> failures;
};
