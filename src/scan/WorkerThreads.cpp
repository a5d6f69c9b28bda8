#include "WorkerThreads.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <thread>

#include "AppDialogs.h"
#include "MainFrm.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "TraversePstFile.h"
#include "WorkerMessages.h"

namespace {

constexpr UINT IDS_STATUS_LABEL = 223; // "Status :"

CMainFrame* MainFrame()
{
    return dynamic_cast<CMainFrame*>(AfxGetMainWnd());
}

bool IsAnsi(const CMainFrame& frame)
{
    return frame.m_nPstFormat == PST_FORMAT_ANSI;
}

// Runs one job step; a step that throws ends early, and the job's end steps still run.
template <class Step>
bool Guarded(const char* job, Step&& step)
{
    try {
        return step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", job, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", job);
    }
    return false;
}

// The Advance Scan command is offered after every load or save that did not follow an Advance Scan.
void SetAdvanceScanReady(CMainFrame& frame)
{
    frame.m_bAdvanceScanReady = frame.m_bAdvanceScan ? 0 : 1;
}

// An engine of the frame's variant, pointed at the frame's index record of that variant, with the
// item's node in that index; `use(engine, node)` gives the result.
template <class Use>
bool WithRequestEngine(CMainFrame& frame, const ItemNodeRef& item, Use&& use)
{
    auto run = [&](auto engine, auto* index, auto* node) {
        engine->m_pIndex = index;
        return use(*engine, node);
    };
    if (frame.m_bAdvanceScan) {
        if (IsAnsi(frame))
            return run(std::make_unique<AdvanceScanEngineAnsi>(), &frame.m_advScanAnsi, item.pAdvanceNode);
        return run(std::make_unique<AdvanceScanEngineUnicode>(), &frame.m_advScanUnicode, item.pAdvanceNode);
    }
    if (IsAnsi(frame))
        return run(std::make_unique<ScanEngineAnsi>(), &frame.m_scanAnsi, item.pNode);
    return run(std::make_unique<ScanEngineUnicode>(), &frame.m_scanUnicode, item.pNode);
}

} // namespace

ScanIndexRef CurrentScanIndex(CMainFrame& frame)
{
    if (frame.m_bAdvanceScan)
        return IsAnsi(frame) ? &frame.m_advScanAnsi : &frame.m_advScanUnicode;
    return IsAnsi(frame) ? &frame.m_scanAnsi : &frame.m_scanUnicode;
}

void BeginScanJob(CTraversePstFile& dialog, CMainFrame& frame)
{
    auto* thread = AfxBeginThread<CProgressThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    thread->m_pSelectDialog = &dialog;
    thread->m_pIndex = CurrentScanIndex(frame);
    dialog.m_pScanThread = thread;
    dialog.m_bRecoverMode = 0;
    thread->ResumeThread();
}

// ---------------------------------------------------------------------------------------------
// CProgressThread

CProgressThread::CProgressThread() = default;
CProgressThread::~CProgressThread() = default;

int CProgressThread::Run()
{
    CMainFrame* frame = MainFrame();
    if (m_pSelectDialog)
        ScanJob(frame);
    else if (m_hNotifyWnd && frame)
        m_bSaveJob ? SaveJob(*frame) : LoadJob(*frame);
    else if (!m_hNotifyWnd && frame)
        SplitJob(*frame);
    return kExitCode;
}

void CProgressThread::ScanJob(CMainFrame* frame)
{
    CTraversePstFile& dialog = *m_pSelectDialog;
    if (frame) {
        auto* taskBar = dynamic_cast<CProgressCtrl*>(dialog.GetDlgItem(IDC_TASK_PROGRESS));
        CWnd* taskText = dialog.GetDlgItem(IDC_TASK_STATUS);
        auto* overallBar = dynamic_cast<CProgressCtrl*>(dialog.GetDlgItem(IDC_OVERALL_PROGRESS));
        CWnd* overallLabel = dialog.GetDlgItem(IDC_OVERALL_STATUS);
        const CString path = dialog.m_strSourcePath;
        Guarded("scan", [&] {
            if (auto* index = std::get_if<PstIndex*>(&m_pIndex)) {
                if (IsAnsi(*frame))
                    m_indexReaderAnsi.Run(taskBar, path, *index, taskText, overallBar, overallLabel);
                else
                    m_indexReaderUnicode.Run(taskBar, path, *index, taskText, overallBar, overallLabel);
            } else if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex)) {
                if (IsAnsi(*frame))
                    m_rawScannerAnsi.Run(taskBar, path, *nodeIndex, taskText, overallBar, overallLabel);
                else
                    m_rawScannerUnicode.Run(taskBar, path, *nodeIndex, taskText, overallBar, overallLabel);
            }
            return true;
        });
        if (taskText)
            taskText->SetWindowText(CString::Load(IDS_STATUS_LABEL));
        if (dialog.m_bRecoverMode) {
            if (taskBar)
                taskBar->SetPos(0);
            if (overallBar)
                overallBar->SetPos(0);
        }
    }
    if (!dialog.m_bRecoverMode) {
        // The scan ran to its end: the dialog closes without asking.
        dialog.m_bAskBeforeClose = 0;
        if (CWnd* label = dialog.GetDlgItem(IDC_OVERALL_STATUS))
            label->SetWindowText(CString::Load(IDS_STATUS_LABEL));
        dialog.SendMessage(WM_CLOSE);
    } else {
        // Stopped: the dialog stays open for another try.
        for (int id : {IDC_RECOVER, IDC_BROWSE, IDC_FIND})
            if (CWnd* button = dialog.GetDlgItem(id))
                button->EnableWindow(TRUE);
    }
    dialog.m_pScanThread = nullptr;
    if (frame) {
        frame->CloseOpenMessageBox();
        // The stop served this scan; the next command starts clear.
        frame->m_bStopScan = 0;
    }
}

