// export: the file exports. With a NID, the Save As road of one mail (formats 1 to 5): the mail is
// read again and exported into a new dated folder under --dest, as the Save As dialog has it done.
// Without one, a save into files (formats 7 to 11 and 13): after the load, every posted mail goes into
// the folder (or mbox file) of its folder path under a new dated folder; items of other kinds are
// left out, counted by kind.
#include "Common.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstring>
#include <ctime>
#include <map>

#include "ItemOutputs.h"
#include "MapiProviders.h"
#include "MboxFile.h"
#include "PostSupport.h"
#include "SaveWalk.h"
#include "SingleItem.h"

namespace pstscan {

namespace {

// The posted items hold untyped node pointers, so Engine must be the one whose index the load
// filled; Export picks both from the same format and options. When several posted items have the
// same node id, the first one posted is taken.
template <class Engine>
const typename Engine::Node* NodeOf(const std::vector<PostedItem>& posted, uint64_t nid)
{
    for (const PostedItem& p : posted)
        if (p.node && static_cast<const typename Engine::Node*>(p.node)->nid == nid)
            return static_cast<const typename Engine::Node*>(p.node);
    return nullptr;
}

void PrintResult(const QJsonObject& result, bool json)
{
    if (json) {
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        return;
    }
    // QJsonObject keeps its keys sorted, so the lines come out in alphabetical order and not in
    // the order the callers list them.
    for (auto it = result.begin(); it != result.end(); ++it) {
        const QJsonValue v = it.value();
        const QString text = v.isString() ? v.toString()
                             : v.isDouble() ? QString::number(v.toInt())
                                            : QString::fromUtf8(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                                                            : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        std::printf("%s: %s\n", it.key().toUtf8().constData(), text.toUtf8().constData());
    }
}

template <class Engine>
int ExportOne(CMainFrame& frame, typename Engine::Index& index, const std::vector<PostedItem>& posted, const Options& o)
{
    const auto* node = NodeOf<Engine>(posted, o.nid);
    if (!node) {
        std::fprintf(stderr, "pstscan: no posted item has the node %s\n", Hex(o.nid).toUtf8().constData());
        return 1;
    }
    // The engine takes its session and index from these pointers, and the export settings travel
    // through the frame, so all of them are set before ReadSelectedMail runs.
    Engine engine(frame.Outputs());
    engine.m_pSession = &frame;
    engine.m_pIndex = &index;
    // The destination is handed over as the path of a store and not as a folder, so a file name is
    // joined to it: /tmp/out becomes /tmp/out/export.pst.
    frame.m_strDestPstPath = CString(QDir(o.destDir.q()).filePath(QStringLiteral("export.pst")));
    frame.m_strExportFolder.Empty();
    frame.m_nSaveFormat = o.saveFormat;
    frame.m_nNamingConvention = o.naming;
    const bool done = engine.ReadSelectedMail(node);
    QJsonArray files;
    const QDir folder(frame.m_strExportFolder.q());
    // Hidden is asked for because QDir otherwise leaves out names that begin with a dot.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.append(folder.filePath(name));
    PrintResult(QJsonObject{{"exported", done}, {"folder", frame.m_strExportFolder.q()}, {"files", files}}, o.json);
    return done ? 0 : 1;
}

// Every posted mail into the file (or mbox file) of its folder path under a new dated folder, as the
// save into files has it done: a write error of the destination (a full disk...) ends the export with
// its reason, and so does Ctrl+C; the mails after it are counted as not reached.
template <class Engine>
int ExportAll(CMainFrame& frame, typename Engine::Index& index, const std::vector<PostedItem>& posted, const Options& o)
{
    Engine engine(frame.Outputs());
    engine.m_pSession = &frame;
    engine.m_pIndex = &index;
    if (!OpenEngine(engine, o.path))
        return 1;
    // Lives until the function returns, past the last mail, and is then deleted with its content.
    // The path comes without a final slash, so one is added for the engine's root.
    QTemporaryDir temporary;
    engine.m_szOutputRoot = (temporary.path() + u'/').toStdString();
    // The time is taken once, so that every mail of the run lands under the same dated folder.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const CString root = singleitem::DatedExportFolder(CString(QDir(o.destDir.q()).filePath(QStringLiteral("export.pst"))), local);
    if (std::string error; !savewalk::MakeOutputFolder(root.ToUtf8(), error)) {
        std::fprintf(stderr, "pstscan: cannot make the folder %s: %s\n", root.ToUtf8().c_str(), error.c_str());
        return 1;
    }
    engine.m_strExportRoot = root.ToUtf8();
    frame.m_nSaveFormat = o.saveFormat;
    frame.m_nNamingConvention = o.naming;
    frame.m_bSkipAttachmentData = 0;
    frame.m_bSaveRunning = 1;
    // The counts and failures start from nothing here; the loop and the engine add to them, and
    // the result below is built from them.
    engine.m_writeResults = WriteResults{};
    std::map<std::string, int> leftOut;
    std::vector<std::string> openPath;
    // Tells whether the folder of openPath is made. It is needed besides openPath because a first
    // mail with an empty folder path would compare equal to the empty openPath and its folder
    // would never be made. It also makes the next mail try again after a failure, even with the
    // same path.
    bool folderReady = false;
    std::string targetError;
    bool stopped = false;
    int notReached = 0;
    // Takes the reason from the recovery state as it stands at the call, so it must be called
    // before the next mail clears that state.
    const auto failed = [&](const PostedItem& p, const char16_t* step) {
        ++engine.m_writeResults.nFailed;
        engine.m_writeResults.failures.push_back(
            {CString(p.subject), CString::FromUtf8(FolderPathText(p.folderPath)), CString(step), recovery::FailureReasonText()});
    };
    for (const PostedItem& p : posted) {
        // Tested before the stop, so other kinds are still counted as left out after the export
        // has ended, and not_reached holds mails alone. With mail, contact, mail and a stop after
        // the first, one item is left out and one is not reached.
        if (p.kind != ITEM_KIND_MAIL) {
            ++engine.m_writeResults.nSkipped;
            ++leftOut[KindName(static_cast<ItemKind>(p.kind))];
            continue;
        }
        // Asked once per mail: a mail already begun is finished, and once set the stop stays set.
        stopped = stopped || Interrupted();
        // Goes on through the list instead of leaving the loop, because the remaining mails have
        // to be counted.
        if (!targetError.empty() || stopped) {
            ++notReached;
            continue;
        }
        // Without this, a reason left by an earlier mail could be reported for this one, or end
        // the export at the check below.
        recovery::ClearFailureReasons();
        // Consecutive mails of one folder share the work. When the path changes, the engine's list
        // is rebuilt with the names passed from the deepest up: Top, Inbox, Work is pushed as
        // Work, Inbox, Top.
        if (!folderReady || p.folderPath != openPath) {
            engine.m_pFolderPaths.clear();
            for (auto name = p.folderPath.rbegin(); name != p.folderPath.rend(); ++name)
                PushFolderNameNode(engine.m_pFolderPaths, *name);
            // An mbox export needs a file for each folder path, the other formats a directory; the
            // two calls report success differently, hence the comparison with 0.
            folderReady = SaveFormatOf(o.saveFormat) == SaveFormat::Mbox ? engine.CreateMboxFolders() != 0
                                                                        : engine.CreateOutputDirectories();
            openPath = p.folderPath;
        }
        if (!folderReady) {
            failed(p, u"making the mail's folder in the output folder");
        } else if (FoundItem* item = ReadNode(engine, index, static_cast<const typename Engine::Node*>(p.node)); !item) {
            failed(p, u"reading the mail");
            engine.m_heldCopies.clear();
        } else {
            // No result is looked at here: the engine keeps the count of written mails itself, in
            // m_writeResults. The item is ours to release afterwards.
            engine.ExportMailItem(item);
            FreeItem(engine, item);
        }
        // Runs after failures in making the folder or reading the mail too. Only a failure of the
        // destination ends the export; any other costs just the one mail. The first such reason is
        // kept, as later ones would hide the cause.
        for (const std::string* reason : {&recovery::StepFailureReason(), &recovery::LastFailureReason()})
            if (targetError.empty() && recovery::IsTargetFailure(*reason))
                targetError = *reason;
    }
    frame.m_bSaveRunning = 0;
    // Closing can bring up a write error that no single mail reported, so it comes before the
    // result is built. An earlier error takes precedence.
    if (const int error = exportfiles::CloseMboxFile(frame.m_nMboxFile); error != 0 && targetError.empty())
        targetError = std::string("the mbox file could not be closed: ") + std::strerror(error);
    engine.m_rdoSession.ReleaseDispatch();

    const WriteResults& r = engine.m_writeResults;
    QJsonArray failures;
    for (const WriteFailure& f : r.failures)
        failures.append(QJsonObject{
            {"subject", f.strSubject.q()}, {"folder", f.strFolder.q()}, {"step", f.strStep.q()}, {"reason", f.strReason.q()}});
    QJsonObject kinds;
    for (const auto& [kind, count] : leftOut)
        kinds.insert(QString::fromStdString(kind), count);
    const QString error = QString::fromStdString(targetError);
    PrintResult(QJsonObject{{"folder", root.q()},
                            {"exported", r.nWritten},
                            {"failed", r.nFailed},
                            {"not_reached", notReached},
                            {"left_out", r.nSkipped},
                            {"left_out_kinds", kinds},
                            {"failures", failures},
                            {"stopped", stopped},
                            {"error", error}},
                o.json);
    // Said on standard error as well as in the result, so that standard output stays pure JSON
    // with that option.
    if (!error.isEmpty())
        std::fprintf(stderr, "pstscan: the export ended: %s\n", targetError.c_str());
    // As a save: 3 when not every mail was exported.
    return r.nFailed > 0 || notReached > 0 || stopped || !error.isEmpty() ? 3 : 0;
}

} // namespace

int Export(const Options& o)
{
    // Checked before the load, so a mistyped folder is refused at once and not after a whole scan.
    if (!QFileInfo(o.destDir.q()).isDir()) {
        std::fprintf(stderr, "pstscan: %s is not a folder\n", o.destDir.ToUtf8().c_str());
        return 1;
    }
    RegisterMapiProviders();
    return LoadThen(
        o,
        [&](CMainFrame& frame, int32_t format, const std::vector<PostedItem>& posted) {
            // The tag carries the engine type without making an engine. A node id of 0 means none
            // was given and selects the export of all mails.
            auto run = [&](auto tag, auto& idx) {
                using Engine = typename decltype(tag)::type;
                return o.nid ? ExportOne<Engine>(frame, idx, posted, o) : ExportAll<Engine>(frame, idx, posted, o);
            };
            // Engine and index must be paired as here, since the posted node pointers point to
            // that index's node type. ANSI after the B-tree index, for example, takes
            // AdvanceScanEngineAnsi with m_advScanAnsi.
            if (format == PST_FORMAT_ANSI)
                return o.advance ? run(std::type_identity<AdvanceScanEngineAnsi>{}, frame.m_advScanAnsi)
                                 : run(std::type_identity<ScanEngineAnsi>{}, frame.m_scanAnsi);
            return o.advance ? run(std::type_identity<AdvanceScanEngineUnicode>{}, frame.m_advScanUnicode)
                             : run(std::type_identity<ScanEngineUnicode>{}, frame.m_scanUnicode);
        },
        &ItemOutputs::Instance());
}

} // namespace pstscan
