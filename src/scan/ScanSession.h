#pragma once
// The session state that the engines, the post routines and the worker threads read and write: the
// source and scan files, the scan mode, the scan results, the run flags and counters, the save
// request, the working folders, the staging records, and the window the workers report to. The main
// frame derives from it; every worker and engine is given the session by whoever makes it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CString.h"
#include "DbxFolders.h"
#include "ReaderSession.h"
#include "SaveFormat.h"
#include "SaveReport.h"
#include "StagingRecords.h"
#include "WinTypes.h"
#include "ndb/Index.h"

class CWinThread;

class ScanSession : public ReaderSession, public ItemStaging {
public:
    // --- Seams that the session's owner answers on its own thread
    // Sets m_szTempFolder to the session's temporary folder and creates it.
    virtual void CreateTempFolder() = 0;
    // Runs the modal dialog `dialog` on the session's thread; the result of the dialog.
    virtual intptr_t RunModalDialog(const char* dialog) = 0;
    // Runs `call` on the session's thread and returns its result; a worker waits meanwhile.
    virtual LRESULT RunOnSessionThread(const std::function<LRESULT()>& call) = 0;
    // Adds the log's footer rows with the time of the load's end (on the session's thread).
    virtual void AddScanLogFooter(const CString& timeText) = 0;
    // Adds a log row saying why a job ended early (on the session's thread); a session without a log
    // has none.
    virtual void AddLogEndNote(UINT /*label*/, const CString& /*text*/) {}
    // The check state of the folder of the item `nid` under `nidParent` (1 unchecked, 2 checked,
    // 3 partly checked), from the session's folder records; a session without them has all checked.
    virtual int32_t GetFolderCheckState(uint64_t /*nid*/, uint64_t /*nidParent*/) const { return 2; }

    // The window that the workers report to (the main frame).
    HWND m_hNotifyWnd = nullptr;

    // --- Source file, scan files and scan mode
    // (m_nSourceFileSize, m_nSourceFormatSaved, m_bSource4kSaved, m_bUnicode4kPages, m_bFreshScan,
    //  m_bLoadedScan, m_bSourceUnchanged and m_bStopScan come with the reader's session state.)
    std::atomic<int32_t> m_nPstFormat{-1};
    CString m_strSourcePath;
    // Whether the mailbox is no longer the file its scan read (see NoteScannedSource): replaced,
    // grown, cut or written since. A load or save checks it first and last.
    bool SourceChangedSinceScan() const
    {
        return m_scannedSource.known && m_strScannedSourcePath == m_strSourcePath &&
               !(lowio::IdentityOf(m_strSourcePath) == m_scannedSource);
    }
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

    // --- Message box
    std::atomic<HWND> m_hMsgBoxWnd{nullptr};
    // Sends WM_CLOSE to the program's message box when one is open, and forgets it.
    void CloseOpenMessageBox();

    // --- Counters
    std::atomic<int32_t> m_nItemsToSave{0};
    std::atomic<int32_t> m_nMailCount{0};
    std::atomic<int32_t> m_nContactCount{0};
    std::atomic<int32_t> m_nAppointmentCount{0};
    std::atomic<int32_t> m_nTaskCount{0};
    std::atomic<int32_t> m_nJournalCount{0};
    std::atomic<int32_t> m_nNoteCount{0};
    std::atomic<int32_t> m_nProgressTicks{0};
    // A save's progress reaches its window at most every 100 ms (see recovery::SaveProgressDue): the
    // items passed without a message of their own, which the window takes with the next one, and when
    // the last message went (steady clock, nanoseconds).
    std::atomic<int32_t> m_nSaveItemsUnreported{0};
    std::atomic<int64_t> m_nLastSaveProgressNs{0};
    std::atomic<int32_t> m_nFoundCount{0};
    std::atomic<int32_t> m_nCurrentItemKind{0};
    std::atomic<int32_t> m_nSearchPreviewIndex{-1};