void CProgressThread::LoadJob(CMainFrame& frame)
{
    frame.m_bAdvanceScanReady = 0;
    frame.SetCommandsEnabled(FALSE);
    frame.m_bSaveRunning = 0;
    frame.m_bLoadRunning = 1;
    AfxBeginWaitCursor();

    Guarded("load", [&] {
        if (auto* index = std::get_if<PstIndex*>(&m_pIndex)) {
            if (IsAnsi(frame))
                m_advEngineAnsi.ScanFile(m_hNotifyWnd, *index);
            else
                m_advEngineUnicode.ScanFile(m_hNotifyWnd, *index);
        } else if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex)) {
            if (IsAnsi(frame))
                m_engineAnsi.ScanFile(m_hNotifyWnd, *nodeIndex);
            else
                m_engineUnicode.ScanFile(m_hNotifyWnd, *nodeIndex);
        }
        return true;
    });
    frame.CloseOpenMessageBox();
    ::SendMessage(&frame, WM_UPDATE_MODULE_COUNTS, 1);

    // The log ends with the time of the load's end, whatever it found.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const CString timeText = FormatLongDateTime(local);
    frame.RunOnWindowThread([&]() -> LRESULT {
        frame.m_strScanTime = timeText;
        frame.m_dlgLog.AddScanHeaderOrFooter(CString(), CString(), timeText, 1);
        return 0;
    });
    frame.m_nSaveFormat = -1;

    // The load has ended: the commands come back and the frame is no longer busy.
    auto release = [&] {
        frame.SetCommandsEnabled(TRUE);
        frame.m_bBusy = 0;
        frame.m_bProgressThreadRunning = 0;
        frame.m_bStopRequested = 0;
        frame.m_pProgressThread = nullptr;
        SetAdvanceScanReady(frame);
    };
    if (frame.m_bExitRequested) {
        release();
        frame.PostMessage(WM_CLOSE);
    } else {
        ::SendMessage(&frame, WM_LOAD_COMPLETED);
        CRecoverySummaryDlg(&frame, frame.m_bAdvanceScan != 0).DoModal();
        release();
        if (frame.m_bExitRequested)
            frame.PostMessage(WM_CLOSE);
        ::SendMessage(&frame, WM_ENABLE_FOLDER_TREE, 1);
    }
    AfxEndWaitCursor();
    frame.m_bLoadRunning = 0;
    frame.CloseOpenMessageBox();
}

void CProgressThread::SaveJob(CMainFrame& frame)
{
    frame.m_bSaveRunning = 1;
    frame.m_bAdvanceScanReady = 0;
    Guarded("save", [&] {
        if (auto* index = std::get_if<PstIndex*>(&m_pIndex))
            return IsAnsi(frame) ? m_advEngineAnsi.SaveRecoveredItems(m_hNotifyWnd, *index)
                                 : m_advEngineUnicode.SaveRecoveredItems(m_hNotifyWnd, *index);
        if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex))
            return IsAnsi(frame) ? m_engineAnsi.SaveRecoveredItems(m_hNotifyWnd, *nodeIndex)
                                 : m_engineUnicode.SaveRecoveredItems(m_hNotifyWnd, *nodeIndex);
        return false;
    });
    frame.SetCommandsEnabled(TRUE);
    frame.m_bSaveRunning = 0;
    frame.m_bProgressThreadRunning = 0;
    frame.m_bStopRequested = 0;
    frame.m_bBusy = 0;
    SetAdvanceScanReady(frame);
    ::SendMessage(m_hNotifyWnd, WM_CLOSE);
    frame.CloseOpenMessageBox();
}

