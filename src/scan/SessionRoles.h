#pragma once
// The role records of the session, each the fields of one concern: the source and scan files, the
// scan results, the run state, the command enables, the save's outcome and the open targets of a
// running save (the save request is SaveRequest.h). ScanSession puts them together and the main frame
// inherits them, so every field reads as frame.m_x; a job, dialog or view that uses one role may take
// just that record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CString.h"
#include "DbxOutputState.h"
#include "SaveReport.h"
#include "WinThread.h"
#include "WinTypes.h"
#include "ndb/Index.h"

// --- Source file, scan files, scan mode and working folders
// (m_nSourceFileSize, m_nSourceFormatSaved, m_bSource4kSaved, m_bUnicode4kPages, m_bFreshScan,
//  m_bLoadedScan, m_bSourceUnchanged and m_bStopScan come with the reader's session state.)
struct SourceFiles {
    std::atomic<int32_t> m_nPstFormat{-1};
    CString m_strSourcePath;
    CString m_strSourceName;
    CString m_strScanFileName;
    CString m_strScanFilePath;
    CString m_strSavedScanPath;
    CString m_strScanTime;
    std::atomic<int32_t> m_bAdvanceScan{0};
    std::atomic<int32_t> m_bAdvanceScanReady{0};
    std::atomic<int32_t> m_bScanFileUsable{1};
    std::atomic<int32_t> m_bScanStarted{0};
    std::atomic<int32_t> m_bSelectDialogScanned{0};
    std::u16string m_szTempFolder;
    std::u16string m_szWorkFolder;
};

// The note that a mailbox file of `fileSize` bytes is shorter than the `headerFileEnd` its header
// gives, in the words of the notice that ends a load.
CString SourceCutNote(uint64_t fileSize, uint64_t headerFileEnd);

// --- Scan results: the index records (the pair that matches m_nPstFormat is filled), what the load
// put into the views, and the folder tree as the load sees it
struct ScanResults {
    PstNodeIndex m_scanUnicode;
    PstNodeIndex m_scanAnsi;
    PstIndex m_advScanUnicode;
    PstIndex m_advScanAnsi;

    std::atomic<int32_t> m_nMailCount{0};
    std::atomic<int32_t> m_nContactCount{0};
    std::atomic<int32_t> m_nAppointmentCount{0};
    std::atomic<int32_t> m_nTaskCount{0};
    std::atomic<int32_t> m_nJournalCount{0};
    std::atomic<int32_t> m_nNoteCount{0};
    // The items of every kind that the views hold (the sum of the kind counters).
    int32_t LoadedItemCount() const;
    // Every address met while mails were posted (see ScanSession::CollectAddresses).
    std::set<CString> m_setAllAddresses;

    // How the last load ended, for the notice that closes it: whether the user's stop cut its walk
    // short, and how many items it put into the views. Written by the load's worker before the notice.
    struct LoadOutcome {
        bool bStopped = false;
        int32_t nItemsLoaded = 0;
        CString strError; // why the load ended before its walk did (the mailbox changed...); empty otherwise
        // A normal scan of a mailbox whose header says its allocation maps are not valid: which space
        // is free, and so which items are deleted, is not known for sure.
        bool bFreeSpaceUnsure = false;
        // The file is shorter than the end its header gives (both sizes in bytes): what was stored in
        // the missing part could not be loaded.
        uint64_t nHeaderFileEnd = 0;
        uint64_t nFileSize = 0;
        // A normal scan's load, after which the Advance Scan is offered.
        bool bAdvanceScanOffered = false;
        // "The scan was stopped. N items were loaded." with this outcome's count.
        CString StoppedText() const;
        bool SourceCut() const { return nFileSize < nHeaderFileEnd; }
        // The paragraph that says the file was cut short, with both sizes.
        CString SourceCutText() const;
    };
    LoadOutcome m_loadOutcome;
    // The fields of posted items that the last load could not read: the item, the field and why. The
    // load's walk notes them as it posts; its end adds them to the Log Report. At most kMax are kept;
    // the others are counted.
    struct LoadFieldFailures {
        struct Row {
            CString item;
            CString field;
            CString reason;
        };
        static constexpr size_t kMax = 10000;
        std::vector<Row> rows;
        size_t nLeftOut = 0;
        void Note(Row row)
        {
            if (rows.size() < kMax)
                rows.push_back(std::move(row));
            else
                ++nLeftOut;
        }
    };
    LoadFieldFailures m_loadFieldFailures;

