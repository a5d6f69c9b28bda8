/*
 * Finds a text by its number with a binary search over one constant array. FindString is the way
 * in; the array and its entry type stay private to this source. The search relies on ascending
 * ids, so a new text has to go in at its sorted place. Many texts hold printf-style placeholders
 * such as %s, %d or %.2f, and a caller that formats one must pass arguments of matching number and
 * type. Nothing here changes at run time, so calls need no order and no locking.
 */
#include "StringTable.h"

#include <algorithm>
#include <iterator>

namespace res {
namespace {

// A plain pair of number and literal, so the whole array can be built at compile time and needs no
// set-up before the first lookup.
struct Entry {
    // The search key. Numbers may have gaps but should not repeat: the search stops at the first
    // of two equal ids and the second would not be found.
    uint32_t id;
    // Points at a string literal, zero-terminated and alive as long as the program; nobody frees
    // it.
    const char16_t* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {111, u"Do you want to stop the current process?"},
    {113, u"No record found."},
    {114, u"Error in opening file."},
    {115, u"Enter Office 365 Email ID"},
    {118, u"Recovering Mails of Folder: %s"},
    {120, u"Enter Office 365 Password"},
    {121, u"Modify Visual Style"},
    {123, u"Choose one of the following themes:\r\nOffice 2016 Colorful, Office 2016 White"},
    {127, u"Outlook is not properly installed."},
    {128, u"Not a valid Outlook mailbox."},
    {129, u"Error Accessing Outlook."},
    {130, u"Please check quorvanprofile.dll is registered."},
    {131, u"Please check TaldrinDll.dll is registered."},
    {135, u"Do you want to stop the current process?\n\nThis process cannot be resumed from current state and has to be restarted."},
    {147, u"Click here to see details."},
    {148, u"Can't continue!\nLogin to Office 365 failed."},
    {152, u"Cannot Commit Stream."},
    {156, u"Recovering Deleted Items"},
    {158, u"Collecting Mailbox Objects..."},
    {163, u"Recovering mails of folder: Lost&&Found"},
    {167, u"Distribution List Name :"},
    {197, u"Please select a folder to save."},
    {223, u"Status :"},
    {238, u"Total %d messages found."},
    {243, u"File is corrupt."},
    {247, u"MS Oulook is already open. Please close MS Outlook to run this application."},
    {252, u"Mail Ids"},
    {254, u"'Advance Scan' uses a different scanning procedure and works in approximately 5% of cases. \n\nDo you want to scan selected PST file using 'Advance Scan'?"},
    {261, u"Saving Mails of Folder: %s"},
    {263, u"Subject: %s"},
    {264, u"Yes"},
    {266, u"Subject:"},
    {268, u"Entry Type:"},
    {269, u"Stop"},
    {271, u"Company:"},
    {272, u"No"},
    {274, u"Start Time:"},
    {277, u"Duration:"},
    {278, u"Wait while stopping process..."},
    {286, u"  Name : %s\r\n"},
    {289, u"  Email Address : %s\r\n"},
    {290, u"Application already working on the saved scan information."},
    {291, u"  Method : %s\r\n"},
    {292, u"Source file location"},
    {294, u"%s GB"},
    {296, u"%s MB"},
    {298, u"%s KB"},
    {300, u"%d Bytes"},
    {303, u"Source file size"},
    {304, u"Invalid scan information file."},
    {305, u"Save scan info before exiting?"},
    {316, u"Scan start time"},
    {323, u"You need to first stop currently running process before exiting application. \n\n Do you want to stop the current process?"},
    {329, u"Another instance of this application is already running."},
    {331, u"Scan end time"},
    {338, u"%s\\recovered {%d_%d_%d_%d_%d_%d}\\"},
    {345, u"Saving mails of folder: Lost&&Found"},
    {359, u"Folder"},
    {364, u"Message (Mail item)"},
    {372, u"Message (Appointment item)"},
    {377, u"Message (Contact item)"},
    {382, u"%.2f GB"},
    {383, u"Message (Journal item)"},
    {386, u"%.2f MB"},
    {391, u"%.2f KB"},
    {392, u"Message (Notes item)"},
    {400, u"Message (Task item)"},
    {405, u"Message (Distlist item)"},
    {412, u"Do you want to exit?"},
    {429, u"Recovered"},
    {445, u"Scan aborted by user"},
    {460, u"%.2f bytes"},
    {488, u"%d hour"},
    {491, u"%d minutes"},
    {493, u"%d hours"},
    {495, u"%d day"},
    {496, u"%d days"},
    {499, u"%d week"},
    {512, u"Quorvan Taldrin Brevanto Log Report."},
    {513, u"Process Completed"},
    {521, u"Inbox"},
    {522, u"Calendar"},
    {523, u"Contacts"},
    {524, u"Tasks"},
    {525, u"Notes"},
    {526, u"Journal"},
    {529, u"File saved at : \n\n%s \n\n Recovered file size : %s "},
    {535, u"%d weeks"},
    {539, u"Select Destination:"},
};

} // namespace

// The pointer stays valid for the whole run. Callers must be ready for nullptr, as the numbers
// have gaps.
const char16_t* FindString(uint32_t id)
{
    // Gives the first entry whose id is not below `id`, which is not yet a match: asking for 112
    // lands on 113.
    const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                      [](const Entry& e, uint32_t key) { return e.id < key; });
    // The end test comes first because an id above 539 gives the end, which must not be read. The
    // equality test then turns a gap such as 112 into nullptr.
    return (it != std::end(kStrings) && it->id == id) ? it->text : nullptr;
}

} // namespace res
