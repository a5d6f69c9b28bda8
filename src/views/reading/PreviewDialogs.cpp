#include "PreviewDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QWidget>

#include "BodyFiles.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "WinThread.h"

namespace reading {

namespace {

CString FormatInt(UINT id, int64_t value)
{
    QString text = CString::Load(id).q();
    return CString(text.replace(QStringLiteral("%d"), QString::number(value)));
}

QString UsDateTime(const QDateTime& time, bool withTime)
{
    return QLocale::c().toString(time, withTime ? QStringLiteral("MM/dd/yyyy hh:mm AP") : QStringLiteral("MM/dd/yyyy"));
}

} // namespace

CString JournalDurationText(int64_t minutes)
{
    if (minutes <= 0)
        return CString();
    if (minutes < 60)
        return FormatInt(IDS_DURATION_MINUTES, minutes);
    const int64_t hours = minutes / 60;
    if (hours < 24)
        return hours == 1 ? FormatInt(IDS_DURATION_HOUR, 1) : FormatInt(IDS_DURATION_HOURS, hours);
    const int64_t days = hours / 24;
    // Whole weeks from seven days on; five and six days read as days, never "0 weeks".
    if (days < 7)
        return days == 1 ? FormatInt(IDS_DURATION_DAY, 1) : FormatInt(IDS_DURATION_DAYS, days);
    const int64_t weeks = days / 7;
    return weeks == 1 ? FormatInt(IDS_DURATION_WEEK, 1) : FormatInt(IDS_DURATION_WEEKS, weeks);
}

CString TaskStatusText(int32_t status)
{
    switch (status) {
    case 1:
        return CString::Load(IDS_TASK_IN_PROGRESS);
    case 2:
        return CString::Load(IDS_TASK_COMPLETED);
    case 3:
        return CString::Load(IDS_TASK_WAITING);
    case 4:
        return CString::Load(IDS_TASK_DEFERRED);
    default:
        return CString::Load(IDS_TASK_NOT_STARTED);
    }
}

CString TaskPercentText(double percentComplete)
{
    const int percent = percentComplete > 0.0 ? static_cast<int>(percentComplete * 100.0) : 0;
    return percent > 0 ? CString(QStringLiteral("%1 %").arg(percent)) : CString();
}

CString PreviewDateTimeText(const DateTimeValue& value)
{
    if (value.dt == 0 || value.status != 0)
        return CString();
    // The value holds the wall clock time already (days since 1899-12-30).
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime time = base.addMSecs(static_cast<qint64>(value.dt * 86400000.0 + (value.dt >= 0 ? 0.5 : -0.5)));
    return time.isValid() ? CString(UsDateTime(time, true)) : CString();
}

CString TaskDateText(uint64_t seconds)
{
    if (seconds == static_cast<uint64_t>(int64_t{-1}))
        return CString();
    const QDateTime time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::LocalTime);
    return time.isValid() ? CString(UsDateTime(time, false)) : CString();
}

CString JournalStartText(uint64_t fileTime)
{
    const QDateTime time = FileTimeToLocal(fileTime);
    return time.isValid() ? CString(UsDateTime(time, true)) : CString();
}

} // namespace reading

// ---------------------------------------------------------------------------------------------
// What the three previews share

// Hands the dialog the right-button presses made in it, which it swallows.
class RightClickFilter : public QObject {
public:
    explicit RightClickFilter(CPreviewFilterDlg* dialog) : m_dialog(dialog) { qApp->installEventFilter(this); }
    ~RightClickFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (!(press || event->type() == QEvent::ContextMenu))
            return false;
        auto* target = qobject_cast<QWidget*>(watched);
        QWidget* dialog = m_dialog->Widget();
        if (!target || !dialog || (target != dialog && !dialog->isAncestorOf(target)))
            return false;
        if (event->type() == QEvent::ContextMenu)
            return true;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton)
            return false;
        MSG msg;
        msg.hwnd = m_dialog;
        msg.message = event->type() == QEvent::MouseButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONDBLCLK;
        return m_dialog->PreTranslateMessage(&msg) != FALSE;
    }

private:
    CPreviewFilterDlg* m_dialog;
};

CPreviewFilterDlg::CPreviewFilterDlg(UINT nIDTemplate, CWnd* parent) : CBCGPDialog(nIDTemplate, parent)
{
    EnableVisualManagerStyle(TRUE, TRUE);
}

CPreviewFilterDlg::~CPreviewFilterDlg() = default;