    // --- Save request
    std::atomic<int32_t> m_nSaveFormat{-1}; // the number of a SaveFormat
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
    // Lines that the save adds to its result notice: items not saved and why, a stop. Emptied before
    // each save.
    std::vector<CString> m_arrSaveNotes;
    CString m_strTempProfileName;
    // --- Outlook Express output of a DBX save (src/recovery/DbxFolders.*)
    CString m_strTempIdentityId;                // the temporary identity's id, "{GUID}"
    std::u16string m_szSavedDefaultUserId;      // the "Last User ID" that the identity replaced
    std::shared_ptr<IStoreFolder> m_pDbxFolder; // the store folder of the current DBX folder, or none
    // The open reservation file of the current DBX folder, or the open mbox file of an MBOX export
    // (a descriptor); -1 when none is open.
    int32_t m_nMboxFile = -1;
    DbxOutputState m_dbxOutput;
    // Adds the addresses of a ";"-separated list, lower-cased and trimmed, to m_setAllAddresses.
    void CollectAddresses(CString list);
    // TRUE when one address of the list is in m_setSelectedAddresses.
    BOOL HasSelectedAddress(CString list);
    // Removes the first profile named m_strTempProfileName (letter case aside) from the profile
    // library; the name stays. Failures of the library are swallowed.
    void RemoveTempProfile();
    // Ends running Outlook processes and forgets the two worker pointers; Outlook does not run on
    // this platform, so only the pointers are cleared.
    void KillOutlook();

    // --- Save walk (src/save/walk): the request's environment flags, its outcome, and a seam
    int32_t m_bOutlookUnicodeOk = 0; // the target PST may be Unicode (Outlook 2003 or later)
    int32_t m_bOffice365Done = 1;    // cleared when the Office 365 log-on failed
    int32_t m_bSaveRan = 1;          // cleared when the save could not run: no result dialogs then
    SaveReport m_saveReport;         // the last save's outputs, counts per kind and failures
    // Told on the save worker after each recovered item the walk handed to a writer; empty: none.
    std::function<void(const SaveReport&)> m_onSaveItemDone;
    // The check state asked for a folder that the normal scan's save recreates (as GetFolderCheckState).
    virtual int32_t GetFolderCheckStateById(uint64_t nid, uint64_t nidParent) const
    {
        return GetFolderCheckState(nid, nidParent);
    }

    // --- Run state, stop and exit
    std::atomic<int32_t> m_bStopRequested{0};
    // Raised while the user is asked whether to stop: a load waits between two items meanwhile, so
    // that it cannot end behind the question. HoldLoad(false) lets it go on (or see the stop).
    void HoldLoad(bool hold);
    // Returns at once unless a hold is raised; else when it falls.
    void WaitWhileLoadHeld() const;
    std::atomic<int32_t> m_bLoadHeld{0};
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
    // How the last load ended, for the notice that closes it: whether the user's stop cut its walk
    // short, and how many items it put into the views. Written by the load's worker before the notice.
    struct LoadOutcome {
        bool bStopped = false;
        int32_t nItemsLoaded = 0;
        CString strError; // why the load ended before its walk did (the mailbox changed...); empty otherwise
        // A normal scan of a mailbox whose header says its allocation maps are not valid: which space
        // is free, and so which items are deleted, is not known for sure.
        bool bFreeSpaceUnsure = false;
        // "The scan was stopped. N items were loaded." with this outcome's count.
        CString StoppedText() const;
    };
    LoadOutcome m_loadOutcome;
    // The items of every kind that the views hold (the sum of the kind counters).
    int32_t LoadedItemCount() const;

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

    // --- Folder tree, as the load sees it
    HTREEITEM m_hTreeRoot = nullptr;
    HTREEITEM m_hLostFoundItem = nullptr; // the tree item of "Lost&Found" once the folder is recorded
    std::atomic<const char*> m_pszPendingLogFolder{nullptr}; // UTF-8 name of the next "Folder" log row
};
