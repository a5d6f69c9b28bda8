#pragma once
// ItemRef: one found or selected mail, as the Find Message results and the Save As commands name it.
// The mail grid's Save As makes one for the length of its command; a search chains its hits.
#include <cstdint>
#include <vector>

#include "CString.h"
#include "EngineRecords.h"

struct ItemRef {
    int32_t nKind = 0;
    CString strFrom;
    CString strTo;
    CString strSubject;
    CString strFolderName;
    CString strBody;
    int32_t nAttachments = 0;
    uint64_t ftDate = 0; // FILETIME, UTC
    ItemNodeRef node;    // the mail's node in the loaded scan index, to read it again
    ItemRef* pNext = nullptr;
};
