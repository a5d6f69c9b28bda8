#pragma once
// The program's string table: every user-visible text by number, exactly as the program shows it.
#include <cstdint>

namespace res {

// Returns the text of string `id`, or nullptr when the table has no such string.
const char16_t* FindString(uint32_t id);

} // namespace res

// Numbers of the strings that code refers to by name.
enum : uint32_t {
    IDS_STOP_PROCESS_QUESTION = 111,
    IDS_NO_RECORD_FOUND = 113,
    IDS_ERROR_OPENING_FILE = 114,
    IDS_RECOVERING_FOLDER = 118,
    IDS_NOT_VALID_MAILBOX = 128,
    IDS_RECOVERING_DELETED_ITEMS = 156,
    IDS_RECOVERING_LOST_FOUND = 163,
    IDS_FILE_CORRUPT = 243,
    IDS_ADVANCE_SCAN_QUESTION = 254,
    IDS_SCAN_ALREADY_SAVED = 290,
    IDS_INVALID_SCAN_FILE = 304,
    IDS_RECOVERED = 429,
    IDS_SCAN_ABORTED = 445,
    IDS_LOG_LOCATION = 292,
    IDS_LOG_SIZE = 303,
    IDS_LOG_START = 316,
    IDS_LOG_END = 331,
    IDS_LOG_FOLDER = 359,
    IDS_KIND_MAIL = 364,
    IDS_KIND_APPOINTMENT = 372,
    IDS_KIND_CONTACT = 377,
    IDS_KIND_JOURNAL = 383,
    IDS_KIND_NOTE = 392,
    IDS_KIND_TASK = 400,
    IDS_KIND_DISTLIST = 405,
    IDS_LOG_TITLE = 512,
    IDS_LOG_COMPLETED = 513,
    IDS_FOLDER_INBOX = 521,
    IDS_MODULE_CALENDAR = 522,
    IDS_MODULE_CONTACTS = 523,
    IDS_MODULE_TASKS = 524,
    IDS_MODULE_NOTES = 525,
    IDS_MODULE_JOURNAL = 526,
};
