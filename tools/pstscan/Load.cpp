// load: a load into the main frame after the sweep (or, with --advance, after the B-tree index): the
// rebuilt folder tree with the items filed in each folder, then every posted item.
#include "Common.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "PostSupport.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

#include <csignal>
#include <unistd.h>

namespace pstscan {

namespace {

// The main frame of a load: its own handlers file everything; this one also notes each posted item
// with the folder the frame filed it in.
class LoadFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;

    struct Posted {
        int kind = 0;
        QString folder, subject, date;
        QString summary; // the summary text of an item that is not a mail
        int attachments = 0;
        bool lostAndFound = false;
        // Where the item came from: its node and blocks, and the folder it was filed in.
        uint64_t nid = 0, dataBid = 0, subnodeBid = 0, folderId = 0;
        bool firstCopy = true;
        bool crcOk = true;        // every block it was read from passed its CRC check
        QJsonArray attachmentList; // its attachments read again in full
        const void* node = nullptr; // the engine's node of the item (kept for a write)
    };
    std::vector<Posted> posted;
    // Whether each post is kept in `posted` (a save walks the index again and takes none of them);
    // they are counted either way.
    bool keepPosted = true;
    size_t postedCount = 0;
    // Fills in where a posted item came from; the node is the engine's (NodeEntry or
    // AdvanceNodeEntry, as the load's index has).
    std::function<void(Posted&, const void* node)> describe;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_ITEM_RECOVERED)
            m_nLastAttachments = static_cast<int>(wParam);
        const void* node = nullptr;
        if (message == WM_POST_MAIL_ITEM && lParam) {
            const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
            m_next = Posted{};
            m_next.kind = ITEM_KIND_MAIL;
            m_next.subject = header->strSubject.q();
            m_next.date = header->strDate.q();
            m_next.attachments = header->nAttachments;
            m_next.lostAndFound = wParam != 0;
            node = m_bAdvanceScan ? static_cast<const void*>(header->node.pAdvanceNode)
                                  : static_cast<const void*>(header->node.pNode);
        } else if (message == WM_POST_OTHER_ITEM) {
            node = reinterpret_cast<const void*>(lParam);
            const int kind = m_nCurrentItemKind;
            uint64_t date = 0;
            if (kind == ITEM_KIND_APPOINTMENT)
                date = m_ftStageAppointmentDate;
            else if (kind == ITEM_KIND_TASK || kind == ITEM_KIND_JOURNAL)
                date = m_stageTaskJournal.ftDate;
            const auto text = date ? recovery::CtimeText(date) : std::nullopt;
            m_next = Posted{};
            m_next.kind = kind;
            m_next.subject = StageTitle(kind).q();
            m_next.date = text ? text->q() : QString();
            m_next.summary = StageSummary(kind).q();
            m_next.attachments = m_nLastAttachments;
            m_next.lostAndFound = wParam != 0;
        }
        const LRESULT result = CMainFrame::WindowProc(message, wParam, lParam);
        if (message == WM_POST_MAIL_ITEM || message == WM_POST_OTHER_ITEM) {
            m_next.folder = m_folderRecords.m_pCurrentFolder ? m_folderRecords.m_pCurrentFolder->strName.q() : QString();
            m_next.folderId = m_folderRecords.m_pCurrentFolder ? m_folderRecords.m_pCurrentFolder->nFolderId : 0;
            if (node && describe)
                describe(m_next, node);
            if (keepPosted)
                posted.push_back(m_next);
            ++postedCount;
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

// Ctrl+C and SIGTERM: before the workers run (detection, set-up) the process ends at once; while
// they run, the handler notes it and the user-interface thread turns it into the program's stop
// requests, so that the workers end by themselves.
volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_workersStarted = 0;

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
    if (!g_workersStarted) {
        static const char kStopped[] = "pstscan: stopped\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kStopped, sizeof kStopped - 1);
        ::_exit(130);
    }
}

// Runs the user-interface thread's event loop until every worker has ended, forwarding Ctrl+C as the
// selection dialog's Stop (scan) and the Stop command (load) would.
void PumpUntilEnd(CMainFrame& frame, CTraversePstFile* dialog)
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
    g_workersStarted = 1;
    if (g_interrupted)
        return 130; // a signal between the handler's test and the start above
    BeginScanJob(dialog, frame);
    PumpUntilEnd(frame, &dialog);
    if (dialog.m_bRecoverMode) {
        std::fprintf(stderr, "pstscan: the scan was stopped\n");
        return 130;
    }
    if (frame.SourceChangedSinceScan()) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_MAILBOX_CHANGED).ToUtf8().c_str());
        return 1;
    }
    if (frame.m_bStopScan && !o.advance) {
        std::fprintf(stderr, "pstscan: the sweep failed\n"); // its message went to standard error before
        return 1;
    }
    const ScanIndexRef index = CurrentScanIndex(frame);
    if (o.advance && !(*std::get_if<PstIndex*>(&index))->nodes.First()) {
        PrintIndexFailure(frame);
        return 1;
    }
    if (!frame.StartLoadJob())
        return 0; // nothing to load: an empty tree
    PumpUntilEnd(frame, nullptr);
    if (g_interrupted) {
        std::fprintf(stderr, "pstscan: the load was stopped\n");
        return 130;
    }
    if (!frame.m_loadOutcome.strError.IsEmpty()) {
        std::fprintf(stderr, "pstscan: %s\n", frame.m_loadOutcome.strError.ToUtf8().c_str());
        return 1;
    }
    return 0;
}

