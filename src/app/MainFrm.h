#pragma once
// CMainFrame: the main window and the session controller. Its fields are the state of the session
// that the workers and dialogs read and write directly. This part holds no window: it is usable
// headless, and the window parts attach to it when the user interface is built.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "CString.h"
#include "ReaderSession.h"
#include "Wnd.h"
#include "ndb/Index.h"

class CWinThread;

class CMainFrame : public CWnd, public ReaderSession {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Asks or informs through the program's own message box; the answer is left in m_nMsgBoxResult.
    // Until the dialog exists, the box is a seam: m_pfnMessageBox answers it (tests record the calls),
    // and without one the box answers OK.
    void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) override;
    std::function<int32_t(const CString& text, int32_t kind, int32_t okOnly, int32_t yesNo)> m_pfnMessageBox;

    // Releases everything of the previous run before a new scan.
    void ResetMailbox();

    // --- Source file, scan files and scan mode
    // (m_nSourceFileSize, m_nSourceFormatSaved, m_bSource4kSaved, m_bUnicode4kPages, m_bFreshScan,
    //  m_bLoadedScan, m_bSourceUnchanged and m_bStopScan come with the reader's session state.)
    std::atomic<int32_t> m_nPstFormat{-1};
    CString m_strSourcePath;
    CString m_strSourceName;
    CString m_strDestFolder;
    CString m_strDestPstPath;
    CString m_strDestPstBase;
    std::u16string m_szRecoveredSuffix; // the word of string 429
    CString m_strScanFileName;
    CString m_strScanFilePath;
    CString m_strSavedScanPath;
    CString m_strSaveScanFolder;
    CString m_strSaveScanPath;
    CString m_strScanTime;
    std::atomic<int32_t> m_bAdvanceScan{0};
    std::atomic<int32_t> m_bAdvanceScanReady{0};
    std::atomic<int32_t> m_bScanFileUsable{1};
    std::atomic<int32_t> m_bScanStarted{0};
    std::atomic<int32_t> m_bSelectDialogScanned{0};

    // --- Message box
    HWND m_hMsgBoxWnd = nullptr;

    // --- Counters
    std::atomic<int32_t> m_nItemsToSave{0};
    std::atomic<int32_t> m_nMailCount{0};
    std::atomic<int32_t> m_nContactCount{0};
    std::atomic<int32_t> m_nAppointmentCount{0};
    std::atomic<int32_t> m_nTaskCount{0};
    std::atomic<int32_t> m_nJournalCount{0};
    std::atomic<int32_t> m_nNoteCount{0};
    std::atomic<int32_t> m_nProgressTicks{0};
    std::atomic<int32_t> m_nFoundCount{0};
    std::atomic<int32_t> m_nCurrentItemKind{0};
    std::atomic<int32_t> m_nSearchPreviewIndex{-1};

    // --- Save request
    std::atomic<int32_t> m_nSaveFormat{-1};
    std::atomic<int32_t> m_nCompactMode{-1};
    std::atomic<int32_t> m_nNamingConvention{0};
    int32_t m_bEmptyDeletedItems = 0;
    int32_t m_bEmptyJunkMail = 0;
    int32_t m_bPartialSave = 0;
    int32_t m_bSplitDateOrSize = 0;
    int32_t m_bFilterSave = 0;
    int32_t m_bSplitByDate = 0;
    int32_t m_bSplitByMailId = 0;
    int32_t m_bSplitLastMonths = 0;
    int32_t m_bSplitBetweenDates = 0;
    int32_t m_bSplitBySize = 0;
    int64_t m_tSplitFrom = 0;
    int64_t m_tSplitTo = 0;
    int64_t m_nSplitSize = 0;
    int64_t m_nSourceSizeForSplit = 0;
    std::set<CString> m_setAllAddresses;
    std::set<CString> m_setSelectedAddresses;
    std::set<const void*> m_setSavedNodes;
    CString m_strO365User;
    CString m_strO365Password;
    CString m_strExportFolder;
    CString m_strTempProfileName;

    // --- Run state, stop and exit
    std::atomic<int32_t> m_bStopRequested{0};
    std::atomic<int32_t> m_bExitRequested{0};
    std::atomic<int32_t> m_bBusy{0};
    std::atomic<int32_t> m_bProgressThreadRunning{0};
    CWinThread* m_pProgressThread = nullptr;
    std::atomic<int32_t> m_bSecondThreadRunning{0};
    CWinThread* m_pSecondThread = nullptr;
    std::atomic<int32_t> m_bSaveRunning{0};
    std::atomic<int32_t> m_bLoadRunning{0};
    std::atomic<int32_t> m_bPreviewMode{0};
    std::atomic<int32_t> m_bTaskJournalPreviewWaiting{0};
    std::atomic<int32_t> m_bSkipAttachmentData{0};
    std::atomic<int32_t> m_bItemsLoaded{0};

    // --- Command enables
    std::atomic<int32_t> m_bCanOpen{1};
    std::atomic<int32_t> m_bCanSave{0};
    std::atomic<int32_t> m_bCanViewLog{0};
    std::atomic<int32_t> m_bCanFind{0};
    std::atomic<int32_t> m_bCanSwitchPane{0};

    // --- Working folders
    std::u16string m_szTempFolder;
    std::u16string m_szWorkFolder;

    // --- Scan results (the pair that matches m_nPstFormat is filled)
    PstNodeIndex m_scanUnicode;
    PstNodeIndex m_scanAnsi;
    PstIndex m_advScanUnicode;
    PstIndex m_advScanAnsi;

    // --- Folder tree
    HTREEITEM m_hTreeRoot = nullptr;
    const char* m_pszPendingLogFolder = nullptr;
};
