#pragma once
// Saved scans: the saved-scan index "SaveInfoXml" in the program folder (UTF-16LE without a byte-order
// mark, one top-level DestPath element per saved scan, each followed by CR LF, no root element), the
// file steps of Save Scan, and the listing rules of the Load Scan dialog.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "CString.h"

// One saved scan, from an index entry or from an added file's trailer.
struct SaveScanInfoXml {
    CString strDestFile; // file name of the scan-information file; the text of its row
    CString strDestPath; // full path of the scan-information file
    CString strPstName;  // file name of the scanned mailbox
    CString strPstPath;  // full path of the scanned mailbox
    CString strScanTime; // time text of the saved scan

    bool operator==(const SaveScanInfoXml&) const = default;
};

namespace savedscans {

// The most rows the Load Scan list shows.
constexpr size_t kRecentScans = 5;
// The largest index file that is read (a longer one is not an index this program wrote).
constexpr int64_t kMaxIndexBytes = int64_t{64} << 20;

// The program folder that holds the index: the per-user data folder, with a trailing separator.
CString ProgramFolder();
// Puts the program folder elsewhere (tests); an empty folder restores the per-user data folder.
void SetProgramFolder(const CString& folder);
// The program folder followed by "SaveInfoXml".
CString IndexPath();

// The time text of a save: the local time in the "%#c" form, every ':' replaced by '_'.
CString MakeScanTimeText(std::time_t now);
// "QuorvanScanInfo_%s.DAT" with the time text.
CString SavedFileName(const CString& timeText);

// One index entry: the DestPath element with its four attributes in the order DestFile, PSTName,
// PSTPath, ScanTime, followed by CR LF.
std::u16string BuildIndexEntry(const SaveScanInfoXml& scan);

// The system error code of a failed call, as the program reports it (ERROR_ALREADY_EXISTS for an
// existing file, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...); other errors keep their number.
uint32_t SystemErrorCode(int err);

// The file steps of Save Scan. Each returns 0 on success, else the system error code of the failure.
// Copies `from` to `to`, replacing a file of that name (written under a temporary name and renamed).
uint32_t CopyFileReplacing(const CString& from, const CString& to);
// Moves `from` to `to`; a file that already has the name `to` makes the move fail and stays as it was.
uint32_t MoveFileNoReplace(const CString& from, const CString& to);
// Appends the entry's characters (two bytes each, little-endian) to the index, creating it when absent.
// A write that fails leaves the index as it was.
uint32_t AppendIndexEntry(const CString& indexPath, std::u16string_view entry);

// True when the file opens for reading.
bool FileOpens(const CString& path);

// The entries of the index whose scan-information file opens, in index order (oldest first). A missing
// or unreadable index gives none; an entry without a path or whose file does not open is left out.
std::vector<SaveScanInfoXml> ReadScanIndex(const CString& indexPath);
// Same, over the index's text.
std::vector<SaveScanInfoXml> ParseScanIndex(std::u16string_view text);

// The indexes of the entries that get a row: the last five entries examined newest first, those
// whose file still opens.
std::vector<size_t> RecentScans(const std::vector<SaveScanInfoXml>& entries);

} // namespace savedscans
