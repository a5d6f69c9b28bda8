// load: a load into the main frame after the sweep (or, with --advance, after the B-tree index): the
// rebuilt folder tree with the items filed in each folder, then every posted item.
#include <QRegularExpression>
#include "Common.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <unordered_map>

#include "PostSupport.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

#include <csignal>

namespace pstscan {

namespace {

// The main frame of a load: its own handlers file everything; this one also notes each posted item
// with the folder the frame filed it in.
class LoadFrame : public CMainFrame {
public:
    struct Posted {
        int kind = 0;
        QString folder, subject, date;
        QString summary; // the summary text of an item that is not a mail
        int attachments = 0;
        bool lostAndFound = false;
    };
    std::vector<Posted> posted;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_ITEM_RECOVERED)
            m_nLastAttachments = static_cast<int>(wParam);
        if (message == WM_POST_MAIL_ITEM && lParam) {
            const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
            m_next = {1, QString(), header->strSubject.q(), header->strDate.q(), QString(), header->nAttachments,
                      wParam != 0};
        } else if (message == WM_POST_OTHER_ITEM) {
            const int kind = m_nCurrentItemKind;
            uint64_t date = 0;
            if (kind == ITEM_KIND_APPOINTMENT)
                date = m_ftStageAppointmentDate;
            else if (kind == ITEM_KIND_TASK || kind == ITEM_KIND_JOURNAL)
                date = m_stageTaskJournal.ftDate;
            const auto text = date ? recovery::CtimeText(date) : std::nullopt;
            m_next = {kind, QString(), StageTitle(kind).q(), text ? text->q() : QString(), StageSummary(kind).q(),
                      m_nLastAttachments, wParam != 0};
        }
        const LRESULT result = CMainFrame::WindowProc(message, wParam, lParam);
        if (message == WM_POST_MAIL_ITEM || message == WM_POST_OTHER_ITEM) {
            m_next.folder = m_folderRecords.m_pCurrentFolder ? m_folderRecords.m_pCurrentFolder->strName.q() : QString();
            posted.push_back(m_next);
        }
        return result;
    }

private:
    // The title and summary of the item in the staging records, as the frame files it: by kind, the
    // appointment's or task's subject, the contact's display name, the note's title.
    CString StageTitle(int kind) const
    {
        switch (kind) {
        case ITEM_KIND_APPOINTMENT: return m_stageAppointment.strSubject;
        case ITEM_KIND_CONTACT:
        case ITEM_KIND_DISTLIST: return m_stageContact.strDisplayName;
        case ITEM_KIND_TASK:
        case ITEM_KIND_JOURNAL: return m_stageTaskJournal.strSubject;
        default: return m_strStageTitle;
        }
    }
    CString StageSummary(int kind) const
    {
        if ((kind == ITEM_KIND_CONTACT || kind == ITEM_KIND_DISTLIST) && !m_stageContact.strSummary.IsEmpty())
            return m_stageContact.strSummary;
        return m_strStageNoteBody;
    }

    Posted m_next;
    int m_nLastAttachments = 0;
};

// Folder records in the order of adding, each with its depth under the folders above it.
std::vector<std::pair<const itemsintreeview*, int>> FolderTree(const CMainFrame& frame)
{
    std::unordered_map<uint64_t, const itemsintreeview*> byId;
    std::vector<const itemsintreeview*> all;
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f && all.size() < 1000000; f = f->pNext) {
        all.push_back(f);
        byId.try_emplace(f->nFolderId, f);
    }
    std::vector<std::pair<const itemsintreeview*, int>> out;
    for (const itemsintreeview* f : all) {
        int depth = 0;
        for (const itemsintreeview* up = f; depth < 64;) {
            const auto it = byId.find(up->nParentId);
            if (it == byId.end() || it->second == up)
                break;
            up = it->second;
            ++depth;
        }
        out.emplace_back(f, depth);
    }
    return out;
}

// Ctrl+C: noted by the handler, turned into the program's stop requests by the user-interface thread.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
}

