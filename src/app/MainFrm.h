#pragma once
// CMainFrame: the main window and the session controller. Its fields are the state of the session
// that the workers and dialogs read and write directly. This part holds no window: it is usable
// headless, and the window parts attach to it when the user interface is built.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "CodePage.h"
#include "FrameLog.h"
#include "FrameRecords.h"
#include "FrameViews.h"
#include "ReaderSession.h"
#include "WorkerMessages.h"
#include "Wnd.h"
#include "ndb/Index.h"

class CWinThread;
struct FolderEntry;

// The code page of a MIME charset name: the whole name, compared without regard to case and
// surrounding blanks; 65001 (UTF-8) for a name the table does not know.
uint32_t CharsetToCodePage(CString name);

// Removes a file or a whole folder tree without asking; TRUE when the path was removed.
BOOL DeletePathSilently(const CString& path);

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

    // --- Worker message handlers (each returns 0)
    LRESULT OnPostMailItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnClearScanList(WPARAM wParam, LPARAM lParam);
    LRESULT OnAddFolderAnsi(WPARAM wParam, LPARAM lParam);
    LRESULT OnAddFolderUnicode(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectFolderItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnResetFolderTree(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetFolderStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnEngineDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnItemRecovered(WPARAM wParam, LPARAM lParam);
    LRESULT StoreNonMailItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewMail(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewAppointment(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewTaskJournal(WPARAM wParam, LPARAM lParam);
    LRESULT OnFillMailList(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectFirstMail(WPARAM wParam, LPARAM lParam);
    LRESULT OnKindCountChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateModuleCounts(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoadCompleted(WPARAM wParam, LPARAM lParam);
    LRESULT OnEnableFolderTree(WPARAM wParam, LPARAM lParam);
    LRESULT OnProgressTick(WPARAM wParam, LPARAM lParam);

    // Files a mail row under the item's folder (OnPostMailItem).
    void AddMailNode(WPARAM wParam, const PostedMailHeader* header);
    // Appends a folder record; the name is cut at 123 characters on a whole character.
    void AddFolderRecord(HTREEITEM hItem, HTREEITEM hParentItem, const CString& name, int32_t itemKind,
                         uint64_t nid, uint64_t nidParent);
    // Frees every folder record with its items and empties the folder tree.
    void FreeFolderRecords();
    // The first folder record with `nid`, or null.
    itemsintreeview* FindFolder(uint64_t nid) const;
    void ClearScanListAndSelectInbox();
    void DisableFolderTree();
    void ShowProgressPanes(BOOL show);
    ModuleCounts GetModuleCounts() const;

    // --- Jobs on the worker threads (defined with the workers, in the scan library)
    // Starts the load of the current scan result: FALSE, after "No record found." when the
    // selection dialog's scan got that far, when the result holds no node.
    BOOL StartLoadJob();
    // A mail selected in the mail grid: the reading pane empties and the mail is read again on a
    // worker for its preview.
    void OnItemSelected(const ItemNodeRef& node);

    // --- Services
    // Adds the addresses of a ";"-separated list, lower-cased and trimmed, to m_setAllAddresses.
    void CollectAddresses(CString list);
    // TRUE when one address of the list is in m_setSelectedAddresses.
    BOOL HasSelectedAddress(CString list);
    // Sets m_szTempFolder to the session's temporary folder and creates it.
    void CreateTempFolder();
    // Removes the temporary mail profile of a save or export.
    void RemoveTempProfile();
    // Ends running Outlook processes; Outlook does not run on this platform, so nothing is ended.
    void KillOutlook() {}

    // --- Views (null: nothing is shown)
    IFolderTreeView* m_pFolderTree = nullptr;
    IScanListView* m_pScanListView = nullptr;
    INavigationCounts* m_pNavigationBar = nullptr;
    IStatusBar* m_pStatusBar = nullptr;
    IMailView* m_pMailView = nullptr;
    HWND m_hReadingPane = nullptr;
    HWND m_hCalendarPreview = nullptr;
    HWND m_hTaskJournalPreview = nullptr;
    HWND m_hSearchPreview = nullptr;
    HTREEITEM m_hSelectedTreeItem = nullptr; // the folder tree's selection
    int32_t m_bFolderTreeEnabled = 1;

    // --- Log report
    std::vector<Loginfo> m_arrLog;
    CLogReportDlg m_dlgLog{m_arrLog};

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
    CString m_strScanTime;
    std::atomic<int32_t> m_bAdvanceScan{0};
    std::atomic<int32_t> m_bAdvanceScanReady{0};
    std::atomic<int32_t> m_bScanFileUsable{1};
    std::atomic<int32_t> m_bScanStarted{0};
    std::atomic<int32_t> m_bSelectDialogScanned{0};

    // --- saved scans
    // Save Scan: copies the working scan file into the chosen folder under a time-stamped name, adds
    // its entry to the saved-scan index and appends the copy's trailer (runs on the UI thread).
    void SaveScanInformation();
    CString m_strScanSaveFolder; // the folder chosen in the Save Scan Info dialog, with a trailing separator
    CString m_strScanCopyPath;   // that folder followed by m_strScanFileName: the intermediate copy
    // --- end saved scans

    // --- Message box
    std::atomic<HWND> m_hMsgBoxWnd{nullptr};
    // Sends WM_CLOSE to the program's message box when one is open, and forgets it.
    void CloseOpenMessageBox();

    // --- Dialogs that the workers ask for. Until the window layer shows them, this seam answers:
    // it gets the dialog's class name and gives the dialog's result (null: the dialog ends at once).
    std::function<intptr_t(const char* dialog)> m_pfnModalDialog;
    // Runs the modal dialog `dialog` on the frame's thread; the result of the dialog.
    intptr_t RunModalDialog(const char* dialog);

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
    std::atomic<CWinThread*> m_pProgressThread{nullptr};
    std::atomic<int32_t> m_bSecondThreadRunning{0};
    std::atomic<CWinThread*> m_pSecondThread{nullptr};
    std::atomic<CWinThread*> m_pSearchPreviewThread{nullptr}; // the last search preview thread started
    std::atomic<CWinThread*> m_pItemPreviewThread{nullptr};   // the last item preview thread started
    std::atomic<int32_t> m_bSaveRunning{0};
    std::atomic<int32_t> m_bLoadRunning{0};
    std::atomic<int32_t> m_bPreviewMode{0};
    std::atomic<int32_t> m_bTaskJournalPreviewWaiting{0};
    std::atomic<int32_t> m_bSkipAttachmentData{0};
    std::atomic<int32_t> m_bItemsLoaded{0};

    // --- Command enables (the group that the workers lower and raise together)
    void SetCommandsEnabled(BOOL enable);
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
    std::atomic<const char*> m_pszPendingLogFolder{nullptr}; // UTF-8 name of the next "Folder" log row
    uint32_t m_nLegacyCodePage = codepage::kDefaultLegacyCodePage; // of the folder names of ANSI files

    // --- Folder records (owned by m_folders; linked in the order of adding)
    itemsintreeview* m_pFolderList = nullptr;
    itemsintreeview* m_pFolderListTail = nullptr;
    itemsintreeview* m_pCurrentFolder = nullptr;
    itemsintreeview* m_pInboxFolder = nullptr;
    itemsintreeview* m_pCalendarFolder = nullptr;
    itemsintreeview* m_pContactsFolder = nullptr;
    itemsintreeview* m_pJournalFolder = nullptr;
    itemsintreeview* m_pNotesFolder = nullptr;
    itemsintreeview* m_pTasksFolder = nullptr;
    itemsintreeview* m_pLostFoundFolder = nullptr;
    std::vector<itemsintreeview*> m_arrTreeFolders; // the "Lost&Found_%x" folders, in the order of adding
    std::vector<OutlookShortcutBarFoldersDetails> m_arrCalendarFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrContactsFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrTasksFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrNotesFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrJournalFolders;

    // --- Staging records: written by a post routine before it sends WM_POST_OTHER_ITEM
    CString m_strStageNoteBody;
    CString m_strStageTitle;
    int32_t m_nStageNoteColor = 0;
    ContactsDetailsData m_stageContact;
    TasksJournalItems m_stageTaskJournal;
    RecoveredCalendarItem m_stageAppointment;
    uint64_t m_ftStageAppointmentDate = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct MessageMapEntry {
        UINT message;
        LRESULT (CMainFrame::*handler)(WPARAM, LPARAM);
    };
    static const MessageMapEntry s_messageMap[];

    LRESULT AddFolder(FolderEntry* entry, const FolderParentRef* parent, bool unicode);
    itemsintreeview* FindItemFolder(WPARAM wParam, uint64_t nidParentOwn, uint64_t nidParentLinked);
    void CountAndCaption(itemsintreeview& folder);
    void ProgressStep();
    void SelectTreeItem(HTREEITEM item);
    HTREEITEM NewHeadlessTreeItem();

    std::vector<std::unique_ptr<itemsintreeview>> m_folders;
    std::unordered_map<uint64_t, itemsintreeview*> m_folderById;     // first record of each id
    std::unordered_map<uint64_t, itemsintreeview*> m_treeFolderById; // first "Lost&Found_%x" record of each id
    uintptr_t m_nHeadlessTreeItems = 0;
    // Standard folder names not yet matched under the top of the folder hierarchy.
    int32_t m_nStdFoldersFound = 0;
    std::array<bool, 5> m_bStdFolderPending{true, true, true, true, true};
};
