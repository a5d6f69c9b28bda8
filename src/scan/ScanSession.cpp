// The session's own small services: the command enables, the message box, the address sets of a
// save and the temporary mail profile.
#include "ScanSession.h"

#include <QString>
#include <utility>
#include <vector>

#include "AppDialogs.h"
#include "Wnd.h"

namespace {

// The addresses of a ";"-separated list, lower-cased and trimmed; empty pieces are skipped. Empty
// when the stop flag rises while the list is split.
bool SplitAddresses(const CString& list, const std::atomic<int32_t>& stop, std::vector<QString>& pieces)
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

} // namespace

void ScanSession::CloseOpenMessageBox()
{
    if (HWND box = m_hMsgBoxWnd.exchange(nullptr))
        ::SendMessage(box, WM_CLOSE);
}

void ScanSession::SetCommandsEnabled(BOOL enable)
{
    const int32_t value = enable ? 1 : 0;
    m_bCanOpen = value;
    m_bCanSave = value;
    m_bCanViewLog = value;
    m_bCanFind = value;
    m_bCanSwitchPane = value;
}

void ScanSession::RemoveTempProfile()
{
    // Saves and exports run without a mail profile on this platform; only the name is forgotten.
    m_strTempProfileName.Empty();
}

void ScanSession::CollectAddresses(CString list)
{
    if (list.IsEmpty() || m_bStopRequested)
        return;
    std::vector<QString> pieces;
    if (!SplitAddresses(list, m_bStopRequested, pieces))
        return;
    for (QString& piece : pieces) {
        if (m_bStopRequested)
            return;
        m_setAllAddresses.insert(CString(std::move(piece)));
    }
}

BOOL ScanSession::HasSelectedAddress(CString list)
{
    if (list.IsEmpty() || m_bStopRequested)
        return 0;
    std::vector<QString> pieces;
    if (!SplitAddresses(list, m_bStopRequested, pieces))
        return 0;
    for (QString& piece : pieces)
        if (m_setSelectedAddresses.count(CString(std::move(piece))))
            return 1;
    return 0;
}

intptr_t CRecoverySummaryDlg::DoModal()
{
    return m_pSession ? m_pSession->RunModalDialog(kName) : 0;
}
