/*
 * Holds the bodies of the worker threads: each Run looks at the inputs its thread was given, does
 * the job they ask for and returns the shared exit code. The jobs work on one ScanSession, whose
 * index records a scan fills and a later load, save or item read walks with an engine of the same
 * variant. Work that may throw goes through GuardedJob, so the steps that put flags back and tell
 * the windows are still reached. Messages are sent where the job waits for the window's handler
 * and posted where it must not wait.
 */
#include "WorkerThreads.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <thread>

#include "AppDialogs.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "TraversePstFile.h"
#include "WorkerMessages.h"

namespace {

bool IsAnsi(const SourceFiles& session)
{
    return session.m_nPstFormat == PST_FORMAT_ANSI;
}

// Runs one job step; a step that throws ends early, and the job's end steps still run. What it threw
// goes to standard error and into `why` (when given, as the text `whyText` with the reason), for the
// job's own report.
template <class Step>
bool GuardedJob(const char* job, Step&& step, CString* why = nullptr, UINT whyText = IDS_SAVE_FAILED)
{
    // Holds a copy of the text, because the exception it comes from is gone once its handler ends.
    std::string reason;
    try {
        // The step's own result passes straight through, so false means either that the step
        // returned it or that it threw; only a throw writes to `why` here.
        return step();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (CException* e) {
        reason = e->GetErrorMessage().ToUtf8();
        // An exception caught by pointer has to be released by its handler, and only after its
        // text was taken.
        e->Delete();
    } catch (...) {
        reason = "an unknown failure";
    }
    std::fprintf(stderr, "%s: %s\n", job, reason.c_str());
    // A text that is already in `why` stays: the first reason given is the one reported.
    if (why && why->IsEmpty()) {
        QString text = CString::Load(whyText).q();
        // Plain replacement and not a format call, so a percent sign inside the reason is left as
        // it is.
        text.replace(QStringLiteral("%s"), QString::fromStdString(reason));
        *why = CString(text);
    }
    return false;
}

// The commands are off while a scan runs, as they are while any job runs (the ribbon behind the
// selection dialog shows them so); the scan gives them back as it found them, and the load that
// follows lowers them again.
class CommandsOffWhileScanning {
public:
    explicit CommandsOffWhileScanning(ScanSession* session) : m_pSession(session)
    {
        if (!session)
            return;
        // Read before the flags are lowered below. The order here is the index order in GiveBack,
        // from 0 for m_bCanOpen to 5 for m_bAdvanceScanReady, so a flag added to one list needs
        // the same place in the other.
        m_kept = {session->m_bCanOpen.load(),      session->m_bCanSave.load(), session->m_bCanViewLog.load(),
                  session->m_bCanFind.load(),      session->m_bCanSwitchPane.load(),
                  session->m_bAdvanceScanReady.load()};
        session->SetCommandsEnabled(FALSE);
        session->m_bAdvanceScanReady = 0;
    }
    void GiveBack()
    {
        // Taking the pointer also clears it, so the flags are written back once: ScanJob calls
        // this by hand, and the destructor's later call finds null and does nothing. The same null
        // covers a scan without a session.
        if (ScanSession* session = std::exchange(m_pSession, nullptr)) {
            session->m_bCanOpen = m_kept[0];
            session->m_bCanSave = m_kept[1];
            session->m_bCanViewLog = m_kept[2];
            session->m_bCanFind = m_kept[3];
            session->m_bCanSwitchPane = m_kept[4];
            session->m_bAdvanceScanReady = m_kept[5];
        }
    }
    ~CommandsOffWhileScanning() { GiveBack(); }
    // A copy would hold the same session and write the kept values back a second time, over
    // whatever was set in between.
    CommandsOffWhileScanning(const CommandsOffWhileScanning&) = delete;
    CommandsOffWhileScanning& operator=(const CommandsOffWhileScanning&) = delete;

private:
    ScanSession* m_pSession;
    std::array<int32_t, 6> m_kept{};
};

// The Advance Scan command is offered after every load or save that did not follow an Advance Scan.
void SetAdvanceScanReady(SourceFiles& session)
{
    session.m_bAdvanceScanReady = session.m_bAdvanceScan ? 0 : 1;
}

// A new engine for `session`, writing through the session's outputs.
template <class Engine>
std::unique_ptr<Engine> MakeEngine(ScanSession& session)
{
    auto engine = std::make_unique<Engine>(session.Outputs());
    engine->m_pSession = &session;
    return engine;
}

// An engine of the session's variant, pointed at the session's index record of that variant, with the
// item's node in that index; `use(engine, node)` gives the result.
template <class Use>
bool WithRequestEngine(ScanSession& session, const ItemNodeRef& item, Use&& use)
{
    // Generic, so one body serves the four engine types. The engine arrives by value and is
    // destroyed when this returns, so `use` must finish with it and keep no reference.
    auto run = [&](auto engine, auto* index, auto* node) {
        engine->m_pIndex = index;
        return use(*engine, node);
    };
    // The mode picks the engine, the index record and the node pointer together, and the format
    // then picks between the two variants of that mode. Mixing them would hand an engine a node of
    // the other kind.
    if (session.m_bAdvanceScan) {
        if (IsAnsi(session))
            return run(MakeEngine<AdvanceScanEngineAnsi>(session), &session.m_advScanAnsi, item.pAdvanceNode);
        return run(MakeEngine<AdvanceScanEngineUnicode>(session), &session.m_advScanUnicode, item.pAdvanceNode);
    }
    if (IsAnsi(session))
        return run(MakeEngine<ScanEngineAnsi>(session), &session.m_scanAnsi, item.pNode);
    return run(MakeEngine<ScanEngineUnicode>(session), &session.m_scanUnicode, item.pNode);
}

} // namespace

ScanIndexRef CurrentScanIndex(ScanSession& session)
{
    // The pointer type in the result tells the mode: PstIndex for an Advance Scan, PstNodeIndex
    // for a normal one. The jobs branch on that type and ask the session only for the format.
    if (session.m_bAdvanceScan)
        return IsAnsi(session) ? &session.m_advScanAnsi : &session.m_advScanUnicode;
    return IsAnsi(session) ? &session.m_scanAnsi : &session.m_scanUnicode;
}

bool ScanIndexHoldsNode(const ScanIndexRef& index)
{
    // get_if gives a pointer to the held pointer, hence the two dereferences. An index that was
    // not set holds neither type and falls through to false; one that was set must point to a
    // record, as it is read without a null check.
    if (auto* const* nodeIndex = std::get_if<PstNodeIndex*>(&index))
        return (*nodeIndex)->nodes.First() != nullptr;
    if (auto* const* advIndex = std::get_if<PstIndex*>(&index))
        return (*advIndex)->nodes.First() != nullptr;
    return false;
}

void BeginScanJob(CTraversePstFile& dialog, ScanSession& session)
{
    auto* thread = session.BeginJob<CProgressThread>();
    dialog.m_jobs.Add(*thread); // the job writes into the dialog to its last step
    // The thread has not started yet, so its inputs and the dialog's fields can be written without
    // a race. ResumeThread stays last: ScanJob clears m_pScanThread as it ends, and an assignment
    // made after the start could overwrite that.
    thread->m_pSession = &session;
    thread->m_pSelectDialog = &dialog;
    thread->m_pIndex = CurrentScanIndex(session);
    dialog.m_pScanThread = thread;
    // ScanJob reads this flag at its end and takes a non-zero value as a stopped scan, so it has
    // to be down before the job starts.
    dialog.m_bRecoverMode = 0;
    thread->ResumeThread();
}

// ---------------------------------------------------------------------------------------------
// CProgressThread

CProgressThread::CProgressThread() = default;
CProgressThread::~CProgressThread() = default;

int CProgressThread::Run()
{
    // The inputs decide the job, in this order: a selection dialog means a scan, even with a null
    // session; a notify window with a session means a save or a load; a session alone means the
    // split job. With neither a dialog nor a session nothing is done.
    ScanSession* session = m_pSession;
    if (m_pSelectDialog)
        ScanJob(session);
    else if (m_hNotifyWnd && session)
        m_bSaveJob ? SaveJob(*session) : LoadJob(*session);
    else if (!m_hNotifyWnd && session)
        SplitJob(*session);
    return kExitCode;
}

void CProgressThread::MakeEnginesFor(ScanSession& session)
{
    // All four are made whatever the format; the job then uses the one that fits its index type
    // and the session's format. They belong to the thread object and so last until it is deleted.
    m_engineUnicode = MakeEngine<ScanEngineUnicode>(session);
    m_engineAnsi = MakeEngine<ScanEngineAnsi>(session);
    m_advEngineUnicode = MakeEngine<AdvanceScanEngineUnicode>(session);
    m_advEngineAnsi = MakeEngine<AdvanceScanEngineAnsi>(session);
}

void CProgressThread::ScanJob(ScanSession* session)
{
    CTraversePstFile& dialog = *m_pSelectDialog;
    // With a null session this keeps nothing, and the steps after the session block still run, so
    // the dialog is closed or made ready again in that case too.
    CommandsOffWhileScanning commandsOff(session);
    if (session) {
        // The casts give null when a control is missing or of another class, which is why the bars
        // and labels are tested before they are used below.
        auto* taskBar = dynamic_cast<CProgressCtrl*>(dialog.GetDlgItem(IDC_TASK_PROGRESS));
        CWnd* taskText = dialog.GetDlgItem(IDC_TASK_STATUS);
        auto* overallBar = dynamic_cast<CProgressCtrl*>(dialog.GetDlgItem(IDC_OVERALL_PROGRESS));
        CWnd* overallLabel = dialog.GetDlgItem(IDC_OVERALL_STATUS);
        const CString path = dialog.m_strSourcePath;
        // All four get the session, though only the one matching the index type and the format is
        // run below.
        m_indexReaderUnicode.SetSession(session);
        m_indexReaderAnsi.SetSession(session);
        m_rawScannerUnicode.SetSession(session);
        m_rawScannerAnsi.SetSession(session);
        // A scan without a detection before it (of a saved scan's mailbox) notes the file now.
        if (!session->m_scannedSource.known || !(session->m_strScannedSourcePath == path))
            session->NoteScannedSource(path);
        CString why;
        const bool scanned = GuardedJob("scan", [&] {
            // The index type picks the worker: index readers for an Advance Scan, raw scanners for
            // a normal scan. An index that was not set scans nothing and still counts as a
            // finished scan.
            if (auto* index = std::get_if<PstIndex*>(&m_pIndex)) {
                if (IsAnsi(*session))
                    m_indexReaderAnsi.Run(taskBar, path, *index, taskText, overallBar, overallLabel);
                else
                    m_indexReaderUnicode.Run(taskBar, path, *index, taskText, overallBar, overallLabel);
            } else if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex)) {
                if (IsAnsi(*session))
                    m_rawScannerAnsi.Run(taskBar, path, *nodeIndex, taskText, overallBar, overallLabel);
                else
                    m_rawScannerUnicode.Run(taskBar, path, *nodeIndex, taskText, overallBar, overallLabel);
            }
            // The readers and scanners give no result that is looked at, so `scanned` is false
            // only when something was thrown.
            return true;
        }, &why, IDS_SCAN_FAILED);
        // A scan that ended early says why, in the Log Report and in a message; its index keeps what
        // it had read.
        if (!scanned && !why.IsEmpty()) {
            // The lambda holds `why` and the session pointer by reference, so this relies on the
            // call returning only after the lambda has run.
            session->RunOnSessionThread([&]() -> LRESULT {
                session->AddLogEndNote(IDS_LOG_SCAN_NOTE, why);
                return 0;
            });
            session->ShowMessage(why, MB_KIND_ERROR, 1, 0, 0);
        }
        if (taskText)
            taskText->SetWindowText(CString::Load(IDS_STATUS_LABEL));
        // After a stop the dialog stays open, so its bars go back to zero for the next try; after
        // a full run it is about to close and they are left alone.
        if (dialog.m_bRecoverMode) {
            if (taskBar)
                taskBar->SetPos(0);
            if (overallBar)
                overallBar->SetPos(0);
        }
    }
    // Done here and not left to the destructor: the close sent below can lead on to the load,
    // which lowers the flags itself, and a late restore would raise them under it.
    commandsOff.GiveBack();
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
    // The dialog object is still written to after its window was told to close, so it has to
    // outlive this job.
    dialog.m_pScanThread = nullptr;
    if (session) {
        session->CloseOpenMessageBox();
        // The stop served this scan; the next command starts clear.
        session->m_bStopScan = 0;
    }
}

