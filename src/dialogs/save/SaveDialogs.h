#pragma once
// What the save dialogs share: the output paths they settle, the texts of the saved-PST notice, the
// start of a "last N months" range, and the runner that shows them through the frame's dialog seam
// by their class names (SaveDialogHost::kSave...Dialog).
#include <cstdint>
#include <ctime>

#include "CString.h"
#include "SaveFormat.h"

struct FrameDialogRecords;
struct SaveRequest;

// The folder part of an output PST path, up to and including its last separator ("/" or "\"); empty
// when the path has none or its only one is its first character.
CString DestinationFolderText(const CString& destPstPath);

// The output paths for a destination folder as the user chose it: the destination folder is the text
// as it stands, the output PST is the text, a "/" unless it already ends with a separator, the source
// name `sourceName`, a blank, the "Recovered" suffix and ".pst"; with `keepBase` also m_strDestPstBase.
// An empty text changes nothing.
void ApplyDestination(SaveRequest& request, const CString& sourceName, const CString& folderText, bool keepBase);

// "File saved at : ..." with the path and its size text ("1.50 GB", "1023.99 KB", "1000 Bytes").
CString SavedPstText(const CString& path, int64_t size);
// The size of a file in bytes; -1 when it cannot be opened.
int64_t FileSizeOf(const CString& path);

// Local midnight of the day `n` months before the local date (year, month 1-12, day); a day that the
// month lacks rolls over into the next month (31 March less one month is 2 March in a leap year).
std::time_t MonthsBackStart(int n, int year, int month, int day);
// The same from today's local date.
std::time_t MonthsBackStart(int n);

// The save dialogs by class name; 0 for a name that is not one of them.
intptr_t RunSaveDialog(const FrameDialogRecords& records, const char* name);
// Adds RunSaveDialog to the frame dialogs (once; later calls do nothing).
void InstallSaveDialogs();
