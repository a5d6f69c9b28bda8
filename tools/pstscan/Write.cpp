// write: what a save into a new store writes: after the load (the sweep's deleted items, or with
// --advance every readable item), each posted item is read again and written by the engine's writer
// of its kind into the new store, into the folder its path names (created as a save creates it, with
// the container class of its kind), with its attachments under the compact option and its embedded
// items through "Deleted Items". The counts are given in all and per kind.
#include "Common.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "ItemOutputs.h"
#include "MailDispatchIds.h"
#include "MapiProviders.h"
#include "PostSupport.h"
#include "RdoWrappers.h"
#include "SaveWalk.h"
#include "StoreCommits.h"

namespace pstscan {

namespace {

namespace dispid = mapilib::dispid;

// An ANSI store is made through a profile with a "MSPST MS" service, as the Advance Scan's saves make
// their target; the profile is removed again by its name when the object goes.
class TemporaryProfile {
public:
    bool Create(const CString& storePath, const CString& displayName)
    {
        m_name = CString(QStringLiteral("pstscan write %1").arg(::getpid()));
        if (!m_profiles.CreateDispatch(CString(u"ProfMan.Profiles")))
            return false;
        IDispatch* p = nullptr;
        m_profiles.InvokeHelper(dispid::profiles::kAdd, DISPATCH_METHOD, VT_DISPATCH, &p,
                                {VARIANT::Bstr(m_name), VARIANT::Bool(false), VARIANT::Bool(false), VARIANT::I4(0)});
        COleDispatchDriver profile(p);
        IDispatch* s = nullptr;
        profile.InvokeHelper(dispid::profile::kServices, DISPATCH_PROPERTYGET, VT_DISPATCH, &s);
        CProfManServices services(s);
        COleDispatchDriver service(services.Add(CString(u"MSPST MS"), CString(u"Personal Folders"), FALSE, 0));
        COleDispatchDriver bag;
        bag.CreateDispatch(CString(u"ProfMan.PropertyBag"));
        const auto add = [&](int32_t tag, const CString& text) {
            bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(tag), VARIANT::Bstr(text)});
        };
        add(0x6700001F, storePath);
        add(0x3001001E, displayName);
        service.InvokeHelper(dispid::service::kConfigure, DISPATCH_METHOD, VT_EMPTY, nullptr,
                             {VARIANT::I4(0), VARIANT::I4(0), VARIANT::Dispatch(bag.m_lpDispatch)});
        return true;
    }
    const CString& Name() const { return m_name; }
    ~TemporaryProfile()
    {
        if (m_name.IsEmpty() || !m_profiles.m_lpDispatch)
            return;
        recovery::Guarded([&] {
            int32_t count = 0;
            m_profiles.InvokeHelper(dispid::profiles::kCount, DISPATCH_PROPERTYGET, VT_I4, &count);
            for (int32_t i = 1; i <= count; ++i) {
                IDispatch* p = nullptr;
                m_profiles.InvokeHelper(dispid::profiles::kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &p, {VARIANT::I4(i)});
                if (CProfManProfile(p).GetName() == m_name) {
                    m_profiles.InvokeHelper(dispid::profiles::kRemove, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(i)});
                    break;
                }
            }
        });
    }

private:
    COleDispatchDriver m_profiles;
    CString m_name;
};

struct KindCounts {
    int items = 0, written = 0, failed = 0, filtered = 0, skipped = 0, notReached = 0;
};

QString WriteKindName(int kind)
{
    switch (kind) {
    case ITEM_KIND_MAIL: return QStringLiteral("mail");
    case ITEM_KIND_APPOINTMENT: return QStringLiteral("appointment");
    case ITEM_KIND_CONTACT: return QStringLiteral("contact");
    case ITEM_KIND_DISTLIST: return QStringLiteral("distlist");
    case ITEM_KIND_JOURNAL: return QStringLiteral("journal");
    case ITEM_KIND_NOTE: return QStringLiteral("note");
    case ITEM_KIND_TASK: return QStringLiteral("task");
    default: return QStringLiteral("kind %1").arg(kind);
    }
}

