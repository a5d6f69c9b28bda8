#pragma once
// The item previews: the message preview of a Find Message hit, the calendar item preview and the
// task and journal preview. Each is a modal dialog that starts its worker from a 1 ms timer once it
// is shown, receives the item back through the frame as WM_SHOW_ITEM, shows it with the reading
// pane's display steps, and closes once its worker has ended, whether or not an item came: a close
// asked for while the worker runs waits for that end.
#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineRecords.h"
#include "KitDialog.h"
#include "PreviewJobHost.h"
#include "ReadingBody.h"
#include "ReadingControls.h"
#include "WorkerMessages.h"

class CWinThread;

#ifndef WM_RBUTTONDOWN
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
#endif

// Posted by a preview worker to its dialog when its job has ended, whether or not it sent an item.
constexpr UINT WM_PREVIEW_THREAD_ENDED = WM_USER + 41;

// The key and mouse filter that every item preview shares: Esc and Enter do not close the dialog,
// Ctrl+C copies nothing, right clicks do nothing; the close box closes it.
class CPreviewFilterDlg : public CBCGPDialog {
public:
    CPreviewFilterDlg(UINT nIDTemplate, CWnd* parent);
    ~CPreviewFilterDlg() override;

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    // Swallows the right-button presses made anywhere in the dialog from now on (its controls made).
    void FilterRightClicks();
    void OnOK() override {}
    void OnCancel() override {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::unique_ptr<QObject> m_pMouse; // the right-click filter while the controls exist
};

// What the three dialogs share: the body controls, the attachment list and its rule, the key and
// mouse filter, the start timer, the loading state and the close rule.
class CPreviewDlgBase : public CPreviewFilterDlg {
public:
    CPreviewDlgBase(UINT nIDTemplate, std::optional<PreviewRecords> previews, CWnd* parent);
    ~CPreviewDlgBase() override;

    // True from the start of the worker until the item is shown or the worker has ended.
    bool IsLoading() const { return m_bLoading != 0; }

    std::vector<CString> m_arrAttachmentNames;
    std::vector<CString> m_arrAttachmentPaths;
    CListCtrlHiddenSB m_listAttachments;
    CRichEditCtrl m_richBody;
    AttachmentIconTable m_icons;
    int32_t m_bLoading = 0;

protected:
    static constexpr UINT_PTR kStartTimer = 2;
    static constexpr UINT IDC_ATTACHMENTS = 1000;
    static constexpr UINT IDC_BROWSER = 1006;

    virtual CExplorerBase& Browser() = 0;
    // The frame's record of the running worker (null: none runs).
    virtual std::atomic<CWinThread*>* WorkerSlot() = 0;
    virtual void StartPreviewThread() = 0;
    // WM_SHOW_ITEM: the item the worker read, through the frame.
    virtual LRESULT OnShowItem(WPARAM wParam, LPARAM lParam) = 0;
    // Reads an appointment, task or journal entry again on a CPreviewTasksJournalThread.
    void StartItemPreviewThread(const ItemNodeRef& node);

    reading::BodyArea Body();
    // Lists the attachments: names, paths and content references of the item shown.
    void ShowAttachments(const std::vector<CString>& names, const std::vector<CString>& paths, bool stripHorizontalBar);
    void HideAttachments();
    // Points the browser at the view's HTML file while the rich edit shows the body.
    void NavigateHidden(reading::BodyArea& area, const char* fileName);
    // The body of an appointment or task: RTF, else the plain body, else an empty page.
    void ShowItemBody(const CString& rtf, const std::string& rtfBytes, const CString& body);
    void BeginLoading();
    // The item came, or the worker ended without one: the dialog leaves its loading state.
    void EndLoading();
    void CreateBodyControls(const QRect& list, const QRect& browser, const QRect& rich, UINT richId);
    void SetCaption(const CString& text) { SetWindowText(text); }