void CProgressThread::SplitJob(CMainFrame& frame)
{
    if (frame.m_pProgressThread != this || !m_bSplitJob)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t addresses = frame.m_setAllAddresses.size();
    for (size_t i = 0; i < addresses; ++i) {
        ::SendMessage(m_hProgressDlg, WM_SPLIT_PROGRESS_STEP);
        ::SendMessage(m_hSplitDlg, WM_ADD_SPLIT_MAIL_ID, static_cast<WPARAM>(i), static_cast<LPARAM>(i));
    }
    ::SendMessage(m_hProgressDlg, WM_CLOSE);
    m_bSplitJob = 0;
    frame.m_pProgressThread = nullptr;
    m_hProgressDlg = nullptr;
    m_hSplitDlg = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CSecondThread

int CSecondThread::Run()
{
    CMainFrame* frame = MainFrame();
    if (!frame)
        return CProgressThread::kExitCode;
    bool done = false;
    bool ran = false;
    const bool hasNode = m_pItemNode.pNode || m_pItemNode.pAdvanceNode;
    if (m_hRequester) {
        if (!m_bItemJob && frame->m_nSaveFormat == -1 && !hasNode) {
            ListJob(*frame);
            done = ran = true;
        } else if (hasNode && (m_bItemJob || frame->m_nSaveFormat != -1)) {
            done = ItemJob(*frame);
            ran = true;
        }
    }
    if (!ran) {
        // Nothing to do: the flags the creator raised fall again.
        frame->m_bSecondThreadRunning = 0;
        frame->m_bBusy = 0;
        frame->SetCommandsEnabled(TRUE);
    }
    frame->m_pSecondThread = nullptr;
    frame->m_bStopRequested = 0;
    // "Done" tells the requester whether the export succeeded.
    if (m_hDoneWnd)
        ::SendMessage(m_hDoneWnd, WM_EXPORT_DONE, done ? 1 : 0);
    if (frame->m_bExitRequested)
        frame->PostMessage(WM_CLOSE);
    return CProgressThread::kExitCode;
}

void CSecondThread::ListJob(CMainFrame& frame)
{
    frame.m_bAdvanceScanReady = 0;
    ::SendMessage(&frame, WM_ENABLE_FOLDER_TREE, 0);
    frame.m_bSaveRunning = 0;
    frame.m_bLoadRunning = 1;
    AfxBeginWaitCursor();
    if (m_nListMode == 2) {
        frame.m_bBusy = 1;
        frame.SetCommandsEnabled(FALSE);
        ::SendMessage(&frame, WM_FILL_MAIL_LIST);
        frame.m_bCanSwitchPane = 1;
    }
    frame.SetCommandsEnabled(TRUE);
    frame.m_bBusy = 0;
    frame.m_bSecondThreadRunning = 0;
    SetAdvanceScanReady(frame);
    frame.CloseOpenMessageBox();
    ::SendMessage(&frame, WM_ENABLE_FOLDER_TREE, 1);
    if (m_nListMode == 2)
        frame.PostMessage(WM_SELECT_FIRST_MAIL);
    AfxEndWaitCursor();
    frame.m_bLoadRunning = 0;
}

bool CSecondThread::ItemJob(CMainFrame& frame)
{
    frame.m_bSaveRunning = 0;
    frame.m_bAdvanceScanReady = 0;
    frame.m_bLoadRunning = 1;
    AfxBeginWaitCursor();
    frame.SetCommandsEnabled(FALSE);
    frame.m_bBusy = 1;

    const bool done = Guarded("item", [&] {
        return WithRequestEngine(frame, m_pItemNode, [](auto& engine, auto* node) { return engine.ReadSelectedMail(node); });
    });

    frame.SetCommandsEnabled(TRUE);
    frame.m_bSecondThreadRunning = 0;
    frame.m_bBusy = 0;
    frame.m_nSaveFormat = -1;
    SetAdvanceScanReady(frame);
    frame.CloseOpenMessageBox();
    AfxEndWaitCursor();
    frame.m_bLoadRunning = 0;
    ::SendMessage(&frame, WM_ENABLE_FOLDER_TREE, 1);
    return done;
}

// ---------------------------------------------------------------------------------------------
// Preview threads

int CPreviewSearchedItemThread::Run()
{
    if (CMainFrame* frame = MainFrame())
        Guarded("preview", [&] {
            return WithRequestEngine(*frame, m_pItemNode,
                                     [](auto& engine, auto* node) { return engine.ReadSelectedMail(node); });
        });
    return CProgressThread::kExitCode;
}

int CPreviewTasksJournalThread::Run()
{
    AfxBeginWaitCursor();
    if (CMainFrame* frame = MainFrame())
        Guarded("preview", [&] {
            return WithRequestEngine(*frame, m_pItemNode,
                                     [](auto& engine, auto* node) { return engine.ReadSelectedItem(node); });
        });
    AfxEndWaitCursor();
    return CProgressThread::kExitCode;
}