void CProgressThread::LoadJob(ScanSession& session)
{
    session.m_bAdvanceScanReady = 0;
    session.SetCommandsEnabled(FALSE);
    session.m_bSaveRunning = 0;
    session.m_bLoadRunning = 1;
    AfxBeginWaitCursor();

    // Emptied before the walk, so that a second load does not report the stop, the error or the
    // field failures of the one before.
    session.m_loadOutcome = {};
    session.m_loadFieldFailures = {};
    MakeEnginesFor(session);
    const auto load = [&] {
        // A mailbox that is not the file the scan read (replaced, grown, cut) is not loaded.
        if (session.SourceChangedSinceScan()) {
            // Written here by hand, because the step returns false without throwing and GuardedJob
            // fills the text only for something thrown.
            session.m_loadOutcome.strError = CString::Load(IDS_MAILBOX_CHANGED);
            std::fprintf(stderr, "load: %s\n", session.m_loadOutcome.strError.ToUtf8().c_str());
            return false;
        }
        if (auto* index = std::get_if<PstIndex*>(&m_pIndex)) {
            if (IsAnsi(session))
                m_advEngineAnsi->ScanFile(m_hNotifyWnd, *index);
            else
                m_advEngineUnicode->ScanFile(m_hNotifyWnd, *index);
        } else if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex)) {
            if (IsAnsi(session))
                m_engineAnsi->ScanFile(m_hNotifyWnd, *nodeIndex);
            else
                m_engineUnicode->ScanFile(m_hNotifyWnd, *nodeIndex);
        }
        return true;
    };
    // The result is dropped on purpose: from here on the error text alone tells whether the load
    // failed.
    GuardedJob("load", load, &session.m_loadOutcome.strError, IDS_LOAD_FAILED);
    // A mailbox that changed while it was read gave items of neither version for sure.
    if (session.m_loadOutcome.strError.IsEmpty() && session.SourceChangedSinceScan())
        session.m_loadOutcome.strError = CString::Load(IDS_MAILBOX_CHANGED);
    // The walk's last send came after every item it posted: the counts are final.
    session.m_loadOutcome.nItemsLoaded = session.LoadedItemCount();
    session.m_loadOutcome.bAdvanceScanOffered = std::holds_alternative<PstNodeIndex*>(m_pIndex);
    // The free space note goes with the offer of an Advance Scan: after a load from an Advance
    // Scan's index it stays false, even when m_bAMapNotValid is set.
    session.m_loadOutcome.bFreeSpaceUnsure =
        session.m_loadOutcome.bAdvanceScanOffered && session.m_bAMapNotValid.load() != 0;
    session.m_loadOutcome.nHeaderFileEnd = session.m_nHeaderFileEnd.load();
    session.m_loadOutcome.nFileSize = session.m_nScannedFileSize.load();
    session.CloseOpenMessageBox();
    ::SendMessage(session.m_hNotifyWnd, WM_UPDATE_MODULE_COUNTS, 1);

    // The log ends with the time of the load's end, whatever it found.
    const CString timeText = FormatLocalLongDateTime(std::time(nullptr));
    // One call writes the notes, the failures and the footer, so the footer comes after all of
    // them. The same time text goes to m_strScanTime and to the footer, so the two cannot differ.
    session.RunOnSessionThread([&]() -> LRESULT {
        session.m_strScanTime = timeText;
        // An error takes the place of the stopped note, so at most one of the two is written; the
        // free space and cut file notes are independent and can follow either.
        if (!session.m_loadOutcome.strError.IsEmpty()) {
            session.AddLogEndNote(IDS_LOG_LOAD_NOTE, session.m_loadOutcome.strError);
        } else if (session.m_loadOutcome.bStopped) {
            // The log says what the notice says: the load was stopped and how much it loaded.
            session.AddLogEndNote(IDS_LOG_LOAD_NOTE, session.m_loadOutcome.StoppedText());
        }
        if (session.m_loadOutcome.bFreeSpaceUnsure)
            session.AddLogEndNote(IDS_LOG_LOAD_NOTE, CString::Load(IDS_FREE_SPACE_UNSURE));
        if (session.m_loadOutcome.SourceCut())
            session.AddLogEndNote(IDS_LOG_LOAD_NOTE, session.m_loadOutcome.SourceCutText());
        for (const auto& failure : session.m_loadFieldFailures.rows)
            session.AddLogFieldFailure(failure.item, failure.field, failure.reason);
        // Failures beyond the kept rows are only counted. With 12 left out one closing row says
        // "12 more not listed"; with none no row is added.
        if (const size_t more = session.m_loadFieldFailures.nLeftOut)
            session.AddLogFieldFailure(CString(u"(more items)"), CString(u"(more fields)"),
                                       CString::FromUtf8(std::to_string(more) + " more not listed"));
        session.AddScanLogFooter(timeText);
        return 0;
    });
    // -1 stands for no save format chosen; CSecondThread::Run starts a list job only while it has
    // this value.
    session.m_nSaveFormat = -1;

    // The load has ended: the commands come back and the session is no longer busy.
    auto release = [&] {
        // Shared by both endings because they need it at different moments: at once when the
        // program is to exit, otherwise only after the summary dialog is closed, so the session
        // stays busy while that dialog is open.
        session.SetCommandsEnabled(TRUE);
        session.m_bBusy = 0;
        session.m_bProgressThreadRunning = 0;
        session.m_bStopRequested = 0;
        session.m_pProgressThread = nullptr;
        SetAdvanceScanReady(session);
    };
    if (session.m_bExitRequested) {
        release();
        ::PostMessage(session.m_hNotifyWnd, WM_CLOSE);
    } else {
        ::SendMessage(session.m_hNotifyWnd, WM_LOAD_COMPLETED);
        CRecoverySummaryDlg(&session, session.m_bAdvanceScan != 0).DoModal();
        release();
        // Looked at again, since the exit may have been asked for while the summary was open. The
        // close is posted, so this thread goes on to its last steps without waiting for it.
        if (session.m_bExitRequested)
            ::PostMessage(session.m_hNotifyWnd, WM_CLOSE);
        ::SendMessage(session.m_hNotifyWnd, WM_ENABLE_FOLDER_TREE, 1);
    }
    AfxEndWaitCursor();
    session.m_bLoadRunning = 0;
    session.CloseOpenMessageBox();
}

