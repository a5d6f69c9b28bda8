/*
 * Collects how a PST is to be split, by mail address, date range and size, and writes it into the
 * session when the user applies. While the dialog is open the choices live in its own flags and
 * controls. A one-shot timer started in OnInitDialog loads the addresses through a nested progress
 * dialog, with OnAddMailId adding a row per message. OnApplySettings then runs the address, date
 * and size checks in that order; the first that fails keeps the dialog open, and success reports 1
 * through m_pResult, cancelling -1. The small spin control at the top serves the months field and
 * keeps its position solely in the text of that field.
 */
#include "SplitOptionDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include "DialogTexts.h"
#include "KitDpi.h"
#include "MailListLoading.h"
#include "MessageBoxHost.h"
#include "ProgressDlgs.h"
#include "ScanSession.h"
#include "SaveDialogs.h"
#include "StringTable.h"
#include "WorkerMessages.h"

namespace {
// Serves as the upper bound of the arrows and as the limit in ApplyDates, which also has to catch
// typed numbers.
constexpr int kMaxMonths = 480;

// The leading decimal digits of a text as a number; 0 without any (a long run stops growing).
int LeadingNumber(const QString& text)
{
    // "12ab" gives 12; "ab" and an empty text give 0.
    int value = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            break;
        // The cap holds value * 10 + 9 at 10,000,009 at most, well inside int, and a capped number
        // still fails the months limit.
        value = std::min(value * 10 + c.digitValue(), 1'000'000);
    }
    return value;
}

} // namespace

std::time_t LocalMidnight(std::time_t t)
{
    std::tm local{};
    // A time that cannot be converted comes back unchanged.
    if (!localtime_r(&t, &local))
        return t;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving holds at midnight. On the day of a clock
    // change the setting at the given hour can differ from that at midnight, and keeping it would
    // put the result an hour off.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// ---------------------------------------------------------------------------------------------
// Up-down arrows

bool CSpinButtonCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const int delta : {1, -1}) {
        auto* arrow = new QToolButton(box);
        arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        // A held arrow keeps sending clicked, so Nudge runs repeatedly.
        arrow->setAutoRepeat(true);
        arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The handler keeps a pointer to this control, which must live as long as its arrows can
        // be clicked.
        QObject::connect(arrow, &QToolButton::clicked, arrow, [this, delta] { Nudge(delta); });
        layout->addWidget(arrow);
    }
    AttachWidget(box, parent, id);
    box->setGeometry(rect);
    box->setVisible(style & WS_VISIBLE);
    return true;
}

void CSpinButtonCtrl::SetRange32(int lower, int upper)
{
    // Bounds given in reverse are put in order; std::clamp requires the lower one first.
    m_nLower = std::min(lower, upper);
    m_nUpper = std::max(lower, upper);
}

int CSpinButtonCtrl::GetPos32() const
{
    // Read afresh from the text, so a typed number counts at once. Without a buddy, or without
    // leading digits, the position is 0, which may lie below the range.
    return m_pBuddy ? LeadingNumber(m_pBuddy->GetWindowText().q()) : 0;
}

void CSpinButtonCtrl::SetPos32(int pos)
{
    // With the range 1 to 480, a position of 0 is written as 1. Without a buddy the call has no
    // effect.
    if (m_pBuddy)
        m_pBuddy->SetWindowText(CString(QString::number(std::clamp(pos, m_nLower, m_nUpper))));
}

void CSpinButtonCtrl::Nudge(int delta)
{
    // The text is brought into the range first, then moved, then wrapped: 480 goes up to 1 and 1
    // goes down to 480. A typed 999 counts as 480, so the up arrow leads to 1.
    int pos = std::clamp(GetPos32(), m_nLower, m_nUpper) + delta;
    if (pos > m_nUpper)
        pos = m_nLower;
    else if (pos < m_nLower)
        pos = m_nUpper;
    SetPos32(pos);
}

// ---------------------------------------------------------------------------------------------
// Split options

CSplitOptionDlg::CSplitOptionDlg(ScanSession& session, MailListLoading& loading, MessageBoxHost& box, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_session(session), m_loading(loading), m_box(box)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
    // The end position means that no listing has begun: OnAddMailId inserts nothing until a
    // message with index 0 sets the iterator to the first address.
    m_itNextAddress = m_session.m_setAllAddresses.cend();
}

