#pragma once
// The frame's modal dialogs as their runners (RunFrameDialog, RunSaveDialog) see them: the names they
// run under through the frame's dialog seam, and what they read, fill and ask, as the frame hands it
// out (CMainFrame::Dialogs). A test or a tool runs a dialog with these and no frame of its own.
#include <cstdint>
#include <functional>

#include <QString>

#include "CString.h"
#include "ItemRef.h"
#include "ItemSearcher.h"
#include "MailboxSelection.h"

class CLogReportDlg;
class MailListLoading;
class SaveDialogHost;
class ScanSession;

// The frame's dialogs by the class names they run under (the save's own are SaveDialogHost's).
struct FrameDialogNames {
    static constexpr const char* kLoadingDialog = "CShowProgressDlg"; // the rows of a mail folder
    static constexpr const char* kSelectMailboxDialog = "CTraversePstFile";
    static constexpr const char* kLoadScanDialog = "CLoadScanInformationDlg";
    static constexpr const char* kSaveScanDialog = "CSaveScanInfoDlg";
    static constexpr const char* kFindMessageDialog = "CSearchOptionDlg";
    static constexpr const char* kPreviewMessageDialog = "CPreviewMessageDlg"; // shows m_pPreviewItem
    static constexpr const char* kChangeDestPathDialog = "CChangeDestPathDlg";
    static constexpr const char* kSaveMsgEmlDialog = "CSaveMsgEmlDlg"; // exports m_pSaveAsItem
    static constexpr const char* kLogReportDialog = "CLogReportDlg";
    static constexpr const char* kUpdateWizardDialog = "CUpdatePropertySheet";
};

// What the frame's dialogs read, fill and ask: the session, the save dialogs' host (the message box,
// the save's other dialogs, the mailbox's name), the loading box's host, the log, the records of Find
// Message and of the mailbox selection, and the frame's slots that single dialogs read or fill.
struct FrameDialogRecords {
    ScanSession& session;
    SaveDialogHost& host;
    MailListLoading& loading;
    CLogReportDlg& log;
    FindMessageRecords findMessage;
    MailboxSelectionRecords selection;
    const int32_t& loadingItemCount;  // the rows the loading dialog counts
    CString& scanSaveFolder;          // Save Scan Info's folder, with a trailing separator
    CString& scanCopyPath;            // that folder followed by the working scan file's name
    void*& updateSheet;               // the open update wizard
    const std::function<bool(const QString& path)>& openDocument;
    const ItemRef* const& saveAsItem; // the mail the export dialog saves
    int32_t& oversizeContinue;        // the oversize warning's answer
};