void CProgressThread::SaveJob(ScanSession& session)
{
    session.m_bSaveRunning = 1;
    session.m_bAdvanceScanReady = 0;
    MakeEnginesFor(session);
    const auto save = [&] {
        if (auto* index = std::get_if<PstIndex*>(&m_pIndex))
            return IsAnsi(session) ? m_advEngineAnsi->SaveRecoveredItems(m_hNotifyWnd, *index)
                                 : m_advEngineUnicode->SaveRecoveredItems(m_hNotifyWnd, *index);
        if (auto* nodeIndex = std::get_if<PstNodeIndex*>(&m_pIndex))
            return IsAnsi(session) ? m_engineAnsi->SaveRecoveredItems(m_hNotifyWnd, *nodeIndex)
                                 : m_engineUnicode->SaveRecoveredItems(m_hNotifyWnd, *nodeIndex);
        // An index that was not set has nothing to save and counts as a failed save, unlike in
        // LoadJob, where it passes.
        return false;
    };
    // Without a text id the reason is put into the default IDS_SAVE_FAILED text. The result is not
    // used; a thrown failure shows in the save report.
    GuardedJob("save", save, &session.m_saveReport.strError);
    // The flags are put back before WM_CLOSE is sent, so whatever runs while that window closes
    // already finds the session idle.
    session.SetCommandsEnabled(TRUE);
    session.m_bSaveRunning = 0;
    session.m_bProgressThreadRunning = 0;
    session.m_bStopRequested = 0;
    session.m_bBusy = 0;
    SetAdvanceScanReady(session);
    ::SendMessage(m_hNotifyWnd, WM_CLOSE);
    session.CloseOpenMessageBox();
}