void CSplitOptionDlg::CreateControls()
{
    SetTemplateSize(368, 280);
    m_grpSplit.Create(u"Split PST File", WS_VISIBLE | BS_GROUPBOX, Dlu(7, 5, 354, 248), this, IDC_SPLIT_GROUP);
    m_grpMail.Create(u"By Mail ID", WS_VISIBLE | BS_GROUPBOX, Dlu(14, 17, 340, 106), this, UINT(-1));
    m_chkByMailId.Create(u"Split By Mail ID", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(22, 30, 80, 10), this, IDC_BY_MAIL_ID);
    m_helpButtons[0].Create(Dlu(104, 29, 16, 16), this, IDC_MAIL_ID_HELP);
    m_listMailIds.Create(WS_VISIBLE | LVS_REPORT, Dlu(22, 46, 234, 70), this, IDC_MAIL_IDS);
    m_btnSelectAll.Create(u"Select All", WS_VISIBLE, Dlu(266, 60, 80, 14), this, IDC_SELECT_ALL);
    m_btnUnselectAll.Create(u"Unselect All", WS_VISIBLE, Dlu(266, 80, 80, 14), this, IDC_UNSELECT_ALL);

    m_grpDate.Create(u"By Date Range", WS_VISIBLE | BS_GROUPBOX, Dlu(14, 127, 340, 56), this, UINT(-1));
    m_chkByDate.Create(u"Split By Date Range", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(22, 140, 90, 10), this, IDC_BY_DATE);
    m_helpButtons[1].Create(Dlu(114, 139, 16, 16), this, IDC_DATE_HELP);
    m_radioLastMonths.Create(u"in the last ", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, Dlu(22, 161, 46, 10), this,
                             IDC_LAST_MONTHS);
    m_editMonths.Create(WS_VISIBLE, Dlu(70, 159, 26, 13), this, IDC_MONTHS);
    m_spinMonths.Create(WS_VISIBLE, Dlu(96, 159, 10, 13), this, IDC_MONTHS_SPIN);
    m_stMonths.Create(u"month(s)", WS_VISIBLE, Dlu(110, 161, 34, 8), this, IDC_MONTHS_LABEL);
    m_radioBetween.Create(u"between", WS_VISIBLE | BS_AUTORADIOBUTTON, Dlu(150, 161, 40, 10), this, IDC_BETWEEN);
    m_dateFrom.Create(WS_VISIBLE, Dlu(192, 159, 70, 13), this, IDC_FROM);
    m_stAnd.Create(u"and", WS_VISIBLE, Dlu(266, 161, 16, 8), this, IDC_AND_LABEL);
    m_dateTo.Create(WS_VISIBLE, Dlu(282, 159, 66, 13), this, IDC_TO);

    m_grpSize.Create(u"By Size", WS_VISIBLE | BS_GROUPBOX, Dlu(14, 187, 340, 58), this, UINT(-1));
    m_chkBySize.Create(u"By Size", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(22, 200, 60, 10), this, IDC_BY_SIZE);
    m_helpButtons[2].Create(Dlu(84, 199, 16, 16), this, IDC_SIZE_HELP);
    m_stSize.Create(u"Select size:", WS_VISIBLE, Dlu(22, 222, 44, 8), this, IDC_SIZE_LABEL);
    m_comboSizes.Create(WS_VISIBLE, Dlu(68, 220, 50, 13), this, IDC_SIZES);
    m_stGb.Create(u"GB", WS_VISIBLE, Dlu(122, 222, 20, 8), this, IDC_GB_LABEL);

    m_btnCancel.Create(u"Cancel", WS_VISIBLE, Dlu(244, 258, 56, 16), this, IDC_CANCEL);
    m_btnApply.Create(u"Apply Settings", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(305, 258, 56, 16), this, IDOK);

    // The months edit takes digits only.
    if (auto* edit = qobject_cast<QLineEdit*>(m_editMonths.Widget()))
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    // ApplySize reads these texts back as numbers of gigabytes, so an entry must begin with its
    // digits.
    for (const char16_t* size : {u"1", u"2", u"5", u"7", u"10"})
        m_comboSizes.AddString(CString(size));
}

