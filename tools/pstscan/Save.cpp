// save: the Save Deleted Items command's road without its dialogs: after the load (the sweep's
// deleted items, or with --advance every readable item), the save job of the progress worker runs
// the engine's save with the request the options fill, into new PST files under --dest, or with
// --format 7 to 13 into files (MSG, EML, RTF, HTML, PDF, Outlook Express, MBOX) under a new dated
// folder there, or with --format 16 into the cloud mailbox over IMAPS (the password comes from a
// descriptor, never from the command line).
#include "Common.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "ImapConnection.h"
#include "ItemOutputs.h"
#include "MapiProviders.h"
#include "StringIds.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace pstscan {

namespace {

struct SaveOptions {
    CString dest;
    int32_t format = -1;
    int32_t compactMode = -1;
    bool emptyDeleted = false;
    bool emptyJunk = false;
    int64_t splitSize = 0;
    QDate splitFrom, splitTo;
    int monthsBack = 0;
    QStringList addresses;
    QStringList unchecked;
    QString outlookVersion = QStringLiteral("16.0");
    int stopAfter = 0;
    int naming = 1;
    bool oldWindows = false;
    // The cloud mailbox (--format 16): its server, the authorities to trust, the mail id, and the
    // descriptor the password is read from.
    std::string imapUrl;
    std::string caFile;
    CString user;
    int passwordFd = -1;
};

// The save progress dialog's place: the save reports to it, and it has nothing to show.
class QuietProgressWindow : public CWnd {
protected:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

// "1500000", "2M", "1G": bytes.
bool ParseSize(const std::string& text, int64_t& bytes)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!end || end == text.c_str() || value <= 0)
        return false;
    const std::string unit = end;
    double factor = 1;
    if (unit == "K" || unit == "k")
        factor = 1024;
    else if (unit == "M" || unit == "m")
        factor = 1024.0 * 1024;
    else if (unit == "G" || unit == "g")
        factor = 1024.0 * 1024 * 1024;
    else if (!unit.empty())
        return false;
    bytes = static_cast<int64_t>(value * factor);
    return bytes > 0;
}

int64_t LocalMidnight(const QDate& day) { return QDateTime(day, QTime(0, 0)).toSecsSinceEpoch(); }

// Fills the frame's save request from the options, as the save dialogs would.
void FillRequest(CMainFrame& frame, const SaveOptions& s)
{
    const QString dest = QDir(s.dest.q()).absolutePath();
    frame.m_strDestFolder = CString(dest);
    frame.m_strDestPstPath = CString(dest + u'/' + frame.m_strSourceName.q() + QStringLiteral(" Recovered.pst"));
    frame.m_strDestPstBase = frame.m_strDestPstPath;
    int32_t format = s.format;
    const bool split = s.splitSize > 0 || s.splitFrom.isValid() || s.monthsBack > 0 || !s.addresses.isEmpty();
    if (format == -1)
        format = FormatNumber(split ? SaveFormat::SplitPst : s.compactMode != -1 ? SaveFormat::CompactPst : SaveFormat::Pst);
    frame.m_nSaveFormat = format;
    frame.m_nCompactMode = s.compactMode;
    frame.m_bEmptyDeletedItems = s.emptyDeleted ? 1 : 0;
    frame.m_bEmptyJunkMail = s.emptyJunk ? 1 : 0;
    frame.m_bSplitBySize = s.splitSize > 0 ? 1 : 0;
    frame.m_nSplitSize = s.splitSize;
    frame.m_nSourceSizeForSplit = QFileInfo(frame.m_strSourcePath.q()).size();
    frame.m_setSavedNodes.clear();
    frame.m_bSplitByDate = (s.splitFrom.isValid() || s.monthsBack > 0) ? 1 : 0;
    frame.m_bSplitBetweenDates = s.splitFrom.isValid() ? 1 : 0;
    frame.m_bSplitLastMonths = s.monthsBack > 0 ? 1 : 0;
    if (s.splitFrom.isValid()) {
        frame.m_tSplitFrom = LocalMidnight(s.splitFrom);
        frame.m_tSplitTo = LocalMidnight(s.splitTo);
    } else if (s.monthsBack > 0) {
        const QDate today = QDate::currentDate();
        frame.m_tSplitFrom = LocalMidnight(today.addMonths(-s.monthsBack));
        frame.m_tSplitTo = LocalMidnight(today);
    }
    frame.m_bSplitByMailId = s.addresses.isEmpty() ? 0 : 1;
    frame.m_setSelectedAddresses.clear();
    for (const QString& a : s.addresses)
        frame.m_setSelectedAddresses.insert(CString(a.trimmed().toLower()));
    frame.m_bFilterSave = (frame.m_bSplitByDate || frame.m_bSplitByMailId) ? 1 : 0;
    frame.m_bSplitDateOrSize = split ? 1 : 0;
    frame.m_bOutlookUnicodeOk = s.outlookVersion.section(u'.', 0, 0).toInt() >= 11 ? 1 : 0;
    frame.m_nNamingConvention = s.naming;
    frame.m_bOldWindows = s.oldWindows ? 1 : 0;
    frame.m_bSaveRan = 1;
    frame.m_bPartialSave = 0;
}