void CProgressThread::SplitJob(ScanSession& session)
{
    // Only the thread the session has on record may go on, and only while m_bSplitJob is up; the
    // flag falls at the end.
    if (session.m_pProgressThread != this || !m_bSplitJob)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Counted once before the loop. With 3 addresses the progress dialog gets three steps and the
    // split dialog the indexes 0, 1 and 2, each only after the send before it was handled.
    const size_t addresses = session.m_setAllAddresses.size();
    for (size_t i = 0; i < addresses; ++i) {
        ::SendMessage(m_hProgressDlg, WM_SPLIT_PROGRESS_STEP);
        ::SendMessage(m_hSplitDlg, WM_ADD_SPLIT_MAIL_ID, static_cast<WPARAM>(i), static_cast<LPARAM>(i));
    }
    ::SendMessage(m_hProgressDlg, WM_CLOSE);
    m_bSplitJob = 0;
    session.m_pProgressThread = nullptr;
    m_hProgressDlg = nullptr;
    m_hSplitDlg = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CSecondThread

int CSecondThread::Run()
{
    ScanSession* session = m_pSession;
    if (!session)
        return CProgressThread::kExitCode;
    bool done = false;
    bool ran = false;
    // One pointer is enough: a normal scan's item sets one and an Advance Scan's item the other.
    const bool hasNode = m_pItemNode.pNode || m_pItemNode.pAdvanceNode;
    if (m_hRequester) {
        // A list job needs no node, no item flag and no save format; an item job needs a node and
        // either the flag or a format. A mix such as a node with neither, or a missing requester,
        // runs nothing and reaches the reset below.
        if (!m_bItemJob && session->m_nSaveFormat == -1 && !hasNode) {
            ListJob(*session);
            done = ran = true;
        } else if (hasNode && (m_bItemJob || session->m_nSaveFormat != -1)) {
            done = ItemJob(*session);
            ran = true;
        }
    }
    if (!ran) {
        // Nothing to do: the flags the creator raised fall again.
        session->m_bSecondThreadRunning = 0;
        session->m_bBusy = 0;
        session->SetCommandsEnabled(TRUE);
    }
    // Dropped before WM_EXPORT_DONE is sent, so the requester's handler no longer finds this
    // thread on record.
    session->m_pSecondThread = nullptr;
    session->m_bStopRequested = 0;
    // "Done" tells the requester whether the export succeeded.
    if (m_hDoneWnd)
        ::SendMessage(m_hDoneWnd, WM_EXPORT_DONE, done ? 1 : 0);
    if (session->m_bExitRequested)
        ::PostMessage(session->m_hNotifyWnd, WM_CLOSE);
    return CProgressThread::kExitCode;
}

void CSecondThread::ListJob(ScanSession& session)
{
    session.m_bAdvanceScanReady = 0;
    ::SendMessage(session.m_hNotifyWnd, WM_ENABLE_FOLDER_TREE, 0);
    session.m_bSaveRunning = 0;
    session.m_bLoadRunning = 1;
    AfxBeginWaitCursor();
    // The fill message is sent, not posted, so the commands stay off until the list is filled. In
    // other modes nothing is filled and the job only passes through the flags.
    if (m_nListMode == 2) {
        session.m_bBusy = 1;
        session.SetCommandsEnabled(FALSE);
        ::SendMessage(session.m_hNotifyWnd, WM_FILL_MAIL_LIST);
        session.m_bCanSwitchPane = 1;
    }
    session.SetCommandsEnabled(TRUE);
    session.m_bBusy = 0;
    session.m_bSecondThreadRunning = 0;
    SetAdvanceScanReady(session);
    session.CloseOpenMessageBox();
    ::SendMessage(session.m_hNotifyWnd, WM_ENABLE_FOLDER_TREE, 1);
    // Posted after the flags are back, so the selection is handled with the commands on and
    // without holding up the end of this job.
    if (m_nListMode == 2)
        ::PostMessage(session.m_hNotifyWnd, WM_SELECT_FIRST_MAIL);
    AfxEndWaitCursor();
    session.m_bLoadRunning = 0;
}

bool CSecondThread::ItemJob(ScanSession& session)
{
    session.m_bSaveRunning = 0;
    session.m_bAdvanceScanReady = 0;
    session.m_bLoadRunning = 1;
    AfxBeginWaitCursor();
    session.SetCommandsEnabled(FALSE);
    session.m_bBusy = 1;

    // No text is passed for the reason, so a failure goes to standard error and the requester
    // learns of it only through the result.
    const bool done = GuardedJob("item", [&] {
        return WithRequestEngine(session, m_pItemNode, [](auto& engine, auto* node) { return engine.ReadSelectedMail(node); });
    });

    session.SetCommandsEnabled(TRUE);
    session.m_bSecondThreadRunning = 0;
    session.m_bBusy = 0;
    // The request is used up. Left at its old value, the format would keep Run from choosing a
    // list job next time.
    session.m_nSaveFormat = -1;
    SetAdvanceScanReady(session);
    session.CloseOpenMessageBox();
    AfxEndWaitCursor();
    session.m_bLoadRunning = 0;
    ::SendMessage(session.m_hNotifyWnd, WM_ENABLE_FOLDER_TREE, 1);
    return done;
}

// ---------------------------------------------------------------------------------------------
// Preview threads

int CPreviewSearchedItemThread::Run()
{
    // Unlike CSecondThread, a preview leaves the session's busy and command flags alone. A missing
    // session or a failed read still reaches the post below.
    if (ScanSession* session = m_pSession)
        GuardedJob("preview", [&] {
            return WithRequestEngine(*session, m_pItemNode,
                                     [](auto& engine, auto* node) { return engine.ReadSelectedMail(node); });
        });
    if (m_hDoneWnd)
        ::PostMessage(m_hDoneWnd, m_nDoneMessage);
    return CProgressThread::kExitCode;
}

int CPreviewTasksJournalThread::Run()
{
    AfxBeginWaitCursor();
    if (ScanSession* session = m_pSession)
        GuardedJob("preview", [&] {
            return WithRequestEngine(*session, m_pItemNode,
                                     [](auto& engine, auto* node) { return engine.ReadSelectedItem(node); });
        });
    // GuardedJob lets no failure of the read out, so the wait cursor begun above is ended on every
    // path.
    AfxEndWaitCursor();
    if (m_hDoneWnd)
        ::PostMessage(m_hDoneWnd, m_nDoneMessage);
    return CProgressThread::kExitCode;
}