BOOL CSplitOptionDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    const UINT bitmap = ChooseByDpiScale(GetDpiScale(Widget()), 290, 376, 401, 324);
    for (CHoverButton& button : m_helpButtons) {
        button.LoadBitmaps(bitmap);
        button.SetToolTipText(CString::Load(IDS_CLICK_FOR_DETAILS));
    }
    m_listMailIds.SetCheckBoxes(true);
    m_listMailIds.InsertColumn(0, CString::Load(IDS_MAIL_IDS), LVCFMT_LEFT, 250);
    // Holds back the button refresh while rows are being added and checked; LoadAddresses raises
    // it when the list is complete.
    m_bListReady = 0;
    Enable({IDC_BETWEEN, IDC_LAST_MONTHS, IDC_MONTHS, IDC_FROM, IDC_TO}, false);
    // Both pickers start at today.
    m_tTo = m_tFrom = std::time(nullptr);
    m_dateFrom.SetTime(m_tFrom);
    m_dateTo.SetTime(m_tTo);
    // Buddy and range come before the position: SetPos32 writes into the buddy and clamps to the
    // range.
    m_spinMonths.SetBuddy(&m_editMonths);
    m_spinMonths.SetRange32(1, kMaxMonths);
    m_spinMonths.SetPos32(1);
    // No size is selected until the size option is switched on, when OnSplitBySize picks the
    // first.
    m_comboSizes.SetCurSel(-1);
    // Must precede ResetOptionControls, which sets m_bByMailId to 1 again.
    m_bLastMonths = m_bBetweenDates = m_bByDate = m_bByMailId = m_bBySize = 0;
    ResetOptionControls();
    // The addresses are listed once the dialog is on screen.
    SetTimer(kLoadTimer, kLoadDelayMs);
    return TRUE;
}

BOOL CSplitOptionDlg::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

void CSplitOptionDlg::Enable(std::initializer_list<UINT> ids, bool enable)
{
    for (const UINT id : ids) {
        // An id without a control is passed over.
        if (CWnd* control = GetDlgItem(static_cast<int>(id)))
            control->EnableWindow(enable);
    }
}

void CSplitOptionDlg::Show(std::initializer_list<UINT> ids, bool show)
{
    for (const UINT id : ids) {
        if (auto* control = dynamic_cast<CWidgetWnd*>(GetDlgItem(static_cast<int>(id))))
            control->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
}

void CSplitOptionDlg::ResetOptionControls()
{
    Enable({IDC_LAST_MONTHS, IDC_MONTHS, IDC_MONTHS_SPIN, IDC_MONTHS_LABEL, IDC_BETWEEN, IDC_FROM, IDC_AND_LABEL, IDC_TO,
            IDC_SIZES, IDC_GB_LABEL, IDC_SIZE_LABEL},
           false);
    // Hidden for a moment only: OnSplitByMailId at the end of this method shows the list and its
    // buttons again.
    Show({IDC_MAIL_IDS, IDC_SELECT_ALL, IDC_UNSELECT_ALL}, false);
    m_chkByMailId.SetCheck(BST_CHECKED);
    // Checked and greyed, because the address option is part of every split.
    m_chkByMailId.EnableWindow(FALSE);
    OnSplitByMailId();
}

BOOL CSplitOptionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_CANCEL: EndCancelled(); return TRUE;
    case IDC_SELECT_ALL: OnSelectAll(); return TRUE;
    case IDC_UNSELECT_ALL: OnUnselectAll(); return TRUE;
    case IDC_MAIL_IDS:
        // The list sends other notifications too; a change to an item is the one that can alter
        // the checks.
        if (HIWORD(wParam) == LVN_ITEMCHANGED)
            OnMailIdItemChanged();
        return TRUE;
    case IDC_BY_MAIL_ID: OnSplitByMailId(); return TRUE;
    case IDC_BY_DATE: OnSplitByDate(); return TRUE;
    case IDC_LAST_MONTHS: OnLastMonths(); return TRUE;
    case IDC_BETWEEN: OnBetweenDates(); return TRUE;
    case IDC_BY_SIZE: OnSplitBySize(); return TRUE;
    case IDC_MAIL_ID_HELP:
    case IDC_DATE_HELP:
    case IDC_SIZE_HELP: ShowHelpTopic(kTopicSplit); return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

LRESULT CSplitOptionDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ADD_SPLIT_MAIL_ID: return OnAddMailId(wParam);
    case WM_CLOSE: EndCancelled(); return 0;
    default: return CBCGPDialog::WindowProc(message, wParam, lParam);
    }
}