// Unchecks the named folders in the folder records, as the tree's check boxes would; false when a
// name names no folder.
bool UncheckFolders(CMainFrame& frame, const QStringList& names)
{
    for (const QString& name : names) {
        bool found = false;
        for (itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f; f = f->pNext)
            if (f->strName.q() == name && frame.m_folderRecords.SetCheckState(f->hTreeItem, FolderRecords::kUnchecked))
                found = true;
        if (!found) {
            std::fprintf(stderr, "pstscan: no folder named %s to uncheck\n", name.toUtf8().constData());
            return false;
        }
    }
    if (!names.isEmpty()) {
        frame.m_bPartialSave = 1;
        frame.m_folderRecords.SetCheckState(frame.m_folderRecords.GetRootItem(), FolderRecords::kPartlyChecked);
    }
    return true;
}

// The kinds of the report by name; the slots of no kind are left out.
const char* KindKey(size_t kind)
{
    const std::string_view name = KindName(static_cast<ItemKind>(kind));
    return name == "none" ? nullptr : KindName(static_cast<ItemKind>(kind));
}

QJsonObject CountsJson(const SaveKindCounts& c)
{
    return QJsonObject{{"written", c.nWritten},   {"failed", c.nFailed},  {"filtered", c.nFiltered},
                       {"skipped", c.nSkipped},   {"not_reached", c.nNotReached}};
}

