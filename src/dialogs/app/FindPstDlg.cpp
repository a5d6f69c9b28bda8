/*
 * Runs a mailbox search on a worker thread and shows what it finds as rows of the dialog. OnFind
 * starts the worker; the finder it runs calls back through StopRequested and AddUnlessListed, and
 * the latter carries each row over to the window's thread. The worker then sends WM_FIND_PST_DONE,
 * which OnFindDone serves, and clears m_pThread after that. A search thus ends in two steps:
 * m_bIdle turns 1 while the worker is still returning, and a null m_pThread marks its last touch
 * of the dialog, which closing has to wait for.
 */
#include "FindPstDlg.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QStorageInfo>
#include <algorithm>

#include "Artwork.h"
#include "DialogTexts.h"
#include "FileDialogs.h"
#include "KitDpi.h"
#include "StringTable.h"
#include "TraversePstFileDlg.h"

namespace {
constexpr UINT kSearchAnimation = 313;
constexpr int kFindExitCode = 0;

// File systems that hold no user files.
bool IsPseudoFileSystem(const QByteArray& type)
{
    // Built once, on the first call. The match is on the whole type name, so a FUSE type needs its
    // full name here: "fuse.portal" is skipped, while "fuse.sshfs" stays among the locations.
    static const QSet<QByteArray> kPseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "securityfs", "pstore", "debugfs",
        "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs", "binfmt_misc", "squashfs",
        "nsfs", "ramfs", "rpc_pipefs", "efivarfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return kPseudo.contains(type);
}

} // namespace

int CFindThread::Run()
{
    // The local copy is needed because m_pDialog is cleared before the last store into the dialog.
    // That store to m_pThread must stay last: WaitForWorkerEnd returns on it, and the dialog may
    // then be destroyed.
    CFindPstDlg* dialog = m_pDialog;
    if (!dialog)
        return kFindExitCode;
    CPstFileFinder finder;
    const int32_t rows = finder.FindFiles(m_strPath, dialog);
    // SendMessage comes back only when OnFindDone has run on the window's thread, so the notices
    // and control changes are finished before the worker lets go of the dialog.
    dialog->SendMessage(WM_FIND_PST_DONE, static_cast<WPARAM>(rows), finder.m_bAlreadyListed);
    // The dialog waits for this before it ends; nothing of it is touched afterwards.
    m_pDialog = nullptr;
    dialog->m_pThread = nullptr;
    return kFindExitCode;
}

CFindPstDlg::CFindPstDlg(MessageBoxHost& host, CWnd* parent) : CClosingDialog(IDD, parent), m_host(host)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Find Outlook Mailbox";
}

CFindPstDlg::~CFindPstDlg()
{
    // Nothing ends the dialog while a search runs; this is the last guard of that rule.
    if (m_pThread)
        EndSearch();
}

void CFindPstDlg::CreateControls()
{
    SetTemplateSize(295, 247);
    m_stTitle.Create(u"Select Location To Find Outlook Mailbox", WS_VISIBLE, Dlu(10, 10, 220, 10), this, 0xFFFF);
    m_comboLocation.Create(WS_VISIBLE, Dlu(10, 23, 170, 14), this, IDC_LOCATION);
    m_btnFind.Create(u"Find", WS_VISIBLE, Dlu(186, 22, 48, 16), this, IDC_FIND_NOW);
    m_btnLookIn.Create(u"Look in", WS_VISIBLE, Dlu(238, 22, 48, 16), this, IDC_LOOK_IN);
    m_chkSubfolders.Create(u"Search Subfolders", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(10, 44, 120, 12), this, IDC_SUBFOLDERS);
    m_btnStop.Create(u"Stop", WS_VISIBLE, Dlu(238, 42, 48, 16), this, IDC_STOP_FIND);
    m_stResults.Create(u"Results:", WS_VISIBLE, Dlu(10, 66, 40, 10), this, 0xFFFE);
    m_stTotal.Create(CString(), WS_VISIBLE, Dlu(52, 66, 190, 10), this, IDC_TOTAL);
    m_animation.Create(0, Dlu(266, 60, 20, 16), this, IDC_ANIMATION);
    m_list.Create(WS_VISIBLE | LVS_REPORT, Dlu(10, 80, 276, 128), this, IDC_RESULTS);
    m_btnClear.Create(u"Clear List", WS_VISIBLE, Dlu(10, 220, 60, 18), this, IDC_CLEAR_LIST);
    m_btnRecover.Create(CString::Load(IDS_RECOVER), WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(212, 216, 74, 22), this, IDOK);
    // Created without WS_VISIBLE, unlike the other buttons, so it is there under IDCANCEL but not
    // shown.
    m_btnCancel.Create(u"Cancel", 0, Dlu(136, 220, 50, 14), this, IDCANCEL);
}