void CSplitOptionDlg::SetResult(int result)
{
    // The caller may leave m_pResult null; then the value passed to EndDialog is the sole result.
    if (m_pResult)
        *m_pResult = result;
}

void CSplitOptionDlg::EndCancelled()
{
    SetResult(-1);
    EndDialog(IDCANCEL);
}

void CSplitOptionDlg::OnTimer(UINT_PTR id)
{
    if (id != kLoadTimer)
        return;
    // Stopped before the loading starts: LoadAddresses runs a modal dialog whose message loop
    // would otherwise let the timer fire again and list the addresses a second time.
    KillTimer(kLoadTimer);
    LoadAddresses();
}

void CSplitOptionDlg::LoadAddresses()
{
    // Without addresses there are no rows to check, so both buttons go grey and ApplyAddresses
    // later sets no filter.
    if (m_session.m_setAllAddresses.empty()) {
        m_btnSelectAll.EnableWindow(FALSE);
        m_btnUnselectAll.EnableWindow(FALSE);
        return;
    }
    CShowProgressDlg loading(m_session, m_loading, this);
    loading.m_nAddressCount = static_cast<int>(m_session.m_setAllAddresses.size());
    loading.m_pAddressTarget = this;
    // The rows arrive in OnAddMailId while this call runs, so the height and the buttons can be
    // worked out after it returns.
    loading.DoModal();
    m_listMailIds.FitHeightToRows();
    m_bListReady = 1;
    // Every address comes checked.
    UpdateListButtons();
}

// Expects the indexes 0, 1, 2 and so on in order. The iterator moves one address per message
// instead of walking from the start each time, and index 0 begins a new pass.
LRESULT CSplitOptionDlg::OnAddMailId(WPARAM wParam)
{
    const auto& all = m_session.m_setAllAddresses;
    if (all.empty())
        return 0;
    const auto index = static_cast<uint32_t>(wParam);
    if (index == 0)
        m_itNextAddress = all.cbegin();
    else if (m_itNextAddress != all.cend())
        ++m_itNextAddress;
    // A message past the last address adds no row.
    if (m_itNextAddress == all.cend())
        return 0;
    const int row = m_listMailIds.InsertItem(static_cast<int>(index), *m_itNextAddress);
    m_listMailIds.SetCheck(row, true);
    return 0;
}

// Each button is enabled if it would change something: with three rows checked and one not, both
// are; with every row checked, Unselect All alone; with an empty list, neither.
void CSplitOptionDlg::UpdateListButtons()
{
    bool anyChecked = false, anyUnchecked = false;
    for (int i = 0; i < m_listMailIds.GetItemCount(); ++i)
        (m_listMailIds.GetCheck(i) ? anyChecked : anyUnchecked) = true;
    m_btnUnselectAll.EnableWindow(anyChecked);
    m_btnSelectAll.EnableWindow(anyUnchecked);
}

void CSplitOptionDlg::OnSelectAll()
{
    // Lowered during the loop, since a changed check can come back as an item notification and
    // each would scan the whole list again. The buttons are set once afterwards.
    m_bListReady = 0;
    for (int i = 0; i < m_listMailIds.GetItemCount(); ++i)
        m_listMailIds.SetCheck(i, true);
    if (m_listMailIds.GetItemCount() > 0) {
        m_btnSelectAll.EnableWindow(FALSE);
        m_btnUnselectAll.EnableWindow(TRUE);
    }
    m_bListReady = 1;
}

void CSplitOptionDlg::OnUnselectAll()
{
    // As in OnSelectAll, keeps the notifications of the loop from rescanning the list.
    m_bListReady = 0;
    for (int i = 0; i < m_listMailIds.GetItemCount(); ++i)
        m_listMailIds.SetCheck(i, false);
    if (m_listMailIds.GetItemCount() > 0) {
        m_btnSelectAll.EnableWindow(TRUE);
        m_btnUnselectAll.EnableWindow(FALSE);
    }
    m_bListReady = 1;
}

void CSplitOptionDlg::OnMailIdItemChanged()
{
    if (m_bListReady)
        UpdateListButtons();
}