    void OnTimer(UINT_PTR id) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What the preview reads and asks (none: it shows what it is given and starts no worker).
    std::optional<PreviewRecords> m_previews;

private:
    bool m_bWaitCursor = false;
    bool m_bCloseWhenLoaded = false; // a close came while the worker ran
};

// The message preview of one mail found by Find Message.
class CPreviewMessageDlg : public CPreviewDlgBase {
public:
    explicit CPreviewMessageDlg(std::optional<PreviewRecords> previews, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    LRESULT ShowFoundMessagePreview(WPARAM wParam, LPARAM lParam);

    // The hit to preview, set by the opener before the dialog runs: its kind (1 a mail) and node.
    int32_t m_nItemKind = 0;
    ItemNodeRef m_itemNode;
    bool m_bHasItem = false;

    CExplorer2 m_wndBrowser;
    CMyRichEditCtrl m_richTo, m_richCc;
    CStatic m_labelFrom, m_from, m_labelTo, m_labelCc, m_labelSubject, m_subject, m_labelAttachments;

protected:
    void CreateControls() override;
    CExplorerBase& Browser() override { return m_wndBrowser; }
    std::atomic<CWinThread*>* WorkerSlot() override;
    void StartPreviewThread() override;
    LRESULT OnShowItem(WPARAM wParam, LPARAM lParam) override;
};

// The preview of one appointment.
class CCalendarPreviewDlg : public CPreviewDlgBase {
public:
    explicit CCalendarPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    LRESULT ShowAppointmentPreview(WPARAM wParam, LPARAM lParam);

    ItemNodeRef m_pItemNode; // set by the opener before the dialog runs

    CExplorer1 m_wndBrowser;
    CStatic m_labelSubject, m_subject, m_labelLocation, m_location, m_labelStart, m_start, m_labelEnd, m_end,
        m_labelAttachments;

protected:
    void CreateControls() override;
    CExplorerBase& Browser() override { return m_wndBrowser; }
    std::atomic<CWinThread*>* WorkerSlot() override;
    void StartPreviewThread() override;
    LRESULT OnShowItem(WPARAM wParam, LPARAM lParam) override;
};

// The preview of one task (WM_SHOW_ITEM wParam 12) or journal entry (wParam 10).
class CTasksJournalPreviewDlg : public CPreviewDlgBase {
public:
    explicit CTasksJournalPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    LRESULT ShowTaskOrJournal(WPARAM wParam, LPARAM lParam);

    ItemNodeRef m_pItemNode;
    QColor m_crBackground{0xFF, 0xFF, 0xFF};

    CExplorer1 m_wndBrowser;
    // Each row shows a task's field or a journal entry's: due date or entry type, status or company,
    // start date or start time, percent complete or duration, owner (none for a journal entry).
    CStatic m_labelSubject, m_subject, m_labelDueOrEntryType, m_dueOrEntryType, m_labelStatusOrCompany,
        m_statusOrCompany, m_labelStart, m_start, m_labelCompleteOrDuration, m_completeOrDuration, m_labelOwner,
        m_owner, m_labelAttachments;

protected:
    void CreateControls() override;
    CExplorerBase& Browser() override { return m_wndBrowser; }
    std::atomic<CWinThread*>* WorkerSlot() override;
    void StartPreviewThread() override;
    LRESULT OnShowItem(WPARAM wParam, LPARAM lParam) override;

private:
    void EmptyValueFields();
    void ShowTask(const TaskPreviewRecord& task);
    void ShowJournal(const JournalPreviewRecord& journal);
};

namespace reading {
// The texts of the previews' value fields.
CString JournalDurationText(int64_t minutes);
CString TaskStatusText(int32_t status);
CString TaskPercentText(double percentComplete); // empty for 0 and below
CString PreviewDateTimeText(const DateTimeValue& value); // "%m/%d/%Y %I:%M %p", empty when not valid
CString TaskDateText(uint64_t seconds);                   // "%m/%d/%Y" local, empty for -1
CString JournalStartText(uint64_t fileTime);              // "%m/%d/%Y %I:%M %p" local, empty for none
} // namespace reading