// Reads each posted item again, on the user-interface thread while the load waits for the post to be
// handled: with an engine of its own on its own descriptor, noting the blocks that were accepted by
// their signature alone. The attachments' bytes are read only for the attachment files: without them
// the list gives each attachment's names, type, references and stored size.
template <class Engine>
class PostInspector {
public:
    PostInspector(const CString& path, typename Engine::Index& index, AttachmentFolder& folder)
        : m_path(path), m_index(index), m_folder(folder)
    {
        m_engine.m_onEmbeddedItem = [](const FoundItem&, int) {};
        m_engine.m_bSkipAttachmentBytes = !folder.Enabled();
    }

    void Describe(LoadFrame::Posted& p, const typename Engine::Node* node)
    {
        p.nid = node->nid;
        p.dataBid = node->pDataBlock ? node->pDataBlock->bid : 0;
        p.subnodeBid = node->pSubnodeBlock ? node->pSubnodeBlock->bid : 0;
        if constexpr (std::is_same_v<typename Engine::Node, NodeEntry>)
            p.firstCopy = node->bSwept != 0;
        ndb::BlockReadTrace trace;
        FoundItem* item = Open() ? ReadNode(m_engine, m_index, node) : nullptr;
        p.crcOk = ReadFromCheckedBlocks(trace, item);
        if (item)
            p.attachmentList = AttachmentsJson(*item, node->nid, &m_folder);
        FreeItem(m_engine, item);
    }

    // The message nodes of the index that read as an item, by kind name (Advance Scan index only).
    std::map<std::string, int> ReadableMessages()
    {
        std::map<std::string, int> kinds;
        if constexpr (std::is_same_v<typename Engine::Node, AdvanceNodeEntry>) {
            if (!Open())
                return kinds;
            m_index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
                if ((node->nid & 0x1F) != 0x04)
                    return;
                FoundItem* item = ReadNode(m_engine, m_index, node);
                if (item && item->kind != ITEM_KIND_NONE)
                    ++kinds[KindName(item->kind)];
                FreeItem(m_engine, item);
            });
        }
        return kinds;
    }

private:
    bool Open()
    {
        if (!m_bOpen) {
            m_bOpen = m_engine.OpenMailbox(m_path);
            m_engine.m_pIndex = &m_index;
        }
        return m_bOpen;
    }

    Engine m_engine;
    CString m_path;
    typename Engine::Index& m_index;
    AttachmentFolder& m_folder;
    bool m_bOpen = false;
};