void CSplitOptionDlg::OnSplitByMailId()
{
    // The option cannot be switched off.
    if (m_chkByMailId.GetCheck() != BST_CHECKED)
        m_chkByMailId.SetCheck(BST_CHECKED);
    m_bByMailId = 1;
    // Greys the inputs of date and size; OnSplitByDate and OnSplitBySize enable them again when
    // their own boxes are checked.
    Enable({IDC_BETWEEN, IDC_LAST_MONTHS, IDC_AND_LABEL, IDC_MONTHS_SPIN, IDC_MONTHS, IDC_FROM, IDC_TO, IDC_SIZES,
            IDC_GB_LABEL, IDC_SIZE_LABEL},
           false);
    Show({IDC_MAIL_IDS, IDC_SELECT_ALL, IDC_UNSELECT_ALL}, true);
}

void CSplitOptionDlg::OnSplitByDate()
{
    // Saves the dates now in the pickers, because OnBetweenDates writes m_tFrom and m_tTo back
    // into them. Without this, switching the option off and on would bring back older dates.
    ReadControls();
    if (m_chkByDate.GetCheck() != BST_CHECKED) {
        m_bByDate = 0;
        Enable({IDC_LAST_MONTHS, IDC_MONTHS, IDC_MONTHS_SPIN, IDC_MONTHS_LABEL, IDC_BETWEEN, IDC_FROM, IDC_AND_LABEL,
                IDC_TO},
               false);
        return;
    }
    m_bByDate = 1;
    Enable({IDC_BETWEEN, IDC_LAST_MONTHS}, true);
    // No addresses are lost by this: ApplyAddresses rebuilds the set from the checked rows.
    m_session.m_setSelectedAddresses.clear();
    // A range chosen before the option was switched off is taken up again; otherwise the months
    // range is the default.
    if (m_radioBetween.GetCheck() == BST_CHECKED) {
        m_radioBetween.SetCheck(BST_CHECKED);
        OnBetweenDates();
    } else {
        m_radioLastMonths.SetCheck(BST_CHECKED);
        OnLastMonths();
    }
}

void CSplitOptionDlg::OnLastMonths()
{
    m_bLastMonths = 1;
    m_bBetweenDates = 0;
    const int pos = m_spinMonths.GetPos32();
    // An empty field reads as 0 and becomes 1; a number above the range is clamped by SetPos32, so
    // 999 becomes 480.
    m_spinMonths.SetPos32(pos > 0 ? pos : 1);
    Enable({IDC_FROM, IDC_TO, IDC_AND_LABEL}, false);
    Enable({IDC_MONTHS_SPIN, IDC_MONTHS_LABEL, IDC_MONTHS}, true);
}

void CSplitOptionDlg::OnBetweenDates()
{
    m_bLastMonths = 0;
    m_bBetweenDates = 1;
    m_dateFrom.SetTime(m_tFrom);
    m_dateTo.SetTime(m_tTo);
    Enable({IDC_FROM, IDC_TO, IDC_AND_LABEL}, true);
    Enable({IDC_MONTHS_SPIN, IDC_MONTHS_LABEL, IDC_MONTHS}, false);
}

void CSplitOptionDlg::OnSplitBySize()
{
    if (m_chkBySize.GetCheck() != BST_CHECKED) {
        m_bBySize = 0;
        Enable({IDC_SIZES, IDC_GB_LABEL, IDC_SIZE_LABEL}, false);
        return;
    }
    m_bBySize = 1;
    m_session.m_setSelectedAddresses.clear();
    Enable({IDC_SIZES, IDC_GB_LABEL, IDC_SIZE_LABEL}, true);
    Show({IDC_SIZES, IDC_GB_LABEL, IDC_SIZE_LABEL}, true);
    // A size chosen earlier is kept when the option is switched off and on again.
    if (m_comboSizes.GetCurSel() < 0)
        m_comboSizes.SetCurSel(0);
}

void CSplitOptionDlg::ReadControls()
{
    m_tFrom = m_dateFrom.GetTime();
    m_tTo = m_dateTo.GetTime();
}

void CSplitOptionDlg::OnApplySettings()
{
    ReadControls();
    // The order matters: ApplyAddresses resets m_bFilterSave and ApplyDates raises it again for a
    // date range. The other way round, a date split with every address checked would lose its
    // filter.
    if (!ApplyAddresses() || !ApplyDates() || !ApplySize())
        return;
    SetResult(1);
    EndDialog(IDOK);
}