    HTREEITEM m_hTreeRoot = nullptr;
    HTREEITEM m_hLostFoundItem = nullptr; // the tree item of "Lost&Found" once the folder is recorded
    std::atomic<const char*> m_pszPendingLogFolder{nullptr}; // UTF-8 name of the next "Folder" log row
};

// --- Run state: the jobs' flags, threads and counters, the stop and exit requests, the message box
struct RunState {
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
    // Every job started for the session (ScanSession::BeginJob), which ScanSession::StopJobs waits for.
    CJobList m_jobs;
    std::atomic<int32_t> m_bSaveRunning{0};
    // From Save Deleted Items's first question until its notice is closed: no reading-pane job or
    // folder selection runs meanwhile (they forget the save format, which is then the save's).
    std::atomic<int32_t> m_bSaveBeingMade{0};
    std::atomic<int32_t> m_bLoadRunning{0};
    std::atomic<int32_t> m_bPreviewMode{0};
    std::atomic<int32_t> m_bTaskJournalPreviewWaiting{0};
    std::atomic<int32_t> m_bSkipAttachmentData{0};
    std::atomic<int32_t> m_bItemsLoaded{0};
    // Whether the normal load shows its steps over the items of allocated space (the progress bar,
    // the folder it is in, the folder selected after it): false for a session without a window,
    // whose load then passes such a node unread where it can make no folder (indexwalk::ReadPlan).
    bool m_bLoadShowsLiveItems = true;

    std::atomic<int32_t> m_nItemsToSave{0};
    std::atomic<int32_t> m_nProgressTicks{0};
    // A save's progress reaches its window at most every 100 ms (see recovery::SaveProgressDue): the
    // items passed without a message of their own, which the window takes with the next one, and when
    // the last message went (steady clock, nanoseconds).
    std::atomic<int32_t> m_nSaveItemsUnreported{0};
    std::atomic<int64_t> m_nLastSaveProgressNs{0};
    std::atomic<int32_t> m_nFoundCount{0};
    std::atomic<int32_t> m_nCurrentItemKind{0};
    std::atomic<int32_t> m_nSearchPreviewIndex{-1};

    std::atomic<HWND> m_hMsgBoxWnd{nullptr};
    // Sends WM_CLOSE to the program's message box when one is open, and forgets it.
    void CloseOpenMessageBox();
};

// --- Command enables (the group that the workers lower and raise together)
struct CommandEnables {
    void SetCommandsEnabled(BOOL enable);
    std::atomic<int32_t> m_bCanOpen{1};
    std::atomic<int32_t> m_bCanSave{0};
    std::atomic<int32_t> m_bCanViewLog{0};
    std::atomic<int32_t> m_bCanFind{0};
    std::atomic<int32_t> m_bCanSwitchPane{0};
};

// --- Save outcome: what the save reports back to the command that started it
struct SaveOutcome {
    int32_t m_bOffice365Done = 1; // cleared when the Office 365 log-on failed
    int32_t m_bSaveRan = 1;       // cleared when the save could not run: no result dialogs then
    CString m_strExportFolder;    // the folder that received the last file export
    SaveReport m_saveReport;      // the last save's outputs, counts per kind and failures
    // Lines that the save adds to its result notice: items not saved and why, a stop. Emptied before
    // each save.
    std::vector<CString> m_arrSaveNotes;
    // The nodes written into an earlier part of a split save, which the later parts pass by.
    std::set<const void*> m_setSavedNodes;
    // Told on the save worker after each recovered item the walk handed to a writer; empty: none.
    std::function<void(const SaveReport&)> m_onSaveItemDone;
};

// --- The open targets of a running save: the temporary mail profile, and the Outlook Express
// output of a DBX save (the outputs' DbxFolders.*)
struct SaveTargets {
    CString m_strTempProfileName;
    CString m_strTempIdentityId;                // the temporary identity's id, "{GUID}"
    std::u16string m_szSavedDefaultUserId;      // the "Last User ID" that the identity replaced
    std::shared_ptr<IStoreFolder> m_pDbxFolder; // the store folder of the current DBX folder, or none
    // The open reservation file of the current DBX folder, or the open mbox file of an MBOX export
    // (a descriptor); -1 when none is open.
    int32_t m_nMboxFile = -1;
    DbxOutputState m_dbxOutput;
    // Removes the first profile named m_strTempProfileName (letter case aside) from the profile
    // library; the name stays. Failures of the library are swallowed.
    void RemoveTempProfile();
};