template <class Engine>
int WriteItems(CMainFrame& frame, typename Engine::Index& index, const std::vector<PostedItem>& posted, const Options& o)
{
    Engine engine(frame.Outputs());
    engine.m_pSession = &frame;
    engine.m_pIndex = &index;
    if (!OpenEngine(engine, o.path))
        return 1;
    // The attachment files: kept beside the store for the two options that keep them (in a folder
    // under its partial name, which takes its own with the store; the links name that one), else in
    // a private temporary folder.
    QTemporaryDir temporary;
    QString root = temporary.path();
    const bool keepsFiles = o.compactMode == 1073 || o.compactMode == 1074;
    const std::string keptFolder = o.outPath.ToUtf8() + ".attachments";
    if (keepsFiles) {
        root = QString::fromStdString(savewalk::PartialStoreName(keptFolder));
        if (::mkdir(root.toUtf8().constData(), 0777) != 0) {
            std::fprintf(stderr, "pstscan: cannot make the attachment folder %s: %s\n", root.toUtf8().constData(),
                         std::strerror(errno));
            return 1;
        }
        engine.m_linkedFolder = {root.toStdString() + "/", keptFolder + "/"};
    }
    engine.m_szOutputRoot = (root + u'/').toStdString();
    frame.m_nSaveFormat = FormatNumber(o.compactMode > 0 ? SaveFormat::CompactPst : SaveFormat::Pst);
    frame.m_nCompactMode = o.compactMode;
    frame.m_bPartialSave = 0;

    // The store is written under its partial name and takes its own only once it is closed whole.
    const std::string finalPath = o.outPath.ToUtf8();
    const std::string partialPath = savewalk::PartialStoreName(finalPath);
    const CString displayName(QFileInfo(o.path.q()).completeBaseName());
    TemporaryProfile profile;
    const bool loggedOn = recovery::Guarded([&] {
        if (!engine.m_rdoSession.CreateDispatch(CString(u"TaldrinDll.RDOSession")))
            ThrowDispatchError(E_FAIL, u"the mail library is not registered");
        if (o.ansiTarget) {
            if (!profile.Create(CString::FromUtf8(partialPath), displayName))
                ThrowDispatchError(E_FAIL, u"the profile library is not registered");
            engine.m_rdoSession.Logon(profile.Name());
        } else {
            COleDispatchDriver store(engine.m_rdoSession.LogonPstStore(CString::FromUtf8(partialPath), displayName));
        }
    });
    engine.m_bUnicodeTarget = o.ansiTarget ? 0 : 1;
    if (!loggedOn || !engine.OpenTargetStore()) {
        std::fprintf(stderr, "pstscan: no new store at %s: %s\n", partialPath.c_str(),
                     recovery::FailureReasonText().ToUtf8().c_str());
        return 1;
    }
    // The Advance Scan's load posts no distribution lists; a save writes them, and so does this. They
    // are looked for before the save runs, so that reading them writes none of the items inside them.
    std::vector<PostedItem> items = posted;
    if constexpr (std::is_same_v<typename Engine::Node, AdvanceNodeEntry>) {
        FolderPaths paths(frame);
        index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
            if ((node->nid & 0x1F) != 0x04)
                return;
            FoundItem* item = ReadNode(engine, index, node);
            if (item && item->kind == ITEM_KIND_DISTLIST)
                items.push_back({ITEM_KIND_DISTLIST, node, paths.Of(node->nidParent), QString()});
            FreeItem(engine, item);
        });
    }
    frame.m_bSaveRunning = 1;
    frame.m_bSkipAttachmentData = 0; // a save reads the attachments' bytes, whatever the load did
    engine.m_writeResults = WriteResults{};
    engine.m_embeddedItems.Clear();
    std::map<int, KindCounts> byKind; // what each kind of item came to
    // An item written is in the file once the store has committed it (StoreCommits).
    output::StoreCommits commits;
    // A write error of the store itself (a full disk...) ends the run, and so does Ctrl+C: the items
    // after it are counted as not reached.
    std::string targetError;
    bool stopped = false;
    int notReached = 0;
    for (const PostedItem& p : items) {
        stopped = stopped || Interrupted();
        if (!targetError.empty() || stopped) {
            ++byKind[p.kind].items;
            ++byKind[p.kind].notReached;
            ++notReached;
            continue;
        }
        recovery::ClearFailureReasons();
        const WriteResults before = engine.m_writeResults;
        engine.m_pFolderPaths.clear();
        for (auto name = p.folderPath.rbegin(); name != p.folderPath.rend(); ++name)
            PushFolderNameNode(engine.m_pFolderPaths, *name);
        CRdoFolder folder = engine.OpenTargetSubfolder(EngineState::TargetFolderClass(FolderKindForItemKind(p.kind)));
        engine.DropEmbeddedItems(1, false);
        FoundItem* item = ReadNode(engine, index, static_cast<const typename Engine::Node*>(p.node));
        if (!item) {
            ++engine.m_writeResults.nFailed;
            engine.m_writeResults.failures.push_back(
                {CString(p.subject), CString(), CString(u"reading the item"), recovery::FailureReasonText()});
            engine.DropEmbeddedItems(1, false);
        } else {
            engine.WriteItem(folder, item, 0);
            FreeItem(engine, item);
        }
        KindCounts& counts = byKind[p.kind];
        const WriteResults& after = engine.m_writeResults;
        ++counts.items;
        counts.written += after.nWritten - before.nWritten;
        if (after.nWritten > before.nWritten)
            commits.Written(engine.m_rdoSession.m_lpDispatch, {static_cast<size_t>(p.kind), CString(p.subject),
                                                                 CString::FromUtf8(FolderPathText(p.folderPath))});
        counts.failed += after.nFailed - before.nFailed;
        counts.filtered += after.nFiltered - before.nFiltered;
        counts.skipped += after.nSkipped - before.nSkipped;
        for (const std::string* reason : {&recovery::StepFailureReason(), &recovery::LastFailureReason()})
            if (targetError.empty() && recovery::IsTargetFailure(*reason))
                targetError = *reason;
    }
    frame.m_bSaveRunning = 0;
    // The log-off commits the last batch, syncs and closes the file: only a store closed whole takes
    // its name. One that was not keeps its partial name, and the items its last good commit does not
    // hold are failed.
    const bool closed = recovery::Guarded([&] { engine.m_rdoSession.Logoff(); });
    commits.Settle(engine.m_rdoSession.m_lpDispatch); // what the close committed
    engine.m_rdoSession.ReleaseDispatch();
    WriteResults& r = engine.m_writeResults;
    std::string storeError;
    std::string storePath = partialPath;
    if (!closed) {
        storeError = "the new store could not be completed, so it keeps its partial name " + partialPath + ": " +
                     recovery::FailureReasonText().ToUtf8();
        for (output::StoreCommits::Item& lost : commits.TakePending()) {
            KindCounts& counts = byKind[static_cast<int>(lost.slot)];
            --counts.written;
            ++counts.failed;
            --r.nWritten;
            ++r.nFailed;
            r.failures.push_back({lost.subject, lost.folder, CString::Load(IDS_STEP_NOT_COMMITTED),
                                  CString::FromUtf8(storeError)});
        }
    } else if (std::string error; !savewalk::PublishStoreAs(partialPath, finalPath, error)) {
        storeError = "the new store keeps its partial name " + partialPath + ": " + error;
    } else {
        storePath = finalPath;
        if (keepsFiles && !savewalk::PublishStoreAs(savewalk::PartialStoreName(keptFolder), keptFolder, error))
            storeError = "the attachment folder keeps its partial name: " + error;
    }
    if (!storeError.empty() && targetError.empty())
        targetError = storeError;
    else if (!storeError.empty())
        targetError += "\n" + storeError;

    QJsonObject kinds;
    for (const auto& [kind, c] : byKind)
        kinds.insert(WriteKindName(kind), QJsonObject{{"items", c.items}, {"written", c.written}, {"failed", c.failed},
                                                 {"filtered", c.filtered}, {"skipped", c.skipped},
                                                 {"not_reached", c.notReached}});
    QJsonArray failures;
    for (const WriteFailure& f : r.failures)
        failures.append(QJsonObject{
            {"subject", f.strSubject.q()}, {"folder", f.strFolder.q()}, {"step", f.strStep.q()}, {"reason", f.strReason.q()}});
    const QString error = targetError.empty() ? QString() : QString::fromStdString(targetError);
    if (o.json) {
        std::printf("%s\n", QJsonDocument(QJsonObject{{"written", r.nWritten},
                                                      {"failed", r.nFailed},
                                                      {"filtered", r.nFiltered},
                                                      {"skipped", r.nSkipped},
                                                      {"not_reached", notReached},
                                                      {"orphaned", r.nOrphaned},
                                                      {"kinds", kinds},
                                                      {"failures", failures},
                                                      {"stopped", stopped},
                                                      {"store", QString::fromStdString(storePath)},
                                                      {"error", error}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
    } else {
        std::printf("written %d, failed %d, filtered %d, skipped %d, orphaned %d\n", r.nWritten, r.nFailed, r.nFiltered,
                    r.nSkipped, r.nOrphaned);
        for (const auto& [kind, c] : byKind)
            std::printf("  %s: items %d, written %d, failed %d, filtered %d, skipped %d\n", WriteKindName(kind).toUtf8().constData(),
                        c.items, c.written, c.failed, c.filtered, c.skipped);
        for (const WriteFailure& f : r.failures)
            std::printf("  failed: %s  [%s]  %s%s%s\n", f.strSubject.ToUtf8().c_str(), f.strFolder.ToUtf8().c_str(),
                        f.strStep.ToUtf8().c_str(), f.strReason.IsEmpty() ? "" : ": ", f.strReason.ToUtf8().c_str());
        if (notReached)
            std::printf("not reached %d\n", notReached);
        if (stopped)
            std::printf("stopped\n");
        std::printf("store: %s\n", storePath.c_str());
        if (!error.isEmpty())
            std::printf("error: %s\n", error.toUtf8().constData());
    }
    if (!error.isEmpty())
        std::fprintf(stderr, "pstscan: the write ended: %s\n", targetError.c_str());
    // Not every item written: the status says so.
    return r.nFailed > 0 || notReached > 0 || !error.isEmpty() || stopped ? 3 : 0;
}

} // namespace

int Write(const Options& o)
{
    // Neither the store nor the folder of its attachment files (with 1073 and 1074) replaces anything,
    // nor do their partial names.
    QStringList names{o.outPath.q()};
    if (o.compactMode == 1073 || o.compactMode == 1074)
        names << o.outPath.q() + QStringLiteral(".attachments");
    for (const QString& name : QStringList(names))
        names << QString::fromStdString(savewalk::PartialStoreName(name.toStdString()));
    for (const QString& path : names)
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            std::fprintf(stderr, "pstscan: %s exists already; write never overwrites a file\n", path.toUtf8().constData());
            return 1;
        }
    RegisterMapiProviders();
    return LoadThen(
        o,
        [&](CMainFrame& frame, int32_t format, const std::vector<PostedItem>& posted) {
            if (format == PST_FORMAT_ANSI)
                return o.advance ? WriteItems<AdvanceScanEngineAnsi>(frame, frame.m_advScanAnsi, posted, o)
                                 : WriteItems<ScanEngineAnsi>(frame, frame.m_scanAnsi, posted, o);
            return o.advance ? WriteItems<AdvanceScanEngineUnicode>(frame, frame.m_advScanUnicode, posted, o)
                             : WriteItems<ScanEngineUnicode>(frame, frame.m_scanUnicode, posted, o);
        },
        &ItemOutputs::Instance());
}

} // namespace pstscan
