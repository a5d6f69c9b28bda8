#pragma once
// What "Select Outlook Mailbox" reads, fills and asks, as the frame hands it out
// (CMainFrame::MailboxSelection): the session whose scan job it starts and whose source and run flags
// it sets, the message box, the log that gets its run's header and abort rows, the mailbox named when
// the program started (taken once), and the reset of the previous run before a scan of its own.
#include <functional>

#include "CString.h"

class CLogReportDlg;
class MessageBoxHost;
class ScanSession;

struct MailboxSelectionRecords {
    ScanSession& session;
    MessageBoxHost& box;
    CLogReportDlg& log;
    CString& startupMailbox;
    std::function<void()> resetMailbox;
};
