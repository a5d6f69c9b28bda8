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
};
