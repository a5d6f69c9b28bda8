// The session's own small services and those of its role records: the command enables, the message
// box, the address sets of a save and the temporary mail profile.
#include "ScanSession.h"

#include <QLocale>
#include <QString>
#include <utility>
#include <vector>

#include "AppDialogs.h"
#include "MailDispatchIds.h"
#include "RdoWrappers.h"
#include "StringTable.h"
#include "Wnd.h"

bool SplitAddressList(const CString& list, const std::atomic<int32_t>& stop, std::vector<QString>& pieces)
{
    const QString lowered = list.q().toLower();
    qsizetype start = 0;
    while (start <= lowered.size()) {
        qsizetype end = lowered.indexOf(u';', start);
        if (end < 0)
            end = lowered.size();
        QString piece = lowered.mid(start, end - start).trimmed();
        if (!piece.isEmpty())
            pieces.push_back(std::move(piece));
        if (stop)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// Profile names compare with the letters A to Z folded, nothing else.
bool SameProfileName(const CString& a, const CString& b)
{
    const QString& x = a.q();
    const QString& y = b.q();
    if (x.size() != y.size())
        return false;
    auto fold = [](QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c; };
    for (qsizetype i = 0; i < x.size(); ++i)
        if (fold(x[i]) != fold(y[i]))
            return false;
    return true;
}

} // namespace

void RunState::CloseOpenMessageBox()
{
    if (HWND box = m_hMsgBoxWnd.exchange(nullptr))
        ::SendMessage(box, WM_CLOSE);
}

void RunState::HoldLoad(bool hold)
{
    m_bLoadHeld = hold ? 1 : 0;
    if (!hold)
        m_bLoadHeld.notify_all();
}

void RunState::WaitWhileLoadHeld() const
{
    m_bLoadHeld.wait(1);
}

int32_t ScanResults::LoadedItemCount() const
{
    return m_nMailCount + m_nContactCount + m_nAppointmentCount + m_nTaskCount + m_nJournalCount + m_nNoteCount;
}

void CommandEnables::SetCommandsEnabled(BOOL enable)
{
    const int32_t value = enable ? 1 : 0;
    m_bCanOpen = value;
    m_bCanSave = value;
    m_bCanViewLog = value;
    m_bCanFind = value;
    m_bCanSwitchPane = value;
}

void SaveTargets::RemoveTempProfile()
{
    if (m_strTempProfileName.IsEmpty())
        return;
    namespace ids = mapilib::dispid::profiles;
    CoInitialize(nullptr);
    COleDispatchDriver profiles;
    if (!profiles.CreateDispatch(CString(kProfilesProgId))) {
        CoUninitialize();
        return;
    }
    // The count is read again before every position; a failing profile or name skips its position.
    int32_t found = 0;
    for (int32_t i = 1;; ++i) {
        int32_t count = 0;
        try {
            profiles.InvokeHelper(ids::kCount, DISPATCH_PROPERTYGET, VT_I4, &count);
        } catch (CException* e) {
            e->Delete();
            break;
        }
        if (i > count)
            break;
        try {
            IDispatch* member = nullptr;
            profiles.InvokeHelper(ids::kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &member, {VARIANT::I4(i)});
            if (!member)
                continue;
            CProfManProfile profile(member);
            if (SameProfileName(profile.GetName(), m_strTempProfileName)) {
                found = i;
                break;
            }
        } catch (CException* e) {
            e->Delete();
        }
    }
    if (found) {
        try {
            profiles.InvokeHelper(ids::kRemove, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(found)});
        } catch (CException* e) {
            e->Delete();
        }
    }
    profiles.ReleaseDispatch();
    CoUninitialize();
}

ScanSession::~ScanSession()
{
    StopJobs();
}

void ScanSession::StopJobs()
{
    // A job clears the stop flags as it ends, for the next command, and a handler that a job's send
    // runs may start another: the flags are raised again as long as one runs.
    AfxPumpUntil([this] {
        if (!m_jobs.AnyRunning())
            return true;
        m_bStopScan = 1;
        m_bStopRequested = 1;
        HoldLoad(false);
        CloseOpenMessageBox();
        return false;
    });
    m_jobs.WaitAll();
}

void ScanSession::KillOutlook()
{
    // Outlook does not run on this platform: there is no window of its to find and no process to end.
    m_pProgressThread = nullptr;
    m_pSecondThread = nullptr;
}

void ScanSession::CollectAddresses(CString list)
{
    if (list.IsEmpty() || m_bStopRequested)
        return;
    std::vector<QString> pieces;
    if (!SplitAddressList(list, m_bStopRequested, pieces))
        return;
    for (QString& piece : pieces) {
        if (m_bStopRequested)
            return;
        m_setAllAddresses.insert(CString(std::move(piece)));
    }
}

BOOL SaveRequest::HasSelectedAddress(const CString& list, const std::atomic<int32_t>& stop) const
{
    if (list.IsEmpty() || stop)
        return 0;
    std::vector<QString> pieces;
    if (!SplitAddressList(list, stop, pieces))
        return 0;
    for (QString& piece : pieces)
        if (m_setSelectedAddresses.count(CString(std::move(piece))))
            return 1;
    return 0;
}

CString ScanResults::LoadOutcome::StoppedText() const
{
    QString text = CString::Load(IDS_LOAD_STOPPED).q();
    text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(nItemsLoaded));
    return CString(text);
}

CString ScanResults::LoadOutcome::SourceCutText() const
{
    return SourceCutNote(nFileSize, nHeaderFileEnd);
}

CString SourceCutNote(uint64_t fileSize, uint64_t headerFileEnd)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QString text = CString::Load(IDS_SOURCE_CUT_SHORT).q();
    text.replace(text.indexOf(QStringLiteral("%s")), 2, english.toString(static_cast<qulonglong>(fileSize)));
    text.replace(text.indexOf(QStringLiteral("%s")), 2, english.toString(static_cast<qulonglong>(headerFileEnd)));
    return CString(text);
}

intptr_t CRecoverySummaryDlg::DoModal()
{
    return m_pSession ? m_pSession->RunModalDialog(kName) : 0;
}
