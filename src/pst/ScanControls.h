#pragma once
// What a reader of the scan drives while it runs: the four controls of the selection dialog (the
// task's progress bar and text, the overall progress bar and its label), any of which may be absent,
// and the session whose stop request it polls.
#include <cstdint>

#include "CString.h"
#include "QueueMessage.h"
#include "ReaderSession.h"
#include "Wnd.h"

class ScanControls {
public:
    // The session of this run (null when there is none).
    void SetSession(ReaderSession* session) { m_pSession = session; }
    // The controls Run was given.
    void SetControls(CProgressCtrl* taskBar, CWnd* taskText, CProgressCtrl* overallBar, CWnd* overallLabel)
    {
        m_pTaskBar = taskBar;
        m_pTaskText = taskText;
        m_pOverallBar = overallBar;
        m_pOverallLabel = overallLabel;
    }

    ReaderSession* Session() const { return m_pSession; }
    CProgressCtrl* TaskBar() const { return m_pTaskBar; }
    CWnd* TaskText() const { return m_pTaskText; }
    CProgressCtrl* OverallBar() const { return m_pOverallBar; }
    CWnd* OverallLabel() const { return m_pOverallLabel; }

    // Both bars back to 0, stepping by 1 towards their ranges.
    void ResetBars(int taskRange, int overallRange) const
    {
        Reset(m_pTaskBar, taskRange);
        Reset(m_pOverallBar, overallRange);
    }
    // The task bar's steps come thousands of times a run: they are queued for the bar's thread, which
    // takes them in order before the next message sent to it, so a worker never waits for a step.
    void StepTask() const
    {
        if (m_pTaskBar)
            ::QueueMessage(m_pTaskBar, PBM_STEPIT);
    }
    void StepOverall() const
    {
        if (m_pOverallBar)
            m_pOverallBar->StepIt();
    }
    void SetTaskPos(int pos) const
    {
        if (m_pTaskBar)
            m_pTaskBar->SetPos(pos);
    }
    void SetTaskText(uint32_t id) const
    {
        if (m_pTaskText)
            m_pTaskText->SetWindowText(CString::Load(id));
    }
    // Notes for the session the end of the file that its header gives and the size it has (see
    // ReaderSession::SourceShorterThanHeader).
    void NoteFileEnd(uint64_t headerFileEnd, uint64_t fileSize) const
    {
        if (!m_pSession)
            return;
        m_pSession->m_nHeaderFileEnd = headerFileEnd;
        m_pSession->m_nScannedFileSize = fileSize;
    }
    void ClearFileEnd() const
    {
        if (m_pSession)
            m_pSession->m_nHeaderFileEnd = m_pSession->m_nScannedFileSize = 0;
    }
    // The user asked the scan to stop.
    bool StopRequested() const { return m_pSession && m_pSession->m_bStopScan.load() != 0; }

private:
    static void Reset(CProgressCtrl* bar, int range)
    {
        if (!bar)
            return;
        bar->SetRange32(0, range);
        bar->SetPos(0);
        bar->SetStep(1);
    }

    ReaderSession* m_pSession = nullptr;
    CProgressCtrl* m_pTaskBar = nullptr;
    CWnd* m_pTaskText = nullptr;
    CProgressCtrl* m_pOverallBar = nullptr;
    CWnd* m_pOverallLabel = nullptr;
};