void CPreviewFilterDlg::FilterRightClicks()
{
    m_pMouse = std::make_unique<RightClickFilter>(this);
}

LRESULT CPreviewFilterDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        EndDialog(IDCANCEL);
        return 0;
    }
    return CBCGPDialog::WindowProc(message, wParam, lParam);
}

CPreviewDlgBase::CPreviewDlgBase(UINT nIDTemplate, std::optional<PreviewRecords> previews, CWnd* parent)
    : CPreviewFilterDlg(nIDTemplate, parent), m_previews(previews)
{
}

CPreviewDlgBase::~CPreviewDlgBase() = default;

BOOL CPreviewFilterDlg::PreTranslateMessage(MSG* pMsg)
{
    switch (pMsg->message) {
    case WM_KEYDOWN:
        if (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN) {
            pMsg->wParam = 0;
            return TRUE; // neither closes the dialog
        }
        if (pMsg->wParam == 0x43 && (QApplication::keyboardModifiers() & Qt::ControlModifier))
            return TRUE;
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        return TRUE;
    default:
        break;
    }
    return CBCGPDialog::PreTranslateMessage(pMsg);
}

reading::BodyArea CPreviewDlgBase::Body()
{
    reading::BodyArea area;
    area.browser = &Browser();
    area.rich = &m_richBody;
    if (m_previews) {
        area.folder = CString(m_previews->files.m_szTempFolder).ToUtf8();
        area.codePage = m_previews->jobs.LegacyCodePage();
    }
    return area;
}

void CPreviewDlgBase::CreateBodyControls(const QRect& list, const QRect& browser, const QRect& rich, UINT richId)
{
    m_listAttachments.Create(LVS_SMALLICON, list, this, IDC_ATTACHMENTS);
    if (auto* view = qobject_cast<QAbstractItemView*>(m_listAttachments.Widget()))
        view->setSelectionMode(QAbstractItemView::SingleSelection);
    Browser().Create(browser, this, IDC_BROWSER);
    m_richBody.Create(0, rich, this, richId);
    m_richBody.Widget()->setContextMenuPolicy(Qt::NoContextMenu);
    FilterRightClicks();
}

void CPreviewDlgBase::HideAttachments()
{
    if (CWnd* label = GetDlgItem(1046))
        ::ShowWindow(label, SW_HIDE);
    m_listAttachments.ShowWindow(SW_HIDE);
}

void CPreviewDlgBase::ShowAttachments(const std::vector<CString>& names, const std::vector<CString>& paths,
                                      bool stripHorizontalBar)
{
    if (names.empty()) {
        HideAttachments();
        return;
    }
    if (stripHorizontalBar) {
        m_listAttachments.m_bHideScrollBars = 1;
        m_listAttachments.m_nHiddenBars = 0;
        m_listAttachments.ApplyHiddenBars();
    }
    m_listAttachments.SetImageList(m_icons.Icons(), QSize(16, 16));
    if (CWnd* label = GetDlgItem(1046))
        ::ShowWindow(label, SW_SHOW);
    m_listAttachments.ShowWindow(SW_SHOW);
    m_arrAttachmentPaths = paths;
    for (size_t i = 0; i < names.size(); ++i) {
        reading::AddAttachmentRow(m_listAttachments, m_icons, static_cast<int>(i), names[i]);
        m_arrAttachmentNames.push_back(names[i]);
    }
}

void CPreviewDlgBase::NavigateHidden(reading::BodyArea& area, const char* fileName)
{
    Browser().Navigate(area.folder.empty() ? std::filesystem::path() : area.folder / fileName);
}

void CPreviewDlgBase::ShowItemBody(const CString& rtf, const std::string& rtfBytes, const CString& body)
{
    reading::BodyArea area = Body();
    if (rtf.IsEmpty() && body.IsEmpty()) {
        reading::ShowHtmlBody(area, reading::kItemPreviewHtmlFile, std::string_view());
        return;
    }
    NavigateHidden(area, reading::kItemPreviewHtmlFile);
    if (!rtf.IsEmpty())
        reading::ShowRtfBody(area, std::string_view(rtfBytes));
    else
        reading::ShowTextBody(area, body);
}

void CPreviewDlgBase::StartItemPreviewThread(const ItemNodeRef& node)
{
    if ((!node.pNode && !node.pAdvanceNode) || !m_previews)
        return;
    m_previews->run.m_bPreviewMode = 1;
    BeginLoading();
    m_previews->jobs.CreateTempFolder();
    m_previews->jobs.StartItemPreviewJob(node, this, WM_PREVIEW_THREAD_ENDED);
}