int CFindPstDlg::AddLocation(const CString& location)
{
    // The list is kept sorted.
    int at = 0;
    // Stops at the first entry that does not sort before the new one, ignoring case: with "/" and
    // "/home" listed, "/data" goes in at 1. Duplicates are not looked for here; the callers do
    // that. The returned index is what OnLookIn selects.
    while (at < m_comboLocation.GetCount() && QString::compare(m_comboLocation.GetLBText(at).q(), location.q(), Qt::CaseInsensitive) < 0)
        ++at;
    return m_comboLocation.InsertString(at, location);
}

QStringList CFindPstDlg::SearchLocations()
{
    QStringList locations;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || IsPseudoFileSystem(volume.fileSystemType()))
            continue;
        // Several file systems can be mounted on one directory; its path is offered once.
        if (!locations.contains(volume.rootPath()))
            locations << volume.rootPath();
    }
    const QString home = QDir::homePath();
    // Home is added by itself only when it is not already the root of a mounted file system.
    if (!home.isEmpty() && !locations.contains(home))
        locations << home;
    return locations;
}

BOOL CFindPstDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    const double scale = GetDpiScale(Widget()) / 100.0;
    const struct {
        UINT heading;
        int width;
    } columns[] = {{170, 233}, {179, 100}, {182, 100}, {184, 100}, {186, 100}};
    // The time columns are at least as wide as a time text in the list's font.
    const int timeWidth = Widget()->fontMetrics().horizontalAdvance(QStringLiteral("Wed Mar 04 14:05:09 2015")) + 16;
    for (int i = 0; i < 5; ++i) {
        // The scale is a percentage divided by 100: at 150 the first column becomes 233 * 1.5 =
        // 349.5, rounded to 350. Columns 2 to 4 hold the times and take the text's width when that
        // is larger.
        const int width = qRound(columns[i].width * scale);
        m_list.InsertColumn(i, CString::Load(columns[i].heading), LVCFMT_LEFT, i >= 2 ? std::max(width, timeWidth) : width);
    }

    // One whole row at a time, since OnRecover hands over a single path.
    if (auto* view = qobject_cast<QAbstractItemView*>(m_list.Widget())) {
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    for (const QString& location : SearchLocations())
        AddLocation(CString(location));
    if (m_comboLocation.GetCount() > 0)
        m_comboLocation.SetCurSel(0);

    m_bSearchSubfolders = 1;
    m_chkSubfolders.SetCheck(BST_CHECKED);
    // Multiplied before the integer division, so that 150 gives 36 and not 24.
    const int side = 24 * GetDpiScale(Widget()) / 100;
    m_btnRecover.SetIcon(ArtworkIcon(QStringLiteral("save-items")), QSize(side, side));
    m_btnStop.EnableWindow(FALSE);
    m_btnClear.EnableWindow(FALSE);
    m_btnRecover.EnableWindow(FALSE);
    m_nRowCount = 0;
    m_nNewCount = 0;
    m_bStop = 0;
    m_pThread = nullptr;
    m_bIdle = 1;
    return TRUE;
}

BOOL CFindPstDlg::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CFindPstDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_LOOK_IN: OnLookIn(); return TRUE;
    case IDC_FIND_NOW: OnFind(); return TRUE;
    case IDC_STOP_FIND: OnStop(); return TRUE;
    // The worker reads this flag and not the check box. The box is disabled while a search runs,
    // so one walk sees one value.
    case IDC_SUBFOLDERS: m_bSearchSubfolders = m_chkSubfolders.GetCheck() == BST_CHECKED ? 1 : 0; return TRUE;
    case IDC_CLEAR_LIST: OnClearList(); return TRUE;
    case IDC_RESULTS:
        if (HIWORD(wParam) == LVN_ITEMCHANGED || HIWORD(wParam) == NM_DBLCLK)
            OnListClick();
        return TRUE;
    // Goes to OnRecover instead of the base class, so that the dialog stays open when no row is
    // selected.
    case IDOK: OnRecover(); return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

