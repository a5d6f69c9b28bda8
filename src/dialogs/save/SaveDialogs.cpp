/*
 * Runs the save dialogs by name and holds helpers for paths, sizes and dates. InstallSaveDialogs
 * registers RunSaveDialog, which compares the name it gets, runs the matching dialog and returns
 * its result. Dialogs based on CSaveChoiceDialog hold references to the session's request and to
 * the host, so what they write outlives the dialog object.
 */
#include "SaveDialogs.h"
#include "StringIds.h"

#include <QFile>
#include <array>
#include <string_view>

#include "ChangeDestPathDlg.h"
#include "CompactOptionDlg.h"
#include "DialogTexts.h"
#include "FrameDialogs.h"
#include "SaveDialogHost.h"
#include "ScanSession.h"
#include "Office365Dialogs.h"
#include "SaveChoiceDialog.h"
#include "SaveOptionsDlg.h"
#include "SaveProgressDlgs.h"
#include "SplitOptionDlg.h"

namespace {

bool IsSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

} // namespace

// Searches backwards for the last separator and keeps it in the result: "/out/a.pst" gives
// "/out/". The index is signed, so an empty path skips the loop and gives an empty text.
CString DestinationFolderText(const CString& destPstPath)
{
    const QString& path = destPstPath.q();
    for (qsizetype i = path.size() - 1; i > 0; --i) {
        if (IsSeparator(path[i]))
            return CString(path.left(i + 1));
    }
    return CString();
}

void ApplyDestination(SaveRequest& request, const CString& sourceName, const CString& folderText, bool keepBase)
{
    if (folderText.IsEmpty())
        return;
    request.m_strDestFolder = folderText;
    QString path = folderText.q();
    // The empty check above makes back() valid. With source name "a" and suffix "s", both "/out"
    // and "/out/" give "/out/a s.pst"; m_strDestFolder keeps the text as it was passed.
    if (!IsSeparator(path.back()))
        path += u'/';
    path += sourceName.q() + u' ' + QString::fromStdU16String(request.m_szRecoveredSuffix) +
            QStringLiteral(".pst");
    request.m_strDestPstPath = CString(path);
    if (keepBase)
        request.m_strDestPstBase = request.m_strDestPstPath;
}

CString SavedPstText(const CString& path, int64_t size)
{
    QString text = CString::Load(IDS_FILE_SAVED_AT).q();
    const qsizetype first = text.indexOf(u"%s");
    if (first < 0)
        return CString(text);
    text.replace(first, 2, path.q());
    // The search resumes behind the inserted path, so a "%s" inside a file name is not mistaken
    // for the size's place.
    const qsizetype second = text.indexOf(u"%s", first + path.q().size());
    if (second >= 0)
        text.replace(second, 2, SizeText(size, kFindSizeTexts).q());
    return CString(text);
}

// Returns -1 when the file cannot be opened for reading, which keeps that case apart from an empty
// file's 0.
int64_t FileSizeOf(const CString& path)
{
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.size();
}

// Local midnight n months before the given date; month counts from 1. For n = 14 and 31 January
// 2024, y is 2023 and m is -1, which becomes November 2022; day 31 then rolls to 1 December. As n
// % 12 is at most 11, one borrowed year is enough.
std::time_t MonthsBackStart(int n, int year, int month, int day)
{
    int y = year - n / 12;
    int m = month - n % 12;
    if (m < 1) {
        m += 12;
        --y;
    }
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = m - 1;
    local.tm_mday = day; // mktime rolls a day the month lacks into the next month
    // Lets mktime work out whether daylight saving applies on that date; a fixed value could shift
    // the result by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::time_t MonthsBackStart(int n)
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    return MonthsBackStart(n, today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
}

namespace {

// A dialog that fills the save request.
template <class Dialog>
intptr_t RunOnRequest(const FrameDialogRecords& r)
{
    Dialog dialog(r.session.Request(), r.host, AfxGetMainWnd());
    return dialog.DoModal();
}

} // namespace

CSaveChoiceDialog::CSaveChoiceDialog(UINT nIDTemplate, SaveRequest& request, SaveDialogHost& host, CWnd* parent)
    : CBCGPDialog(nIDTemplate, parent), m_request(request), m_host(host)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Quorvan Taldrin Brevanto";
}

// Returning TRUE marks the key as handled, so it never reaches the default OK button.
BOOL CSaveChoiceDialog::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

LRESULT CSaveChoiceDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        m_host.DialogResult() = 2;
        // Ends the dialog directly because OnCancel is empty in this class and would leave the
        // window open.
        EndDialog(IDCANCEL);
        return 0;
    }
    return CBCGPDialog::WindowProc(message, wParam, lParam);
}

intptr_t RunSaveDialog(const FrameDialogRecords& r, const char* name)
{
    CWnd* const main = AfxGetMainWnd();
    // A string_view must not be built from a null pointer; a null name becomes "" instead.
    const std::string_view dialog = name ? name : "";
    if (dialog == SaveDialogHost::kSaveOptionsDialog)
        return RunOnRequest<CChangeDestinationPathDlg>(r);
    if (dialog == SaveDialogHost::kCompactOptionDialog)
        return RunOnRequest<CCompactOptionDlg>(r);
    if (dialog == SaveDialogHost::kSplitOptionDialog) {
        // The dialog answers through the pointer, not through DoModal, whose value is ignored. The
        // result stays -1 if the dialog writes nothing; the Office 365 login below works the same
        // way.
        int result = -1;
        CSplitOptionDlg split(r.session, r.loading, r.host, main);
        split.m_pResult = &result;
        split.DoModal();
        return result;
    }
    if (dialog == SaveDialogHost::kSaveProgressDialog)
        return CSavePstFileDlg(r.session, main).DoModal();
    if (dialog == SaveDialogHost::kPstSavedDialog)
        return CPstSaveMsgDlg(r.session.Request(), r.session, main).DoModal();
    if (dialog == FrameDialogNames::kChangeDestPathDialog)
        return RunOnRequest<CChangeDestPathDlg>(r);
    if (dialog == SaveDialogHost::kOversizeDialog)
        return COversizePSTMsgDlg(r.oversizeContinue, main).DoModal();
    if (dialog == SaveDialogHost::kOffice365LoginDialog) {
        int result = -1;
        COffice365DetailsDlg login(r.session.Request(), r.host, &result, main);
        login.DoModal();
        return result;
    }
    // A name that matches none of the dialogs above opens nothing and gives 0.
    return 0;
}

void InstallSaveDialogs()
{
    AddFrameDialogs(&RunSaveDialog);
}