void CPreviewDlgBase::BeginLoading()
{
    m_bLoading = 1;
    if (!m_bWaitCursor) {
        m_bWaitCursor = true;
        AfxBeginWaitCursor();
    }
    if (QWidget* widget = Widget())
        widget->setCursor(Qt::BusyCursor); // the application-starting cursor
}

void CPreviewDlgBase::EndLoading()
{
    if (std::atomic<CWinThread*>* slot = WorkerSlot())
        *slot = nullptr;
    m_bLoading = 0;
    if (std::exchange(m_bWaitCursor, false))
        AfxEndWaitCursor();
    if (QWidget* widget = Widget())
        widget->unsetCursor();
    // A close asked for while the worker ran is carried out now.
    if (std::exchange(m_bCloseWhenLoaded, false))
        EndDialog(IDCANCEL);
}

void CPreviewDlgBase::OnTimer(UINT_PTR id)
{
    if (id != kStartTimer)
        return;
    KillTimer(kStartTimer);
    StartPreviewThread();
}

LRESULT CPreviewDlgBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE: {
        // Put off while the worker runs, not lost: its end (with or without an item) clears the slot
        // and closes the dialog then.
        std::atomic<CWinThread*>* slot = WorkerSlot();
        if (slot && slot->load()) {
            m_bCloseWhenLoaded = true;
            return 0;
        }
        EndDialog(IDCANCEL);
        return 0;
    }
    case WM_SHOW_ITEM:
        return OnShowItem(wParam, lParam);
    case WM_PREVIEW_THREAD_ENDED:
        EndLoading();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_ATTACHMENTS && HIWORD(wParam) == NM_DBLCLK) {
            if (m_previews)
                reading::OpenAttachment(m_previews->box, CString(m_previews->files.m_szTempFolder).ToUtf8(), m_arrAttachmentPaths,
                                        m_arrAttachmentNames, m_listAttachments.GetSelectionMark());
            return 0;
        }
        break;
    default:
        break;
    }
    return CPreviewFilterDlg::WindowProc(message, wParam, lParam);
}

