#pragma once
// The staging records through which a post routine hands a non-mail item to the window it reports
// to: written before the routine sends WM_POST_OTHER_ITEM, read while that send runs. The item
// records of the calendar, contacts and task/journal folders share their shapes.
#include <array>
#include <cstdint>

#include "CString.h"
#include "EngineRecords.h"

// One appointment of a calendar folder, and the appointment staging record.
struct RecoveredCalendarItem {
    CString strSubject;
    CString strLocation;
    DateTimeValue start;
    DateTimeValue end;
    int32_t nMark = 0; // non-zero: shown with the marked planner image
    ItemNodeRef node;
};

// One contact or distribution list of a contacts folder, and the contact staging record.
struct ContactsDetailsData {
    static constexpr size_t kDetailLines = 7;

    int64_t nLayout = 0; // 0 contact, 1 distribution list
    CString strDisplayName;
    CString strSummary;
    std::array<CString, kDetailLines> arrDetails;

    // Puts `line` into the first empty detail slot; a line that finds all slots filled is dropped.
    bool AddDetailLine(const CString& line)
    {
        for (CString& slot : arrDetails) {
            if (slot.IsEmpty()) {
                slot = line;
                return true;
            }
        }
        return false;
    }
};

// One task or journal entry of a task or journal folder, and the task/journal staging record.
struct TasksJournalItems {
    CString strSubject;
    uint64_t ftDate = 0; // a task's due date, a journal entry's start (FILETIME)
    int32_t bHasAttachments = 0;
    ItemNodeRef node;
};

// What a post routine stages for the item it is about to post.
struct ItemStaging {
    CString m_strStageNoteBody;
    CString m_strStageTitle;
    int32_t m_nStageNoteColor = 0;
    ContactsDetailsData m_stageContact;
    TasksJournalItems m_stageTaskJournal;
    RecoveredCalendarItem m_stageAppointment;
    uint64_t m_ftStageAppointmentDate = 0;
};