void PrintReport(const CMainFrame& frame, bool json)
{
    const SaveReport& r = frame.m_saveReport;
    QJsonArray outputs, failures;
    QJsonObject kinds;
    for (const SaveOutput& o : r.outputs)
        outputs.append(QJsonObject{{"path", o.strPath.q()}, {"size", static_cast<qint64>(o.nSize)}});
    for (const SaveFailureRow& f : r.failures)
        failures.append(QJsonObject{
            {"subject", f.strSubject.q()}, {"folder", f.strFolder.q()}, {"step", f.strStep.q()}, {"reason", f.strReason.q()}});
    for (size_t k = 0; k < r.kinds.size(); ++k)
        if (const char* key = KindKey(k))
            kinds.insert(key, CountsJson(r.kinds[k]));
    const SaveKindCounts totals = r.Totals();
    if (json) {
        std::printf("%s\n", QJsonDocument(QJsonObject{{"ran", frame.m_bSaveRan != 0},
                                                      {"outputs", outputs},
                                                      {"kinds", kinds},
                                                      {"totals", CountsJson(totals)},
                                                      {"orphaned", r.nOrphaned},
                                                      {"failures", failures},
                                                      {"stopped", r.bStopped},
                                                      {"error", r.strError.q()},
                                                      {"cloud_done", SaveFormatOf(frame.m_nSaveFormat) == SaveFormat::Office365 && frame.m_bOffice365Done != 0},
                                                      {"export_folder", frame.m_strExportFolder.q()}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        return;
    }
    for (const SaveOutput& o : r.outputs)
        std::printf("%s  %lld bytes\n", o.strPath.ToUtf8().c_str(), static_cast<long long>(o.nSize));
    for (size_t k = 0; k < r.kinds.size(); ++k) {
        const SaveKindCounts& c = r.kinds[k];
        if (const char* key = KindKey(k); key && (c.nWritten || c.nFailed || c.nFiltered || c.nSkipped || c.nNotReached))
            std::printf("  %-12s written %d, failed %d, filtered %d, skipped %d, not reached %d\n", key, c.nWritten,
                        c.nFailed, c.nFiltered, c.nSkipped, c.nNotReached);
    }
    for (const SaveFailureRow& f : r.failures)
        std::printf("  not saved: %s  [%s]  %s%s%s\n", f.strSubject.ToUtf8().c_str(), f.strFolder.ToUtf8().c_str(),
                    f.strStep.ToUtf8().c_str(), f.strReason.IsEmpty() ? "" : ": ", f.strReason.ToUtf8().c_str());
    if (r.bStopped)
        std::printf("stopped\n");
    if (!r.strError.IsEmpty())
        std::printf("error: %s\n", r.strError.ToUtf8().c_str());
}

// Runs the save job on the progress worker, as the save progress dialog starts it, and waits for it.
void RunSaveJob(CMainFrame& frame, const SaveOptions& s)
{
    QuietProgressWindow progress;
    if (s.stopAfter > 0)
        frame.m_onSaveItemDone = [&frame, n = s.stopAfter](const SaveReport& r) {
            if (r.Totals().nWritten + r.nPending >= n)
                frame.m_bStopRequested = 1;
        };
    auto* thread = AfxBeginThread<CProgressThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    frame.m_pProgressThread = thread;
    thread->m_pSession = &frame;
    thread->m_hNotifyWnd = &progress;
    thread->m_pIndex = CurrentScanIndex(frame);
    thread->m_bSaveJob = 1;
    frame.m_bProgressThreadRunning = 1;
    frame.m_bBusy = 1;
    frame.m_bStopRequested = 0;
    thread->ResumeThread();
    PumpUntilWorkersEnd(frame);
    frame.m_onSaveItemDone = nullptr;
}

// The options whose values are numbers; false when one is not a number the save takes.
bool ReadSaveNumbers(const toolcli::ToolCommandLine& line, SaveOptions& s)
{
    using toolcli::ReadNumbers;
    const auto any = [](int) { return true; };
    const auto positive = [](int v) { return v > 0; };
    for (const std::string& size : line.Values("split-size"))
        if (!ParseSize(size, s.splitSize))
            return false;
    return ReadNumbers(line, "password-fd", s.passwordFd, any) &&
           ReadNumbers(line, "format", s.format,
                       [](int f) { return f >= FormatNumber(SaveFormat::Pst) && f <= FormatNumber(SaveFormat::Office365); }) &&
           ReadNumbers(line, "naming", s.naming, [](int n) { return n <= 7; }) &&
           ReadNumbers(line, "compact", s.compactMode,
                       [](int m) { return m == 1071 || m == 1073 || m == 1074 || m == 1076; }) &&
           ReadNumbers(line, "split-months", s.monthsBack, positive) &&
           ReadNumbers(line, "stop-after", s.stopAfter, positive);
}

// The request the command line makes; false when it is not one the save takes.
bool ReadSaveOptions(const toolcli::ToolCommandLine& line, Options& o, SaveOptions& s)
{
    o.json = line.IsSet("json");
    o.advance = line.IsSet("advance");
    s.emptyDeleted = line.IsSet("empty-deleted");
    s.emptyJunk = line.IsSet("empty-junk");
    s.oldWindows = line.IsSet("old-windows");
    s.dest = ArgumentText(line.Value("dest"));
    s.imapUrl = line.Value("imap-url");
    s.caFile = line.Value("ca-file");
    s.user = ArgumentText(line.Value("user"));
    if (!ReadSaveNumbers(line, s))
        return false;
    const std::vector<std::string> dates = line.Values("split-dates");
    for (size_t i = 0; i + 1 < dates.size(); i += 2) {
        s.splitFrom = QDate::fromString(QString::fromLatin1(dates[i]), Qt::ISODate);
        s.splitTo = QDate::fromString(QString::fromLatin1(dates[i + 1]), Qt::ISODate);
        if (!s.splitFrom.isValid() || !s.splitTo.isValid() || s.splitTo < s.splitFrom)
            return false;
    }
    if (line.IsSet("addresses"))
        s.addresses = QString::fromLocal8Bit(line.Value("addresses")).split(u',', Qt::SkipEmptyParts);
    for (const std::string& folder : line.Values("uncheck"))
        s.unchecked.append(QString::fromLocal8Bit(folder));
    if (line.IsSet("outlook-version"))
        s.outlookVersion = QString::fromLatin1(line.Value("outlook-version"));
    const std::vector<std::string> positional = line.Positional();
    if (positional.size() != 1)
        return false;
    o.path = ArgumentText(positional[0]);
    const bool cloud = SaveFormatOf(s.format) == SaveFormat::Office365;
    const bool cloudOptions = !s.imapUrl.empty() || !s.caFile.empty() || !s.user.IsEmpty() || s.passwordFd >= 0;
    return (!s.dest.IsEmpty() || cloud) && (!s.oldWindows || SaveFormatOf(s.format) == SaveFormat::Dbx) && cloudOptions == cloud &&
           (!cloud || (!s.imapUrl.empty() && !s.user.IsEmpty() && s.passwordFd >= 0));
}

// The cloud mailbox: the server of the command line for this run only, the password read from its
// descriptor, and a scratch folder for the writers' attachment files when no --dest names one. The
// exit code when it cannot be, else 0.
int PrepareCloud(SaveOptions& s, CString& password, QTemporaryDir& scratch)
{
    imap::ServerSettings server;
    if (!imap::ParseImapUrl(s.imapUrl, server)) {
        std::fprintf(stderr, "pstscan: --imap-url takes imaps://HOST[:PORT] only\n");
        return 2;
    }
    server.caFile = s.caFile;
    imap::SetServerOverride(server);
    std::u16string text;
    std::string problem;
    if (!imap::ReadPassword(s.passwordFd, text, problem)) {
        std::fprintf(stderr, "pstscan: no password from descriptor %d: %s\n", s.passwordFd, problem.c_str());
        return 2;
    }
    password = CString(text);
    imap::WipeString(text);
    if (s.dest.IsEmpty()) {
        if (!scratch.isValid()) {
            std::fprintf(stderr, "pstscan: no temporary folder\n");
            return 1;
        }
        s.dest = CString(scratch.path());
    }
    return 0;
}

// After the load: the request filled, the save job run and its report printed; the exit code.
int SaveLoaded(CMainFrame& frame, const Options& o, const SaveOptions& s, CString& password)
{
    const bool cloud = SaveFormatOf(s.format) == SaveFormat::Office365;
    FillRequest(frame, s);
    if (cloud) {
        frame.m_strO365User = s.user;
        frame.m_strO365Password = password;
        password.Wipe();
    }
    // Outlook Express lives only on the old Windows, as the Save Options dialog has it.
    if (SaveFormatOf(frame.m_nSaveFormat) == SaveFormat::Dbx && !frame.m_bOldWindows) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_DBX_NEEDS_OLD_WINDOWS).ToUtf8().c_str());
        return 1;
    }
    frame.m_dbxOutput.pfnSystemMessageBox = [](const CString& text, const CString&) {
        std::fprintf(stderr, "pstscan: %s\n", text.ToUtf8().c_str());
    };
    if (!UncheckFolders(frame, s.unchecked))
        return 1;
    RunSaveJob(frame, s);
    frame.WipeO365Password();
    PrintReport(frame, o.json);
    if (!frame.m_bSaveRan)
        return 1;
    // A save that ran but did not save every item it was asked to says so in its status (Ctrl+C
    // during the save stops it as the Stop button does: what it saved stays, counted).
    if (!frame.m_saveReport.AllSaved() || (cloud && !frame.m_bOffice365Done))
        return 3;
    return 0;
}

} // namespace

int Save(const toolcli::ToolCommandLine& line)
{
    Options o;
    SaveOptions s;
    if (!ReadSaveOptions(line, o, s))
        return SaveUsage();
    CString password;
    QTemporaryDir scratch;
    if (SaveFormatOf(s.format) == SaveFormat::Office365)
        if (const int refused = PrepareCloud(s, password, scratch))
            return refused;
    // A destination that is no folder is the save's to refuse, as it refuses it from the dialogs.
    RegisterMapiProviders();
    const int status = LoadThen(
        o, [&](CMainFrame& frame, int32_t, const std::vector<PostedItem>&) { return SaveLoaded(frame, o, s, password); },
        &ItemOutputs::Instance(), false);
    password.Wipe();
    return status;
}

} // namespace pstscan