// A load that posted nothing while the index holds message nodes that read as items says so, with
// their kinds: the load posts no distribution list and no item of a kind it does not list.
void SayWhyNothingWasPosted(const std::map<std::string, int>& kinds)
{
    if (kinds.empty())
        return;
    std::string list;
    int total = 0;
    for (const auto& [kind, count] : kinds) {
        list += (list.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
        total += count;
    }
    std::fprintf(stderr,
                 "pstscan: nothing was posted, though %d message node(s) of the index read as items (%s): "
                 "the load posts no distribution lists and no items of other kinds\n",
                 total, list.c_str());
}

// `text` as printf's "%-<width>s" gives it: padded with spaces to `width` bytes.
void AppendPadded(std::string& out, std::string_view text, size_t width)
{
    out.append(text);
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

// The lines of `text` (each ending with "\n" or "\r\n"; empty ones left out), each indented and ended
// with "\n", up to the first NUL of each.
void AppendIndentedLines(std::string& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    for (qsizetype from = 0; from < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', from);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        else if (end > from && bytes[end - 1] == '\r')
            --end;
        if (end > from) {
            const std::string_view line(bytes.constData() + from, static_cast<size_t>(end - from));
            out.append("      ").append(line.substr(0, line.find('\0'))).push_back('\n');
        }
        from = next;
    }
}

// The text form of the result: the folder tree, then every posted item with its summary lines. False
// when Ctrl+C came before it was whole.
bool FormatText(const LoadFrame& frame, std::string& out)
{
    const auto folders = FolderTree(frame);
    out.append("folders (").append(std::to_string(folders.size())).append("):\n");
    for (const auto& [f, depth] : folders)
        out.append(2 + static_cast<size_t>(depth) * 2, ' ')
            .append(std::string_view(f->strName.ToUtf8().c_str()))
            .append(" (")
            .append(std::to_string(f->nItemCount))
            .append(")  [")
            .append(Hex(f->nFolderId).toUtf8().constData())
            .append(", kind ")
            .append(std::to_string(f->nFolderKind))
            .append("]\n");
    out.append("posted (").append(std::to_string(frame.posted.size())).append("):\n");
    size_t written = 0;
    for (const LoadFrame::Posted& p : frame.posted) {
        if (++written % 1024 == 0 && g_interrupted)
            return false;
        out.append("  ");
        AppendPadded(out, KindName(p.kind), 11);
        out.push_back(' ');
        AppendPadded(out, p.folder.toUtf8().constData(), 24);
        out.push_back(' ');
        AppendPadded(out, p.subject.toUtf8().constData(), 40);
        out.push_back(' ');
        AppendPadded(out, p.date.toUtf8().constData(), 24);
        out.append(" ").append(std::to_string(p.attachments)).append(" attachment(s)");
        out.append(p.lostAndFound ? "  (Lost&Found)\n" : "\n");
        AppendIndentedLines(out, p.summary);
    }
    return !g_interrupted;
}

// What the result cannot vouch for, in the words the window uses: a mailbox file shorter than its
// header says, and a normal scan of a mailbox whose header says its allocation maps are not valid.
QStringList Warnings(const LoadFrame& frame, const Options& o)
{
    QStringList warnings;
    if (frame.SourceShorterThanHeader())
        warnings << SourceCutNote(frame.m_nScannedFileSize.load(), frame.m_nHeaderFileEnd.load()).q();
    if (!o.advance && frame.m_bAMapNotValid.load() != 0)
        warnings << CString::Load(IDS_FREE_SPACE_UNSURE).q();
    return warnings;
}

// The JSON form of the result, on one line. False when Ctrl+C came before it was whole.
bool FormatJson(const LoadFrame& frame, const Options& o, std::string& out)
{
    QJsonArray folderArray, postedArray;
    for (const auto& [f, depth] : FolderTree(frame))
        folderArray.append(QJsonObject{{"name", f->strName.q()},
                                       {"id", static_cast<qint64>(f->nFolderId)},
                                       {"parent", static_cast<qint64>(f->nParentId)},
                                       {"kind", f->nFolderKind},
                                       {"count", f->nItemCount}});
    size_t written = 0;
    for (const LoadFrame::Posted& p : frame.posted) {
        if (++written % 1024 == 0 && g_interrupted)
            return false;
        postedArray.append(QJsonObject{{"kind", KindName(p.kind)},
                                       {"folder", p.folder},
                                       {"subject", p.subject},
                                       {"date", p.date},
                                       {"summary", p.summary},
                                       {"attachments", p.attachments},
                                       {"lost_and_found", p.lostAndFound},
                                       {"nid", static_cast<qint64>(p.nid)},
                                       {"data_bid", static_cast<qint64>(p.dataBid)},
                                       {"subnode_bid", static_cast<qint64>(p.subnodeBid)},
                                       {"first_copy", p.firstCopy},
                                       {"crc_ok", p.crcOk},
                                       {"folder_id", static_cast<qint64>(p.folderId)},
                                       {"attachment_list", p.attachmentList}});
    }
    QJsonObject result{{"folders", folderArray},
                       {"posted", postedArray},
                       {"warnings", QJsonArray::fromStringList(Warnings(frame, o))}};
    if (!o.advance) // what the sweep read in the header; the Advance Scan does not use the maps
        result.insert("amap_not_valid", frame.m_bAMapNotValid.load() != 0);
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    out.append(json.constData()).push_back('\n');
    return !g_interrupted;
}

// Writes the result of a finished load to standard output. It is made whole in memory first, so that
// Ctrl+C before it is written stops the run with nothing written (false), and one after leaves it whole.
bool WriteResult(const LoadFrame& frame, const Options& o)
{
    std::string out;
    if (!(o.json ? FormatJson(frame, o, out) : FormatText(frame, out))) {
        std::fprintf(stderr, "pstscan: the load was stopped\n");
        return false;
    }
    for (const QString& warning : Warnings(frame, o))
        std::fprintf(stderr, "pstscan: warning: %s\n", warning.toUtf8().constData());
    std::fwrite(out.data(), 1, out.size(), stdout);
    return true;
}

} // namespace

FolderPaths::FolderPaths(const CMainFrame& frame)
{
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f && m_byId.size() < 1000000; f = f->pNext)
        m_byId.try_emplace(f->nFolderId, f);
}

