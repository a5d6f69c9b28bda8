#pragma once
// The worker threads of the program. Each is created suspended, given its inputs, resumed, does
// one job in Run and ends by itself; the framework then deletes it. Each is given the session it
// works for (m_pSession) before it is resumed, and reports through window messages and the
// session's flags:
//   CProgressThread             the scan, the load, the save and the split job
//   CSecondThread               the mail list fill, and one mail read again for its preview or Save As
//   CPreviewSearchedItemThread  one mail read again for the search preview
//   CPreviewTasksJournalThread  one appointment, task or journal entry read again for its preview
// The variant of the engine, scanner and index reader follows ScanSession::m_nPstFormat (1 ANSI,
// else Unicode) and ScanSession::m_bAdvanceScan.
#include <cstdint>
#include <memory>
#include <variant>

#include "EngineRecords.h"
#include "IndexReader.h"
#include "RawScanner.h"
#include "ScanEngine.h"
#include "WinThread.h"

class ScanSession;
class CTraversePstFile;

// The session's index record that a job fills or reads: a normal scan's or an Advance Scan's.
using ScanIndexRef = std::variant<std::monostate, PstNodeIndex*, PstIndex*>;

// The index record of the session's current format and mode.
ScanIndexRef CurrentScanIndex(ScanSession& session);
// True when the index record holds a node (a load has something to walk).
bool ScanIndexHoldsNode(const ScanIndexRef& index);

// Starts the scan job of the selection dialog, the last step of its Recover: the thread fills the
// session's index record of the current format and mode, is kept in the dialog's m_pScanThread, and
// the dialog leaves its recover mode before the thread is resumed.
void BeginScanJob(CTraversePstFile& dialog, ScanSession& session);

class CProgressThread : public CWinThread {
public:
    CProgressThread();
    ~CProgressThread() override;

    int Run() override;
    int ExitInstance() override { return CWinThread::ExitInstance(); }

    ScanSession* m_pSession = nullptr; // null: the job has nothing to work on
    CTraversePstFile* m_pSelectDialog = nullptr;
    ScanIndexRef m_pIndex;
    HWND m_hNotifyWnd = nullptr;
    CUnicodePstRawScanner m_rawScannerUnicode;
    CAnsiPstRawScanner m_rawScannerAnsi;
    CUnicodePstIndexReader m_indexReaderUnicode;
    CAnsiPstIndexReader m_indexReaderAnsi;
    // The engines of the load and the save, made for the session with its outputs as the job starts.
    std::unique_ptr<ScanEngineUnicode> m_engineUnicode;
    std::unique_ptr<ScanEngineAnsi> m_engineAnsi;
    std::unique_ptr<AdvanceScanEngineUnicode> m_advEngineUnicode;
    std::unique_ptr<AdvanceScanEngineAnsi> m_advEngineAnsi;
    HWND m_hProgressDlg = nullptr;
    HWND m_hSplitDlg = nullptr;
    int32_t m_bSaveJob = 0;
    int32_t m_bSplitJob = 0;

    // The exit code of every worker's Run.
    static constexpr int kExitCode = 18;

private:
    void MakeEnginesFor(ScanSession& session);
    void ScanJob(ScanSession* session); // null: no session
    void LoadJob(ScanSession& session);
    void SaveJob(ScanSession& session);
    void SplitJob(ScanSession& session);
};

class CSecondThread : public CWinThread {
public:
    int Run() override;
    int ExitInstance() override { return CWinThread::ExitInstance(); }

    ScanSession* m_pSession = nullptr;
    HWND m_hRequester = nullptr;
    HWND m_hDoneWnd = nullptr;
    int32_t m_nListMode = 0; // 2 fill the mail list, 3 a list job without a fill, 0 item jobs
    ItemNodeRef m_pItemNode;
    int32_t m_bItemJob = 0;

private:
    void ListJob(ScanSession& session);
    bool ItemJob(ScanSession& session);
};

// The preview workers post `m_nDoneMessage` to `m_hDoneWnd` (when set) as their job ends, whether or
// not an item was sent, so that the dialog waiting for it knows.
class CPreviewSearchedItemThread : public CWinThread {
public:
    int Run() override;
    int ExitInstance() override { return CWinThread::ExitInstance(); }
    ScanSession* m_pSession = nullptr;
    ItemNodeRef m_pItemNode;
    HWND m_hDoneWnd = nullptr;
    UINT m_nDoneMessage = 0;
};

class CPreviewTasksJournalThread : public CWinThread {
public:
    int Run() override;
    int ExitInstance() override { return CWinThread::ExitInstance(); }
    ScanSession* m_pSession = nullptr;
    ItemNodeRef m_pItemNode;
    HWND m_hDoneWnd = nullptr;
    UINT m_nDoneMessage = 0;
};