bool CSplitOptionDlg::ApplyAddresses()
{
    // Every listed address still checked, or none listed, filters nothing: a date or size split then
    // keeps the mails without an address too.
    m_session.m_bSplitByMailId = 0;
    const int rows = m_listMailIds.GetItemCount();
    std::set<CString> checked;
    for (int i = 0; i < rows; ++i) {
        if (m_listMailIds.GetCheck(i))
            checked.insert(m_listMailIds.GetItemText(i, 0));
    }
    m_session.m_setSelectedAddresses.clear();
    m_session.m_bFilterSave = 0;
    // Rows without a single check would select nothing to save, so the user is asked to choose. An
    // empty list passes.
    if (rows > 0 && checked.empty()) {
        m_box.ShowMessage(CString::Load(IDS_SELECT_ONE_ADDRESS), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    // Three of five rows checked make a filter of those three; five of five, or none of none,
    // leave the flags at 0.
    if (static_cast<int>(checked.size()) < rows) {
        m_session.m_setSelectedAddresses = std::move(checked);
        m_session.m_bFilterSave = 1;
        m_session.m_bSplitByMailId = 1;
    }
    return true;
}

bool CSplitOptionDlg::ApplyDates()
{
    // From local midnight of the first day to local midnight of the last, both included.
    m_session.m_bSplitByDate = m_session.m_bSplitLastMonths = m_session.m_bSplitBetweenDates = 0;
    if (!m_bByDate)
        return true;
    // Dates entered in reverse are exchanged, so 20 May to 3 May is taken as 3 May to 20 May.
    if (m_tFrom > m_tTo)
        std::swap(m_tFrom, m_tTo);
    m_tFrom = LocalMidnight(m_tFrom);
    m_tTo = LocalMidnight(m_tTo);
    m_session.m_bFilterSave = 1;
    m_session.m_bSplitByDate = m_bByDate;
    m_session.m_bSplitLastMonths = m_bLastMonths;
    m_session.m_bSplitBetweenDates = m_bBetweenDates;
    m_session.m_tSplitFrom = m_tFrom;
    m_session.m_tSplitTo = m_tTo;
    if (m_bLastMonths) {
        // Read from the text and not from the arrows, because the field accepts numbers outside
        // their range. An empty field gives 0 and 481 is too large; both are refused and replaced
        // by 1 for another try.
        const int months = LeadingNumber(m_editMonths.GetWindowText().q());
        if (months < 1 || months > kMaxMonths) {
            m_box.ShowMessage(CString::Load(IDS_MONTHS_RANGE), MB_KIND_ERROR, 1, 0, 0);
            m_editMonths.SetWindowText(CString(u"1"));
            return false;
        }
        // Replaces the start of the range alone; its end stays the midnight stored above.
        m_session.m_tSplitFrom = MonthsBackStart(months);
    }
    return true;
}

bool CSplitOptionDlg::ApplySize()
{
    // A part never larger than the source.
    m_session.m_bSplitBySize = 0;
    // Without the size option the source file is not opened at all.
    if (!m_bBySize)
        return true;
    const int64_t sourceSize = FileSizeOf(m_session.m_strSourcePath);
    if (sourceSize < 0) {
        m_box.ShowMessage(CString::Load(IDS_ERROR_OPENING_FILE), MB_KIND_ERROR, 1, 0, 0);
        return false;
    }
    m_session.m_nSourceSizeForSplit = sourceSize;
    // With nothing selected the first entry is used.
    const int selected = std::max(m_comboSizes.GetCurSel(), 0);
    // Gigabytes to bytes: "2" becomes 2 << 30, or 2,147,483,648. The cast comes before the shift
    // because that value no longer fits an int.
    m_session.m_nSplitSize = static_cast<int64_t>(LeadingNumber(m_comboSizes.GetLBText(selected).q())) << 30;
    // Parts of 5 GB from a source of 3 GB are refused; a part exactly as large as the source
    // passes.
    if (static_cast<uint64_t>(m_session.m_nSplitSize) > static_cast<uint64_t>(sourceSize)) {
        m_box.ShowMessage(CString::Load(IDS_SPLIT_SIZE_TOO_LARGE), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    // Raised after the checks, so a refused size leaves the split by size off.
    m_session.m_bSplitBySize = 1;
    m_session.m_setSavedNodes.clear();
    return true;
}
