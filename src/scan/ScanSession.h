#pragma once
// The session that the engines, the post routines and the worker threads work for: its role records
// (SessionRoles.h, SaveRequest.h), the reader's session state and the staging records, put together,
// with the window that the workers report to and the seams that the session's owner answers. The main
// frame derives from it; every worker and engine is given the session by whoever makes it.
#include <cstdint>
#include <functional>

#include "CString.h"
#include "FolderCheckStates.h"
#include "ReaderSession.h"
#include "SaveFormat.h"
#include "SaveRequest.h"
#include "SessionRoles.h"
#include "StagingRecords.h"
#include "WinThread.h"
#include "WinTypes.h"

class EngineOutputs;

class ScanSession : public ReaderSession,
                    public ItemStaging,
                    public SourceFiles,
                    public ScanResults,
                    public RunState,
                    public CommandEnables,
                    public SaveRequest,
                    public SaveOutcome,
                    public SaveTargets {
public:
    // A session whose engines write through `outputs` (EngineOutputs.h); none: its engines read, load
    // and preview but write nothing.
    explicit ScanSession(EngineOutputs* outputs = nullptr) : m_pOutputs(outputs) {}
    // Stops the jobs still running and waits for them: they read the whole session.
    ~ScanSession() override;

    // What the engines made for the session write through (given to each when it is made).
    EngineOutputs* Outputs() const { return m_pOutputs; }

    // --- Jobs
    // Creates a worker of class T suspended and counts it among the session's jobs: every worker that
    // is given this session is made here, so that StopJobs finds it.
    template <class T>
    T* BeginJob()
    {
        T* thread = AfxBeginThread<T>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        m_jobs.Add(*thread);
        return thread;
    }
    // Asks every running job to stop (the scan's and the load's stop flags, a held load let go, an open
    // message box closed) and waits until each has ended. The owner calls it before it takes itself
    // apart; on the session's thread it runs the event loop meanwhile, so a job's sends are answered.
    void StopJobs();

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
    // Adds a log row for a field of an item that the load could not read (on the session's thread).
    virtual void AddLogFieldFailure(const CString& /*item*/, const CString& /*field*/, const CString& /*reason*/) {}
    // The check states of the folder tree as they stand now (on the session's thread), for a save to
    // read while it runs; a session without folder records has every node checked.
    virtual FolderCheckStates SnapshotFolderCheckStates() const { return {}; }

    // The window that the workers report to (the main frame).
    HWND m_hNotifyWnd = nullptr;

    // The save request that the dialogs fill; a save reads its own copy of it.
    SaveRequest& Request() { return *this; }
    const SaveRequest& Request() const { return *this; }

    // Whether the mailbox is no longer the file its scan read (see NoteScannedSource): replaced,
    // grown, cut or written since. A load or save checks it first and last.
    bool SourceChangedSinceScan() const
    {
        return m_scannedSource.known && m_strScannedSourcePath == m_strSourcePath &&
               !(lowio::IdentityOf(m_strSourcePath) == m_scannedSource);
    }
    // Adds the addresses of a ";"-separated list, lower-cased and trimmed, to m_setAllAddresses.
    void CollectAddresses(CString list);
    // TRUE when one address of the list is in m_setSelectedAddresses.
    BOOL HasSelectedAddress(CString list) { return Request().HasSelectedAddress(list, m_bStopRequested); }
    // Ends running Outlook processes and forgets the two worker pointers; Outlook does not run on
    // this platform, so only the pointers are cleared.
    void KillOutlook();

private:
    EngineOutputs* m_pOutputs = nullptr;
};