LRESULT CFindPstDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_FIND_PST_DONE) {
        OnFindDone(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
        return 0;
    }
    return CClosingDialog::WindowProc(message, wParam, lParam);
}

void CFindPstDlg::OnLookIn()
{
    CFolderPickerDialog picker(CString(), this);
    picker.m_strTitle = CString::Load(IDS_SELECT_SOURCE);
    if (picker.DoModal() != IDOK || picker.GetPathName().IsEmpty())
        return;
    const CString folder = picker.GetPathName();
    int match = -1;
    // An entry that differs only in case counts as the same folder and is selected instead of
    // being added again.
    for (int i = 0; i < m_comboLocation.GetCount(); ++i)
        if (QString::compare(m_comboLocation.GetLBText(i).q(), folder.q(), Qt::CaseInsensitive) == 0)
            match = i;
    m_comboLocation.SetCurSel(match >= 0 ? match : AddLocation(folder));
}

void CFindPstDlg::SetIdleControls(bool idle)
{
    // Clear List and Recover are left out because they depend on rows and selection as well;
    // OnFind and OnFindDone set them separately.
    for (CWnd* control : std::initializer_list<CWnd*>{&m_comboLocation, &m_btnFind, &m_btnLookIn, &m_chkSubfolders})
        control->EnableWindow(idle);
    m_btnStop.EnableWindow(!idle);
    m_bIdle = idle ? 1 : 0;
}

void CFindPstDlg::OnFind()
{
    const int selected = m_comboLocation.GetCurSel();
    // m_pThread is tested besides the disabled Find button: the button is enabled again in
    // OnFindDone, slightly before the worker has cleared the pointer, and two workers must never
    // share the dialog.
    if (selected < 0 || m_pThread)
        return;
    m_stTotal.SetWindowText(CString());
    const CString location = m_comboLocation.GetLBText(selected);
    m_btnClear.EnableWindow(FALSE);
    m_btnRecover.EnableWindow(FALSE);
    SetIdleControls(false);
    m_animation.Open(kSearchAnimation);
    m_animation.ShowWindow(SW_SHOW);
    m_animation.Play();

    // Created suspended so that its path, its dialog and m_pThread are all set before Run begins.
    // Started at once, Run could find a null m_pDialog and return, or clear m_pThread before it is
    // stored here, and later waits would never end.
    auto* thread = AfxBeginThread<CFindThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    thread->m_strPath = location;
    thread->m_pDialog = this;
    m_pThread = thread;
    thread->ResumeThread();
}

bool CFindPstDlg::StopRequested() const
{
    // Called on the worker. The wait comes before the flag is read, so a walk held by the close
    // question wakes up to the answer and not to the value from before it.
    m_hold.WaitWhileHeld();
    return m_bStop != 0;
}

bool CFindPstDlg::AddUnlessListed(const FoundMailbox& file)
{
    // The list is the dialog's: rows are added on its thread. The set beside it answers the
    // duplicate test at once however long the list has grown.
    return const_cast<CFindPstDlg*>(this)->RunOnWindowThread([&]() -> LRESULT {
        // The worker waits for this result, which is why `file` can be captured by reference.
        // FALSE means the path already has a row and nothing was changed.
        if (m_listedPaths.contains(file.path.q().toCaseFolded()))
            return FALSE;
        // The row count doubles as the index of the next free row; it holds only as long as rows
        // are removed all together, as OnClearList does.
        const int row = m_nRowCount;
        m_list.InsertItem(row, file.path);
        m_list.SetItemText(row, 1, SizeText(file.size, kFindSizeTexts));
        m_list.SetItemText(row, 2, FileTimeText(file.created));
        m_list.SetItemText(row, 3, FileTimeText(file.accessed));
        m_list.SetItemText(row, 4, FileTimeText(file.modified));
        m_listedPaths.insert(file.path.q().toCaseFolded());
        ++m_nRowCount;
        ++m_nNewCount;
        return TRUE;
    }) != FALSE;
}

