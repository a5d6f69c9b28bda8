// Save Scan: the main frame's copy of the working scan file into the chosen folder, its entry in the
// saved-scan index and the copy's trailer.
#include <QString>
#include <ctime>

#include "MainFrm.h"
#include "SavedScans.h"
#include "ScanInfoFile.h"

namespace {

constexpr char16_t kSavedText[] = u"Scan information saved successfully.";
constexpr char16_t kFailedText[] = u"Failed to save scan information.\n Error Code :";

} // namespace

void CMainFrame::SaveScanInformation()
{
    const CString indexPath = savedscans::IndexPath();
    const CString timeText = savedscans::MakeScanTimeText(std::time(nullptr));
    SaveScanInfoXml scan;
    scan.strDestFile = savedscans::SavedFileName(timeText);
    scan.strDestPath = m_strScanSaveFolder + scan.strDestFile;
    scan.strPstName = m_strSourceName;
    scan.strPstPath = m_strSourcePath;
    scan.strScanTime = timeText;

    const auto fail = [this](uint32_t code) {
        const QString text = QString::fromUtf16(kFailedText) + u' ' + QString::number(code, 16).toUpper();
        ShowMessage(CString(text), MB_KIND_WARNING, 1, 0, 0);
    };
    // The copy replaces a file of its name; the move into the time-stamped name never does (two saves
    // within one second: the second fails and its intermediate copy stays).
    if (const uint32_t err = savedscans::CopyFileReplacing(m_strScanFilePath, m_strScanCopyPath))
        return fail(err);
    if (const uint32_t err = savedscans::MoveFileNoReplace(m_strScanCopyPath, scan.strDestPath))
        return fail(err);
    if (const uint32_t err = savedscans::AppendIndexEntry(indexPath, savedscans::BuildIndexEntry(scan)))
        return fail(err);

    // The trailer; a saved file that cannot be reopened for it ends Save Scan without a message.
    const ScanInfoTrailer trailer{scan.strDestPath, scan.strDestFile, scan.strPstPath, scan.strPstName,
                                  scan.strScanTime};
    if (!scaninfo::AppendTrailer(scan.strDestPath, trailer))
        return;
    ShowMessage(CString(kSavedText), MB_KIND_INFORMATION, 1, 0, 0);
}