namespace {

void BoldLabels(std::initializer_list<CStatic*> labels)
{
    for (CStatic* label : labels)
        if (QWidget* widget = label->Widget()) {
            QFont font = widget->font();
            font.setWeight(QFont::Bold);
            widget->setFont(font);
        }
}

void MakeStatic(CStatic& control, const char16_t* text, const QRect& rect, CWnd* parent, UINT id, bool visible = true)
{
    control.Create(CString(text), visible ? WS_VISIBLE : 0, rect, parent, id);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Message preview

CPreviewMessageDlg::CPreviewMessageDlg(std::optional<PreviewRecords> previews, CWnd* parent)
    : CPreviewDlgBase(433, previews, parent)
{
    SetTemplateSize(605, 401);
}

void CPreviewMessageDlg::CreateControls()
{
    MakeStatic(m_labelFrom, u"From :", Dlu(9, 11, 22, 8), this, 1021);
    MakeStatic(m_from, u"", Dlu(65, 11, 531, 8), this, 1037);
    MakeStatic(m_labelTo, u"To :", Dlu(9, 27, 14, 8), this, 1026);
    m_richTo.Create(WS_VISIBLE, Dlu(65, 24, 531, 14), this, 1155);
    MakeStatic(m_labelCc, u"Cc :", Dlu(9, 42, 14, 8), this, 1028);
    m_richCc.Create(WS_VISIBLE, Dlu(65, 42, 531, 14), this, 1171);
    MakeStatic(m_labelSubject, u"Subject :", Dlu(9, 58, 48, 8), this, 1034);
    MakeStatic(m_subject, u"", Dlu(65, 58, 531, 8), this, 1042);
    MakeStatic(m_labelAttachments, u"Attachments :", Dlu(9, 87, 46, 8), this, 1046, false);
    CreateBodyControls(Dlu(65, 79, 531, 33), Dlu(7, 116, 592, 278), Dlu(7, 116, 591, 278), 1198);
}

BOOL CPreviewMessageDlg::OnInitDialog()
{
    CPreviewDlgBase::OnInitDialog();
    SetTimer(kStartTimer, 1);
    return TRUE;
}

std::atomic<CWinThread*>* CPreviewMessageDlg::WorkerSlot()
{
    return m_previews ? &m_previews->run.m_pSearchPreviewThread : nullptr;
}

void CPreviewMessageDlg::StartPreviewThread()
{
    if (!m_bHasItem || m_nItemKind != 1 || !m_previews)
        return; // nothing to read: no wait, and Close stays allowed
    BeginLoading();
    m_previews->jobs.CreateTempFolder();
    m_previews->jobs.StartFoundMailPreviewJob(m_itemNode, this, WM_PREVIEW_THREAD_ENDED);
}

LRESULT CPreviewMessageDlg::ShowFoundMessagePreview(WPARAM, LPARAM lParam)
{
    m_richBody.SetWindowText(CString());
    if (const auto* entry = reinterpret_cast<const MailListEntry*>(lParam)) {
        m_from.SetWindowText(entry->strFrom);
        m_richTo.SetWindowText(entry->strTo);
        m_subject.SetWindowText(entry->strSubject);
        m_richCc.SetWindowText(entry->strCc);
        SetCaption(entry->strSubject);
        if (entry->strCc.IsEmpty()) {
            m_labelCc.ShowWindow(SW_HIDE);
            m_richCc.ShowWindow(SW_HIDE);
        }
        if (!m_previews)
            return 0;
        m_wndBrowser.SetAttachments({entry->arrAttachmentNames, entry->arrAttachmentPaths, entry->arrAttachmentRefs});
        reading::BodyArea area = Body();
        if (!entry->strHtml.IsEmpty()) {
            reading::ShowHtmlBody(area, reading::kMessagePreviewHtmlFile, entry->htmlBytes);
        } else if (!entry->strRtf.IsEmpty() || !entry->strBody.IsEmpty()) {
            // The hidden browser keeps the page of "temphtml1.htm"; the rich edit shows the body.
            NavigateHidden(area, reading::kMessagePreviewHtmlFile);
            if (!entry->strRtf.IsEmpty())
                reading::ShowRtfBody(area, std::string_view(entry->rtfBytes));
            else
                reading::ShowTextBody(area, entry->strBody); // a plain body is text here, RTF signature or not
        } else {
            reading::ShowHtmlBody(area, reading::kMessagePreviewHtmlFile, std::string_view());
        }
        ShowAttachments(entry->arrAttachmentNames, entry->arrAttachmentPaths, true);
    }
    EndLoading();
    return 0;
}

LRESULT CPreviewMessageDlg::OnShowItem(WPARAM wParam, LPARAM lParam)
{
    return ShowFoundMessagePreview(wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Calendar item preview

CCalendarPreviewDlg::CCalendarPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent)
    : CPreviewDlgBase(384, previews, parent)
{
    SetTemplateSize(572, 258);
}

void CCalendarPreviewDlg::CreateControls()
{
    MakeStatic(m_labelSubject, u"Subject:", Dlu(7, 7, 55, 10), this, 1034);
    MakeStatic(m_subject, u"Static", Dlu(80, 7, 458, 10), this, 1042);
    MakeStatic(m_labelLocation, u"Location:", Dlu(7, 26, 55, 10), this, 1085);
    MakeStatic(m_location, u"Static", Dlu(80, 26, 458, 10), this, 1087);
    MakeStatic(m_labelStart, u"Start Time:", Dlu(7, 45, 55, 10), this, 1090);
    MakeStatic(m_start, u"Static", Dlu(80, 45, 458, 10), this, 1092);
    MakeStatic(m_labelEnd, u"End Time:", Dlu(7, 64, 55, 10), this, 1094);
    MakeStatic(m_end, u"Static", Dlu(80, 64, 458, 10), this, 1096);
    MakeStatic(m_labelAttachments, u"Attachments:", Dlu(7, 84, 55, 10), this, 1046, false);
    CreateBodyControls(Dlu(80, 79, 486, 23), Dlu(5, 105, 565, 145), Dlu(5, 105, 565, 145), 1208);
    BoldLabels({&m_labelSubject, &m_labelLocation, &m_labelStart, &m_labelEnd, &m_labelAttachments});
}

BOOL CCalendarPreviewDlg::OnInitDialog()
{
    CPreviewDlgBase::OnInitDialog();
    if (m_previews) {
        m_previews->run.m_bPreviewMode = 1;
        m_previews->views.m_hCalendarPreview = this;
    }
    SetTimer(kStartTimer, 1);
    for (CStatic* field : {&m_subject, &m_location, &m_start, &m_end})
        field->SetWindowText(CString());
    m_richBody.SetWindowText(CString());
    m_richBody.ShowWindow(SW_HIDE);
    return TRUE;
}

std::atomic<CWinThread*>* CCalendarPreviewDlg::WorkerSlot()
{
    return m_previews ? &m_previews->views.m_pTaskJournalPreviewThread : nullptr;
}

void CCalendarPreviewDlg::StartPreviewThread()
{
    StartItemPreviewThread(m_pItemNode);
}

LRESULT CCalendarPreviewDlg::ShowAppointmentPreview(WPARAM, LPARAM lParam)
{
    for (CStatic* field : {&m_subject, &m_location, &m_start, &m_end})
        field->SetWindowText(CString());
    if (const auto* record = reinterpret_cast<const AppointmentPreviewRecord*>(lParam)) {
        m_subject.SetWindowText(record->strSubject);
        m_location.SetWindowText(record->strLocation);
        SetCaption(record->strSubject);
        m_start.SetWindowText(reading::PreviewDateTimeText(record->start));
        m_end.SetWindowText(reading::PreviewDateTimeText(record->end));
        m_wndBrowser.SetAttachments({record->arrAttachmentNames, record->arrAttachmentPaths, record->arrAttachmentRefs});
        ShowItemBody(record->strBodyRtf, record->rtfBytes, record->strBodyHtml); // the plain body
        ShowAttachments(record->arrAttachmentNames, record->arrAttachmentPaths, true);
    }
    EndLoading();
    return 0;
}

LRESULT CCalendarPreviewDlg::OnShowItem(WPARAM wParam, LPARAM lParam)
{
    return ShowAppointmentPreview(wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Task and journal preview

CTasksJournalPreviewDlg::CTasksJournalPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent)
    : CPreviewDlgBase(498, previews, parent)
{
    SetTemplateSize(572, 246);
}

void CTasksJournalPreviewDlg::CreateControls()
{
    MakeStatic(m_labelSubject, u"Subject:", Dlu(7, 8, 47, 10), this, 1151);
    MakeStatic(m_subject, u"Static", Dlu(63, 10, 477, 8), this, 1158);
    MakeStatic(m_labelDueOrEntryType, u"Due Date:", Dlu(7, 25, 47, 10), this, 1164);
    MakeStatic(m_dueOrEntryType, u"Static", Dlu(63, 25, 119, 8), this, 1168);
    MakeStatic(m_labelStatusOrCompany, u"Status:", Dlu(189, 25, 58, 8), this, 1173);
    MakeStatic(m_statusOrCompany, u"Static", Dlu(255, 25, 287, 8), this, 1179);
    MakeStatic(m_labelStart, u"Start Date:", Dlu(7, 42, 47, 10), this, 1184);
    MakeStatic(m_start, u"Static", Dlu(63, 42, 119, 8), this, 1190);
    MakeStatic(m_labelCompleteOrDuration, u"% Complete:", Dlu(189, 42, 58, 8), this, 1196);
    MakeStatic(m_completeOrDuration, u"Static", Dlu(255, 42, 287, 8), this, 1200);
    MakeStatic(m_labelOwner, u"Owner:", Dlu(7, 59, 47, 10), this, 1202);
    MakeStatic(m_owner, u"Static", Dlu(63, 59, 297, 8), this, 1205);
    MakeStatic(m_labelAttachments, u"Attachments:", Dlu(7, 83, 54, 10), this, 1046, false);
    CreateBodyControls(Dlu(70, 74, 488, 26), Dlu(7, 103, 564, 135), Dlu(7, 102, 564, 137), 1208);
    BoldLabels({&m_labelSubject, &m_labelDueOrEntryType, &m_labelStatusOrCompany, &m_labelStart,
                &m_labelCompleteOrDuration, &m_labelOwner, &m_labelAttachments});
}

BOOL CTasksJournalPreviewDlg::OnInitDialog()
{
    CPreviewDlgBase::OnInitDialog();
    if (m_previews) {
        m_previews->views.m_bTaskJournalPreview = 1;
        m_previews->run.m_bTaskJournalPreviewWaiting = 1; // the post routines fill the preview records
        m_previews->views.m_hTaskJournalPreview = this;
    }
    EmptyValueFields();
    SetTimer(kStartTimer, 1);
    m_richBody.SetWindowText(CString());
    m_richBody.ShowWindow(SW_HIDE);
    return TRUE;
}

std::atomic<CWinThread*>* CTasksJournalPreviewDlg::WorkerSlot()
{
    return m_previews ? &m_previews->views.m_pTaskJournalPreviewThread : nullptr;
}

void CTasksJournalPreviewDlg::StartPreviewThread()
{
    StartItemPreviewThread(m_pItemNode);
}

void CTasksJournalPreviewDlg::EmptyValueFields()
{
    for (CStatic* field :
         {&m_subject, &m_dueOrEntryType, &m_statusOrCompany, &m_start, &m_completeOrDuration, &m_owner})
        field->SetWindowText(CString());
}

void CTasksJournalPreviewDlg::ShowTask(const TaskPreviewRecord& task)
{
    EmptyValueFields();
    SetCaption(task.strSubject);
    m_dueOrEntryType.SetWindowText(reading::TaskDateText(task.ftDue));
    m_start.SetWindowText(reading::TaskDateText(task.ftStart));
    m_subject.SetWindowText(task.strSubject);
    m_statusOrCompany.SetWindowText(reading::TaskStatusText(task.nStatus));
    m_completeOrDuration.SetWindowText(reading::TaskPercentText(task.dPercentComplete));
    m_owner.SetWindowText(task.strOwner);
    m_wndBrowser.SetAttachments({task.arrAttachmentNames, task.arrAttachmentPaths, task.arrAttachmentRefs});
    ShowItemBody(task.strBodyRtf, task.rtfBytes, task.strBodyHtml); // the plain body
    ShowAttachments(task.arrAttachmentNames, task.arrAttachmentPaths, true);
}

void CTasksJournalPreviewDlg::ShowJournal(const JournalPreviewRecord& journal)
{
    SetCaption(journal.strSubject);
    m_subject.SetWindowText(journal.strSubject);
    m_dueOrEntryType.SetWindowText(journal.strLine2);
    m_statusOrCompany.SetWindowText(journal.strLine3);
    m_start.SetWindowText(reading::JournalStartText(journal.ftStart));
    m_completeOrDuration.SetWindowText(reading::JournalDurationText(static_cast<int64_t>(journal.nDuration)));
    m_wndBrowser.SetAttachments({journal.arrAttachmentNames, journal.arrAttachmentPaths, journal.arrAttachmentRefs});
    reading::BodyArea area = Body();
    // The record's fifth text is the RTF text, its fourth the plain body. The RTF goes to the view as
    // its own bytes, like every other RTF body.
    if (!journal.strExtra1.IsEmpty())
        reading::ShowRtfBody(area, std::string_view(journal.rtfBytes));
    else if (!journal.strBodyRtf.IsEmpty())
        reading::ShowTextBody(area, journal.strBodyRtf);
    else
        reading::ShowHtmlBody(area, reading::kItemPreviewHtmlFile, journal.htmlBytes);
    ShowAttachments(journal.arrAttachmentNames, journal.arrAttachmentPaths, false);
}

LRESULT CTasksJournalPreviewDlg::ShowTaskOrJournal(WPARAM wParam, LPARAM lParam)
{
    AfxBeginWaitCursor();
    if (wParam == 10) {
        m_labelSubject.SetWindowText(CString::Load(IDS_JOURNAL_SUBJECT));
        m_labelDueOrEntryType.SetWindowText(CString::Load(IDS_JOURNAL_ENTRY_TYPE));
        m_labelStatusOrCompany.SetWindowText(CString::Load(IDS_JOURNAL_COMPANY));
        m_labelStart.SetWindowText(CString::Load(IDS_JOURNAL_START_TIME));
        m_labelCompleteOrDuration.SetWindowText(CString::Load(IDS_JOURNAL_DURATION));
        m_labelOwner.SetWindowText(CString());
        EmptyValueFields();
        if (const auto* journal = reinterpret_cast<const JournalPreviewRecord*>(lParam))
            ShowJournal(*journal);
    } else if (wParam == 12) {
        if (const auto* task = reinterpret_cast<const TaskPreviewRecord*>(lParam))
            ShowTask(*task);
    }
    if ((wParam == 10 || wParam == 12) && m_previews) {
        m_previews->views.m_bTaskJournalPreview = 0;
        m_previews->run.m_bTaskJournalPreviewWaiting = 0;
    }
    EndLoading();
    AfxEndWaitCursor();
    return 0;
}

LRESULT CTasksJournalPreviewDlg::OnShowItem(WPARAM wParam, LPARAM lParam)
{
    return ShowTaskOrJournal(wParam, lParam);
}
