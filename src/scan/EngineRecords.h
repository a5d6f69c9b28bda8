#pragma once
// Records that an engine object carries and sends with its window messages; the frame's handlers
// read them while the send that carried them runs.
#include <array>
#include <cstdint>
#include <vector>

#include "CString.h"
#include "MailListEntry.h"
#include "ndb/Index.h"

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

// An automation object of the target store: a dispatch pointer and its auto-release flag.
struct AutomationObject {
    void* pDispatch = nullptr;
    bool bAutoRelease = false;
};

// The write side's slot for an item found inside an attachment (written ahead of its parent).
struct EmbeddedItemSlot {
    CString strSubject;
    CString strEntryId;
    int32_t nKind = 0;
    int32_t bPending = 0; // the parent's writer must attach the item
};