const std::vector<std::string>& FolderPaths::Of(uint64_t folderId)
{
    const auto [known, made] = m_paths.try_emplace(folderId);
    std::vector<std::string>& path = known->second;
    if (!made)
        return path;
    for (auto it = m_byId.find(folderId); it != m_byId.end() && path.size() < 64;) {
        path.insert(path.begin(), it->second->strName.ToUtf8());
        if (it->second->nParentId == it->second->nFolderId)
            break;
        it = m_byId.find(it->second->nParentId);
    }
    return path;
}

void PumpUntilWorkersEnd(CMainFrame& frame) { PumpUntilEnd(frame, nullptr); }

bool Interrupted() { return g_interrupted != 0; }

int Load(const Options& o) { return LoadThen(o, nullptr); }

int LoadThen(const Options& o, const std::function<int(CMainFrame&, int32_t, const std::vector<PostedItem>&)>& then,
             EngineOutputs* outputs, bool takesPosted)
{
    // Ctrl+C stops the scan or the load; the workers end by themselves and the program exits.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a write of the result that the signal interrupts goes on
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    LoadFrame frame(outputs);
    frame.m_pfnMessageBox = ReportMessage;
    frame.m_bLoadShowsLiveItems = false; // no window: nothing shows the live items' steps
    frame.m_folderRecords.KeepMailRows(false); // nor the rows of the mail folders
    frame.keepPosted = !then || takesPosted;
    QTemporaryDir workFolder;
    AttachmentFolder attachmentFolder(o.attachmentsDir);
    int rc = WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread&, int32_t) {
        using F = decltype(flavour);
        if (!UseWorkFolder(frame, workFolder, FolderUse::TemporaryFiles))
            return 1;
        SetSource(frame, o.path);
        frame.m_bAdvanceScan = o.advance ? 1 : 0;
        PostInspector<typename F::AdvanceEngine> advance(o.path, F::AdvanceIndex(frame), attachmentFolder);
        PostInspector<typename F::ScanEngine> normal(o.path, F::SweepIndex(frame), attachmentFolder);
        // Where each post came from, and its attachments read again in full, are for the JSON and the
        // attachment files only: the text output lists neither, and a load reads no attachment data.
        if (then)
            frame.describe = [](LoadFrame::Posted& p, const void* node) { p.node = node; };
        else if (o.json || !o.attachmentsDir.IsEmpty())
            frame.describe = [&](LoadFrame::Posted& p, const void* node) {
                if (o.advance)
                    advance.Describe(p, static_cast<const AdvanceNodeEntry*>(node));
                else
                    normal.Describe(p, static_cast<const NodeEntry*>(node));
            };
        const int result = ScanAndLoad(frame, o);
        frame.describe = nullptr;
        if (result == 0 && o.advance && frame.postedCount == 0)
            SayWhyNothingWasPosted(advance.ReadableMessages());
        if (result != 0 || !then)
            return result;
        std::vector<PostedItem> items;
        items.reserve(frame.posted.size());
        FolderPaths paths(frame);
        for (const LoadFrame::Posted& p : frame.posted)
            items.push_back({p.kind, p.node, paths.Of(p.folderId), p.subject});
        return then(frame, std::is_same_v<F, AnsiFlavour> ? PST_FORMAT_ANSI : PST_FORMAT_UNICODE, items);
    });
    if (then)
        return rc;
    if (rc == 0 && !WriteResult(frame, o))
        rc = 130; // Ctrl+C came before the result was written
    if (rc == 0)
        rc = attachmentFolder.Outcome(rc); // an attachment file that was not written: 3, with why
    if (rc == 130 || g_interrupted) {
        // Stopped, or Ctrl+C while the result was written (it is whole): nothing more is written, and
        // what the load built is the system's to reclaim, all at once; freeing it piece by piece would
        // keep the user waiting. Only the work folder needs its files removed.
        workFolder.remove();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(rc);
    }
    return rc;
}

} // namespace pstscan