// Runs the user-interface thread's event loop until every worker has ended, forwarding Ctrl+C as the
// selection dialog's Stop (scan) and the Stop command (load) would.
void PumpUntilWorkersEnd(CMainFrame& frame, CTraversePstFile* dialog)
{
    AfxPumpUntil([&] {
        if (g_interrupted) {
            if (dialog && !dialog->m_bRecoverMode) {
                dialog->m_bRecoverMode = 1;
                frame.m_bStopScan = 1;
            }
            frame.m_bStopRequested = 1;
        }
        return AfxGetRunningThreadCount() == 0;
    });
}

// Scans the file on the scan job of a selection dialog and loads the result on the load job, as the
// program does: 0 when loaded, 1 (after a message) when the index cannot be read, 130 when stopped.
int ScanAndLoad(LoadFrame& frame, const Options& o)
{
    CTraversePstFile dialog;
    dialog.m_strSourcePath = o.path;
    frame.m_bSelectDialogScanned = 1;
    BeginScanJob(dialog, frame);
    PumpUntilWorkersEnd(frame, &dialog);
    if (dialog.m_bRecoverMode) {
        std::fprintf(stderr, "pstscan: the scan was stopped\n");
        return 130;
    }
    const ScanIndexRef index = CurrentScanIndex(frame);
    if (o.advance && !(*std::get_if<PstIndex*>(&index))->nodes.First()) {
        std::fprintf(stderr, "pstscan: the index could not be read\n");
        return 1;
    }
    if (!frame.StartLoadJob())
        return 0; // nothing to load: an empty tree
    PumpUntilWorkersEnd(frame, nullptr);
    if (g_interrupted) {
        std::fprintf(stderr, "pstscan: the load was stopped\n");
        return 130;
    }
    return 0;
}

} // namespace

int Load(const Options& o)
{
    // Ctrl+C stops the scan or the load; the workers end by themselves and the program exits.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    LoadFrame frame;
    frame.m_pfnMessageBox = ReportMessage;
    QTemporaryDir workFolder;
    const int rc = WithFlavour(frame, o.path, [&](auto, CDetectFileThread&, int32_t) {
        if (!UseWorkFolder(frame, workFolder, true))
            return 1;
        SetSource(frame, o.path);
        frame.m_bAdvanceScan = o.advance ? 1 : 0;
        return ScanAndLoad(frame, o);
    });
    if (rc != 0)
        return rc;

    const auto folders = FolderTree(frame);
    if (o.json) {
        QJsonArray folderArray, postedArray;
        for (const auto& [f, depth] : folders)
            folderArray.append(QJsonObject{{"name", f->strName.q()},
                                           {"id", static_cast<qint64>(f->nFolderId)},
                                           {"parent", static_cast<qint64>(f->nParentId)},
                                           {"kind", f->nFolderKind},
                                           {"count", f->nItemCount}});
        for (const LoadFrame::Posted& p : frame.posted)
            postedArray.append(QJsonObject{{"kind", KindName(p.kind)},
                                           {"folder", p.folder},
                                           {"subject", p.subject},
                                           {"date", p.date},
                                           {"summary", p.summary},
                                           {"attachments", p.attachments},
                                           {"lost_and_found", p.lostAndFound}});
        std::printf("%s\n", QJsonDocument(QJsonObject{{"folders", folderArray}, {"posted", postedArray}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        return 0;
    }
    std::printf("folders (%zu):\n", folders.size());
    for (const auto& [f, depth] : folders)
        std::printf("  %s%s (%d)  [%s, kind %d]\n", std::string(static_cast<size_t>(depth) * 2, ' ').c_str(),
                    f->strName.ToUtf8().c_str(), f->nItemCount, Hex(f->nFolderId).toUtf8().constData(),
                    f->nFolderKind);
    std::printf("posted (%zu):\n", frame.posted.size());
    for (const LoadFrame::Posted& p : frame.posted) {
        std::printf("  %-11s %-24s %-40s %-24s %d attachment(s)%s\n", KindName(p.kind), p.folder.toUtf8().constData(),
                    p.subject.toUtf8().constData(), p.date.toUtf8().constData(), p.attachments,
                    p.lostAndFound ? "  (Lost&Found)" : "");
        // The summary text, one indented line per line of it.
        for (const QString& line : p.summary.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts))
            std::printf("      %s\n", line.toUtf8().constData());
    }
    return 0;
}

} // namespace pstscan