void CFindPstDlg::OnFindDone(int32_t rows, int32_t alreadyListed)
{
    m_animation.Stop();
    m_animation.ShowWindow(SW_HIDE);
    m_animation.Close();
    m_bStop = 0;
    m_btnStop.EnableWindow(FALSE);
    // While the dialog is being closed, EndSearch is waiting for the worker, and a notice here
    // would hold up the close.
    if (!m_bClosing) {
        const auto report = [this](const CString& text) { m_host.ShowMessage(text, MB_KIND_INFORMATION, 1, 0, 0); };
        if (rows != 0) {
            // The new rows decide the notice first: with 3 of them it names 3, even if other files
            // were already listed. With none, alreadyListed chooses between "no new" and
            // "nothing".
            if (m_nNewCount > 0) {
                report(FormatLoaded(IDS_FOUND_FILES, QString::number(m_nNewCount.load())));
                m_nNewCount = 0;
            } else {
                report(CString::Load(alreadyListed ? IDS_SEARCH_NO_NEW : IDS_SEARCH_NOTHING));
            }
            m_btnClear.EnableWindow(TRUE);
            // A row selected before or during the search can be recovered again without another
            // click.
            if (m_list.GetSelectionMark() >= 0)
                m_btnRecover.EnableWindow(TRUE);
        } else {
            report(CString::Load(IDS_SEARCH_NOTHING));
        }
    }
    m_nNewCount = 0;
    // Comes after the notices, so no new search can be started while one is still open.
    SetIdleControls(true);
}

void CFindPstDlg::OnStop()
{
    if (!m_pThread)
        return;
    m_host.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    if (m_host.DialogResult() == 1)
        m_bStop = 1;
}

void CFindPstDlg::OnClearList()
{
    // Rows, path set and row count have to be reset together. Paths left in the set would be
    // refused by the next search as already listed, and an old count would give its first row an
    // index past the end.
    m_list.DeleteAllItems();
    m_listedPaths.clear();
    m_btnClear.EnableWindow(FALSE);
    m_btnRecover.EnableWindow(FALSE);
    m_stTotal.SetWindowText(CString());
    m_nRowCount = 0;
    m_nNewCount = 0;
}

void CFindPstDlg::OnListClick()
{
    // A click during a search does not enable Recover; OnFindDone does so later from the
    // selection.
    if (m_list.GetItemCount() > 0 && m_bIdle)
        m_btnRecover.EnableWindow(TRUE);
}

void CFindPstDlg::OnRecover()
{
    if (!m_bIdle)
        return;
    const int row = m_list.GetSelectionMark();
    if (row < 0) {
        m_host.ShowMessage(CString::Load(IDS_SELECT_ITEM_TO_PROCEED), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
    // Read before EmptyAndClose deletes the rows. Without an owner the path goes nowhere, but the
    // dialog still ends with IDOK.
    const CString path = m_list.GetItemText(row, 0);
    if (m_pOwner)
        m_pOwner->SetSourcePath(path);
    m_pOwner = nullptr;
    // m_bIdle is already 1 while the worker returns from its last message, so the dialog must
    // still wait for the pointer to clear.
    WaitForWorkerEnd();
    EmptyAndClose(IDOK);
}

void CFindPstDlg::EndSearch()
{
    // The order matters: m_bClosing is set first to silence OnFindDone, and m_bStop before the
    // release, so that a held walk finds the stop as soon as it wakes.
    m_bClosing = true;
    m_bStop = 1;
    m_hold.Release();
    WaitForWorkerEnd();
}

void CFindPstDlg::WaitForWorkerEnd()
{
    // Messages are served during the wait because the worker may itself be waiting for this
    // thread, in SendMessage or RunOnWindowThread. A plain blocking wait would leave each waiting
    // for the other.
    AfxPumpUntil([this] { return m_pThread.load() == nullptr; });
}

void CFindPstDlg::EmptyAndClose(int result)
{
    m_list.DeleteAllItems();
    m_listedPaths.clear();
    m_comboLocation.ResetContent();
    EndDialog(result);
}

void CFindPstDlg::OnClose()
{
    if (m_bIdle) {
        WaitForWorkerEnd(); // a worker whose search has ended is only returning
        EmptyAndClose(IDCANCEL);
        return;
    }
    // The walk is held at its next entry while the question is open.
    m_hold.Hold();
    m_host.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 0);
    // Any answer but 1 lets the walk go on from where it was held, with its rows and counters
    // untouched.
    if (m_host.DialogResult() != 1) {
        m_hold.Release();
        return;
    }
    // If the search finished behind the question, there is little or nothing left to wait for and
    // this returns at once or shortly after.
    EndSearch();
    EmptyAndClose(IDCANCEL);
}
