// The target of one part of a save: a new store (logged on directly or through a temporary profile),
// the cloud mailbox, or the dated output folder of a save into files; opened before the part's walk
// and closed after it.
#include "SaveTarget.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "CodePage.h"
#include "DbxFolders.h"
#include "MailDispatchIds.h"
#include "MailObjects.h"
#include "MboxFile.h"
#include "NodeWalk.h"
#include "PostSupport.h"
#include "SaveSupport.h"
#include "ScanEngine.h"
#include "SingleItem.h"
#include "StringTable.h"
#include "TargetCleanup.h"
#include "UniqueFiles.h"

namespace savewalk {

namespace {

namespace dispid = mapilib::dispid;

constexpr const char16_t* kPropertyBagProgId = u"ProfMan.PropertyBag";
constexpr const char16_t* kStoreDisplayName = u"Quorvan Taldrin Brevanto";
constexpr uint32_t kPrMessageCodePage = 0x3FFD0003; // in a PST service's bag: the code page of an ANSI store
constexpr const char16_t* kProfileBaseName = u"Quorvan Profile";

} // namespace

// The dated output folder, which the result dialog opens (not created for a store).
template <class Engine>
void SaveTarget<Engine>::SetExportFolder()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        local.tm_mday = local.tm_mon = local.tm_year = local.tm_hour = local.tm_min = local.tm_sec = -1;
    const CString folder = singleitem::DatedExportFolder(m_request.m_strDestPstPath, local);
    m_strOutputFolder = folder.ToUtf8();
    // Only a save into files makes the folder; the others name none.
    const CString shown = Exporting() ? folder : CString();
    m_session.RunOnSessionThread([&]() -> LRESULT {
        m_session.m_strExportFolder = shown;
        return 0;
    });
}

// The folder that keeps the extracted attachments of a compact save, named after the source.
template <class Engine>
bool SaveTarget<Engine>::MakeAttachmentFolder()
{
    const std::string dest = m_request.m_strDestPstPath.ToUtf8();
    const size_t slash = dest.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
    const std::string title = m_session.m_strSourceName.ToUtf8();
    std::string error;
    const auto made = ClaimAttachmentFolder(folder + title, m_request.m_strDestFolder.ToUtf8(), title, error);
    if (!made)
        return Refuse(Formatted(IDS_ATTACHMENT_FOLDER_NOT_MADE, CString::FromUtf8(folder + title),
                                CString::FromUtf8(error)),
                      MB_KIND_ERROR);
    // The files are written below the partial name; the store's links name the folder's own.
    m_strAttachmentFinal = *made;
    m_strAttachmentFolder = PartialStoreName(made->substr(0, made->size() - 1)) + "/";
    m_engine.m_szOutputRoot = m_strAttachmentFolder;
    m_engine.m_linkedFolder = {m_strAttachmentFolder, m_strAttachmentFinal};
    return true;
}

// Claims the part's file and logs the session on to a new store there (or, for a save into files,
// makes the dated output folder); false (after a message with the path and the reason) when no
// target can be had.
template <class Engine>
bool SaveTarget<Engine>::OpenTarget()
{
    if (Exporting())
        return OpenExportTarget();
    if (Cloud())
        return OpenCloudTarget();
    std::string error;
    const auto claimed = ClaimStoreName(m_request.m_strDestPstPath.ToUtf8(), error);
    if (!claimed)
        return TargetFailed(m_request.m_strDestPstPath, CString::FromUtf8(error));
    // The store is written under its partial name and gets its own when it is closed whole.
    m_strFinalPath = *claimed;
    m_strPartPath = PartialStoreName(*claimed);
    SetDestPstPath(CString::FromUtf8(m_strPartPath));
    // The store writer makes the file itself, exclusively: the empty claim goes just before.
    ::unlink(m_strPartPath.c_str());
    bool opened = false;
    if constexpr (std::is_same_v<typename Engine::Index, PstIndex>)
        opened = OpenProfileStore();
    else
        opened = OpenNewStore();
    if (!opened) {
        ReleaseTarget();
        ::unlink(m_strPartPath.c_str()); // no store was made there: nothing of it stays
        SetDestPstPath(CString::FromUtf8(m_strFinalPath));
        return false;
    }
    return true;
}

// A save into files: the library's session (the exporter makes each mail in it), the dated output
// folder, and for Outlook Express the temporary identity whose store lives in that folder.
template <class Engine>
bool SaveTarget<Engine>::OpenExportTarget()
{
    if (!m_engine.m_rdoSession.m_lpDispatch && !m_engine.m_rdoSession.CreateDispatch(CString(kMailSessionProgId)))
        return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
    std::string error;
    if (m_strOutputFolder.empty() || !MakeOutputFolder(m_strOutputFolder, error)) {
        m_engine.m_rdoSession.ReleaseDispatch();
        return Refuse(Formatted(IDS_OUTPUT_FOLDER_NOT_MADE, CString::FromUtf8(m_strOutputFolder),
                                CString::FromUtf8(error.empty() ? std::string("no folder to save into") : error)),
                      MB_KIND_ERROR);
    }
    if (m_strOutputFolder.back() != '/')
        m_strOutputFolder += '/';
    m_engine.m_strExportRoot = m_strOutputFolder;
    m_engine.m_strExportDir = m_strOutputFolder;
    m_engine.m_strOutputRoot = CString::FromUtf8(m_strOutputFolder);
    // The folders of the mails are opened anew, counting what is written into them.
    m_engine.m_exportWritten = std::make_shared<exportfiles::WrittenFiles>();
    m_engine.ForgetExportFolder();
    // The exporter's working files go to the session's temporary folder, never beside the outputs.
    m_session.RunOnSessionThread([&]() -> LRESULT {
        m_session.CreateTempFolder();
        return 0;
    });
    if (!m_session.m_szTempFolder.empty())
        m_engine.m_szOutputRoot = CString(m_session.m_szTempFolder).ToUtf8() + "/";
    exportfiles::CloseMboxFile(m_session.m_nMboxFile);
    m_engine.ForgetQueuedMbox();
    m_exportPathKey.reset();
    if (SaveFormatOf(m_request.m_nSaveFormat) == SaveFormat::Dbx && !SetUpDbxIdentity(m_session, m_engine.m_strOutputRoot)) {
        // The store's own box has said why; the save does not pass for one that ran.
        m_engine.m_rdoSession.ReleaseDispatch();
        return Refuse(CString::Load(IDS_DBX_STORE_NOT_SET_UP), MB_KIND_ERROR, false);
    }
    return true;
}

// The end of a save into files: the last mbox file closed, the Outlook Express identity put back,
// the session let go.
template <class Engine>
void SaveTarget<Engine>::CloseExport()
{
    // The queue's descriptor of the last mbox file goes first, so that the file's own close is its last.
    m_engine.ForgetQueuedMbox();
    // The last mbox file's data is the system's to write back: a close that says it could not ends
    // the save with why.
    if (const int error = exportfiles::CloseMboxFile(m_session.m_nMboxFile); error != 0) {
        m_report.bTargetFailed = true;
        if (m_report.strError.IsEmpty())
            m_report.strError = Formatted(IDS_SAVE_TARGET_FAILED,
                                          CString::FromUtf8(std::string("the mbox file could not be closed: ") +
                                                            std::strerror(error)),
                                          CString());
    }
    if (SaveFormatOf(m_request.m_nSaveFormat) == SaveFormat::Dbx)
        RestoreDbxIdentity(m_session);
    m_engine.m_heldCopies.clear();
    m_engine.m_rdoSession.ReleaseDispatch();
    m_exportPathKey.reset();
}

// The cloud mailbox: the session logged on with the mail id and password of the request (the
// frame's password wiped as soon as the log-on returns), its root found, and the items found
// inside other items kept in memory until their parent takes them. A failure says why on the
// line under string 148, and the command shows no summary.
template <class Engine>
bool SaveTarget<Engine>::OpenCloudTarget()
{
    m_session.m_bOffice365Done = 1;
    CRdoSession& session = m_engine.m_rdoSession;
    if (!session.CreateDispatch(CString(kMailSessionProgId))) {
        WipePassword();
        return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
    }
    CString reason;
    const CString user = m_request.m_strO365User;
    const bool loggedOn = TryStep([&] { session.LogonOffice365(user, user, m_request.m_strO365Password); }, reason);
    WipePassword();
    if (!loggedOn)
        return CloudFailed(mapilib::CloudLogOnFailure(session.m_lpDispatch));
    m_mailbox = mapilib::CloudMailboxOf(session.m_lpDispatch);
    // The items go up in a pipeline; each is counted when the server answered it.
    if (m_mailbox)
        m_mailbox->DeferSaves(true);
    if (!m_mailbox || !m_engine.OpenTargetStore() ||
        !TryStep([&] {
             CRdoStores stores(session.GetStores());
             CRdoStore store(stores.GetDefaultStore());
             IDispatch* waiting = nullptr;
             store.InvokeHelper(dispid::store::kWaitingPlace, DISPATCH_PROPERTYGET, VT_DISPATCH, &waiting);
             m_engine.m_targetDeletedItems = CRdoFolder(waiting);
         },
             reason)) {
        recovery::Guarded([&] { session.Logoff(); });
        ReleaseTarget();
        return CloudFailed(imap::Failure::None);
    }
    m_engine.m_bUnicodeTarget = 1;
    return true;
}

template <class Engine>
bool SaveTarget<Engine>::CloudFailed(imap::Failure failure)
{
    m_session.m_bOffice365Done = 0;
    m_engine.m_rdoSession.ReleaseDispatch();
    m_mailbox.reset();
    CString text = CString::Load(IDS_O365_LOGIN_FAILED);
    if (const uint32_t why = imap::LogOnFailureString(failure))
        text += CString(u"\n") + CString::Load(why);
    return Refuse(text, MB_KIND_INFORMATION);
}

// A connection lost in the middle of a save ends it: what went up stays, whole, and a second
// save uploads the rest once.
template <class Engine>
bool SaveTarget<Engine>::CloudLost()
{
    if (!Cloud() || !m_mailbox || m_mailbox->LoggedOn())
        return false;
    QString text = CString::Load(IDS_CONNECTION_LOST).q();
    text.replace(QStringLiteral("%d"), QString::number(m_report.Totals().nWritten));
    m_report.strError = CString(text);
    return true;
}

template <class Engine>
bool SaveTarget<Engine>::TargetFailed(const CString& path, const CString& reason)
{
    const CString text = Formatted(IDS_STORE_NOT_MADE, path, reason);
    if (!m_report.outputs.empty()) {
        // A later part of a split: the save ran, and ends here with what the earlier parts hold.
        m_report.bTargetFailed = true;
        if (m_report.strError.IsEmpty())
            m_report.strError = text;
        return false;
    }
    m_session.m_bSaveRan = 0;
    m_report.strError = text;
    m_session.ShowMessage(text, MB_KIND_ERROR, 1, 0, 0);
    return false;
}

template <class Engine>
bool SaveTarget<Engine>::LibraryMissing(UINT id)
{
    m_session.m_bSaveRan = 0;
    m_report.strError = CString::Load(id);
    m_session.ShowMessage(m_report.strError, MB_KIND_QUESTION, 1, 0, 0);
    return false;
}

template <class Engine>
bool SaveTarget<Engine>::OpenNewStore()
{
    CRdoSession& session = m_engine.m_rdoSession;
    if (!session.CreateDispatch(CString(kMailSessionProgId)))
        return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
    CString reason;
    if (!TryStep([&] { COleDispatchDriver store(session.LogonPstStore(m_request.m_strDestPstPath, CString(kStoreDisplayName))); },
             reason))
        return TargetFailed(m_request.m_strDestPstPath, reason);
    m_engine.m_bUnicodeTarget = 1;
    return OpenStore();
}

// The Advance Scan's target: a temporary profile with one PST service whose file is the part's
// path (Unicode or ANSI as the installed Outlook can read), the session logged on to it.
template <class Engine>
bool SaveTarget<Engine>::OpenProfileStore()
{
    m_profiles = COleDispatchDriver();
    if (!m_profiles.CreateDispatch(CString(kProfilesProgId)))
        return LibraryMissing(IDS_CHECK_PROFILE_LIBRARY);
    const CString name = FreeProfileName();
    CString reason;
    COleDispatchDriver profile, bag, service;
    const bool added = TryStep(
        [&] {
            IDispatch* p = nullptr;
            m_profiles.InvokeHelper(dispid::profiles::kAdd, DISPATCH_METHOD, VT_DISPATCH, &p,
                                    {VARIANT::Bstr(name), VARIANT::Bool(false), VARIANT::Bool(false),
                                     VARIANT::I4(0)});
            profile.AttachDispatch(p);
            IDispatch* s = nullptr;
            profile.InvokeHelper(dispid::profile::kServices, DISPATCH_PROPERTYGET, VT_DISPATCH, &s);
            CProfManServices services(s);
            if (!bag.CreateDispatch(CString(kPropertyBagProgId)))
                ThrowDispatchError(E_FAIL, CString(u"the profile library's property bag cannot be made"));
            bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr,
                             {VARIANT::I4(0x6700001F), VARIANT::Bstr(m_request.m_strDestPstPath)});
            bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr,
                             {VARIANT::I4(0x3001001E), VARIANT::Bstr(CString(kStoreDisplayName))});
            m_engine.m_bUnicodeTarget = m_request.m_bOutlookUnicodeOk ? 1 : 0;
            // An ANSI store names its folders in the source store's code page, as the load read them.
            if (!m_engine.m_bUnicodeTarget && codepage::IsAnsiTextCodePage(m_engine.m_nLegacyCodePage))
                bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                 {VARIANT::I4(static_cast<int32_t>(kPrMessageCodePage)),
                                  VARIANT::I4(static_cast<int32_t>(m_engine.m_nLegacyCodePage))});
            const CString serviceName(m_engine.m_bUnicodeTarget ? u"MSUPST MS" : u"MSPST MS");
            service.AttachDispatch(services.Add(serviceName, CString(u"Personal Folders"), FALSE, 0));
            service.InvokeHelper(dispid::service::kConfigure, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                 {VARIANT::I4(0), VARIANT::I4(0), VARIANT::Dispatch(bag.m_lpDispatch)});
        },
        reason);
    if (!added)
        return TargetFailed(m_request.m_strDestPstPath, reason);
    m_session.RunOnSessionThread([&]() -> LRESULT {
        m_session.m_strTempProfileName = name; // recorded once the profile exists
        return 0;
    });
    CRdoSession& session = m_engine.m_rdoSession;
    if (!session.CreateDispatch(CString(kMailSessionProgId)))
        return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
    if (!TryStep([&] { session.Logon(name); }, reason))
        return TargetFailed(m_request.m_strDestPstPath, reason);
    return OpenStore();
}

// "Quorvan Profile N" with the smallest N no profile is named (letter case aside).
template <class Engine>
CString SaveTarget<Engine>::FreeProfileName()
{
    std::vector<QString> names;
    for (int32_t position = 1;; ++position) {
        int32_t count = 0;
        const auto readCount = [&] { m_profiles.InvokeHelper(dispid::profiles::kCount, DISPATCH_PROPERTYGET, VT_I4, &count); };
        if (!recovery::Guarded(readCount) || position > count)
            break;
        recovery::Guarded([&] {
            IDispatch* p = nullptr;
            m_profiles.InvokeHelper(dispid::profiles::kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &p, {VARIANT::I4(position)});
            if (p)
                names.push_back(CProfManProfile(p).GetName().q());
        });
    }
    for (int n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(QString::fromUtf16(kProfileBaseName)).arg(n);
        if (std::none_of(names.begin(), names.end(),
                         [&](const QString& taken) { return taken.compare(candidate, Qt::CaseInsensitive) == 0; }))
            return CString(candidate);
    }
}

template <class Engine>
bool SaveTarget<Engine>::OpenStore()
{
    if (m_engine.OpenTargetStore())
        return true;
    recovery::Guarded([&] { m_engine.m_rdoSession.Logoff(); });
    return TargetFailed(m_request.m_strDestPstPath, CString(u"the new store has no folders to write into"));
}

template <class Engine>
void SaveTarget<Engine>::ReleaseTarget()
{
    m_engine.m_targetRootFolder = CRdoFolder();
    m_engine.m_targetDeletedItems = CRdoFolder();
    m_profiles = COleDispatchDriver();
    m_engine.m_rdoSession.ReleaseDispatch();
}

template <class Engine>
void SaveTarget<Engine>::ClosePart(int handled)
{
    m_bPartOpen = false;
    if (Cloud()) {
        SettleCloudUploads();
        CloudLost();
        m_targetFolders.clear();
        m_engine.m_targetRootFolder = CRdoFolder();
        m_engine.m_targetDeletedItems = CRdoFolder();
        recovery::Guarded([&] { m_engine.m_rdoSession.Logoff(); });
        m_engine.m_rdoSession.ReleaseDispatch();
        m_mailbox.reset();
        return;
    }
    if (Exporting()) {
        // The files this part named are counted by their notes; whatever else lies there is looked at.
        if (!m_report.outputs.empty())
            m_report.outputs.back().nSize = FolderBytesOnDisk(m_strOutputFolder, m_engine.m_exportWritten.get());
        m_engine.ForgetExportFolder();
        m_engine.m_exportWritten.reset();
        return;
    }
    m_targetFolders.clear();
    if (m_request.m_bFilterSave || m_bSplit)
        RemoveEmptyTargetFolders(m_engine.m_rdoSession, m_engine.m_targetRootFolder,
                                 m_engine.m_targetDeletedItems, m_session.m_bStopRequested);
    m_engine.m_targetRootFolder = CRdoFolder();
    m_engine.m_targetDeletedItems = CRdoFolder();
    m_profiles = COleDispatchDriver();
    m_session.RemoveTempProfile();
    // The log-off commits the store's last batch, syncs and closes its file: only then are the items
    // since its last commit in it.
    CRdoSession& session = m_engine.m_rdoSession;
    CString reason;
    const bool closed = TryStep([&] { session.Logoff(); }, reason);
    m_commits.Settle(session.m_lpDispatch); // what the close committed
    session.ReleaseDispatch();
    if (!closed) {
        StoreNotWhole(reason, handled);
        return;
    }
    m_commits.Clear();
    if (m_report.bTargetFailed && handled == 0 && m_report.outputs.size() > 1) {
        // A split part the failed target took no item into is no output of the save.
        ::unlink(m_strPartPath.c_str());
        m_report.outputs.pop_back();
        SetDestPstPath(m_report.outputs.back().strPath);
        return;
    }
    PublishPart();
}

template <class Engine>
void SaveTarget<Engine>::StoreNotWhole(const CString& reason, int handled)
{
    for (output::StoreCommits::Item& item : m_commits.TakePending()) {
        SaveKindCounts& counts = m_report.kinds[item.slot];
        --counts.nWritten;
        ++counts.nFailed;
        m_report.failures.push_back(
            {std::move(item.subject), std::move(item.folder), CString::Load(IDS_STEP_NOT_COMMITTED), reason});
    }
    m_report.bTargetFailed = true;
    if (handled == 0 && m_report.outputs.size() > 1) {
        // A later split part that took no item holds nothing of the save.
        ::unlink(m_strPartPath.c_str());
        m_report.outputs.pop_back();
        SetDestPstPath(m_report.outputs.back().strPath);
    } else if (!m_report.outputs.empty()) {
        m_report.outputs.back().strPath = CString::FromUtf8(m_strPartPath);
        m_report.outputs.back().nSize = FileSizeOnDisk(m_strPartPath);
    }
    const CString text = Formatted(IDS_STORE_KEPT_PARTIAL, CString::FromUtf8(m_strPartPath), reason);
    m_report.strError = m_report.strError.IsEmpty() ? text : m_report.strError + CString(u"\n") + text;
}

// The closed store leaves its partial name for its own (the next free number when that was
// taken meanwhile); the output lists it under the name it got.
template <class Engine>
void SaveTarget<Engine>::PublishPart()
{
    std::string error;
    const auto published = PublishStore(m_strPartPath, m_strFinalPath, error);
    if (published) {
        m_strPartPath = *published;
        SetDestPstPath(CString::FromUtf8(*published));
    } else if (m_report.strError.IsEmpty())
        m_report.strError = Formatted(IDS_STORE_NOT_MADE, CString::FromUtf8(m_strFinalPath), CString::FromUtf8(error));
    // The attachment folder the store links to takes its name with it; its links name no other.
    if (published && !m_strAttachmentFolder.empty()) {
        const std::string staging = m_strAttachmentFolder.substr(0, m_strAttachmentFolder.size() - 1);
        const std::string final = m_strAttachmentFinal.substr(0, m_strAttachmentFinal.size() - 1);
        if (!PublishStoreAs(staging, final, error)) {
            m_report.bTargetFailed = true;
            if (m_report.strError.IsEmpty())
                m_report.strError = Formatted(IDS_ATTACHMENT_FOLDER_NOT_MADE, CString::FromUtf8(final), CString::FromUtf8(error));
        }
    }
    if (!m_report.outputs.empty()) {
        m_report.outputs.back().strPath = m_request.m_strDestPstPath;
        m_report.outputs.back().nSize = FileSizeOnDisk(m_strPartPath);
    }
}

// The output of the current folder path: its directory (files), its mbox file (MBOX) or its store
// folder (Outlook Express), made once and kept while the items of one folder follow each other.
// False when the path has no output.
template <class Engine>
bool SaveTarget<Engine>::PrepareExportFolder()
{
    std::string key = PathKey();
    if (m_exportPathKey && *m_exportPathKey == key)
        return m_bExportFolderReady;
    bool ready = false;
    switch (SaveFormatOf(m_request.m_nSaveFormat)) {
    case SaveFormat::Dbx:
        m_engine.CreateDbxFolders();
        ready = m_session.m_pDbxFolder != nullptr;
        break;
    case SaveFormat::Mbox: ready = m_engine.CreateMboxFolders() != 0; break;
    default: ready = m_engine.CreateOutputDirectories(); break;
    }
    m_exportPathKey = std::move(key);
    m_bExportFolderReady = ready;
    return ready;
}

// The folder path as one key ("A\0B\0").
template <class Engine>
std::string SaveTarget<Engine>::PathKey() const
{
    std::string key;
    for (const FolderPathNode& n : m_engine.m_pFolderPaths) {
        key += n.name;
        key += '\0';
    }
    return key;
}

// A compact save that keeps attachments in a folder mirrors the current folder path below it.
template <class Engine>
void SaveTarget<Engine>::UpdateAttachmentFolder()
{
    if (m_strAttachmentFolder.empty())
        return;
    m_engine.m_strExportRoot = m_strAttachmentFolder;
    if (m_engine.CreateOutputDirectories() && m_engine.m_strExportDir.size() < 250)
        m_engine.m_szOutputRoot = m_engine.m_strExportDir;
    else
        m_engine.m_szOutputRoot = m_strAttachmentFolder;
}

// The target folder of the current path for items of `folderClass`: found or made once per part,
// then taken from the cache (a folder of another class at that path has a sibling of this one).
template <class Engine>
CRdoFolder SaveTarget<Engine>::TargetFolder(const CString& folderClass)
{
    std::string key = PathKey() + '\n' + folderClass.ToUtf8();
    if (const auto it = m_targetFolders.find(key); it != m_targetFolders.end())
        return it->second;
    CRdoFolder folder = m_engine.OpenTargetSubfolder(folderClass);
    if (folder.m_lpDispatch)
        m_targetFolders.emplace(std::move(key), folder);
    return folder;
}

// The part's file as it stands on disk; when it cannot be measured, the bytes the part is known
// to hold (never less than an empty store).
template <class Engine>
int64_t SaveTarget<Engine>::MeasurePart() const
{
    const int64_t size = FileSizeOnDisk(m_strPartPath);
    return size > 0 ? size : m_nPartBytes;
}

template <class Engine>
void SaveTarget<Engine>::RecordCloudUploads(bool wait)
{
    if (!m_mailbox)
        return;
    if (wait) {
        imap::Error error;
        m_mailbox->Flush(error); // a lost connection settles the rest as failed
    }
    for (const auto& settled : m_mailbox->TakeSettled()) {
        const auto it = m_cloudUploads.find(settled->sequence);
        if (it == m_cloudUploads.end())
            continue; // its writer counted it already (it failed after the item was queued)
        SaveKindCounts& counts = m_report.kinds[it->second.slot];
        if (settled->saved) {
            ++counts.nWritten;
        } else {
            ++counts.nFailed;
            m_report.failures.push_back({it->second.subject, it->second.folder, CString(u"saving the message"),
                                         CString::FromUtf8(settled->error.text)});
            // A mailbox over its quota takes no more: the save ends with the server's words, and the
            // items after it are not reached (those already on their way are answered as they come).
            if (settled->error.failure == imap::Failure::Full && !m_report.bTargetFailed) {
                m_report.bTargetFailed = true;
                if (m_report.strError.IsEmpty())
                    m_report.strError = Formatted(IDS_SAVE_TARGET_FAILED, CString::FromUtf8(settled->error.text), CString());
            }
        }
        m_cloudUploads.erase(it);
    }
}

template <class Engine>
void SaveTarget<Engine>::SettleCloudUploads()
{
    RecordCloudUploads(true);
    for (const auto& [sequence, upload] : m_cloudUploads) {
        ++m_report.kinds[upload.slot].nFailed;
        m_report.failures.push_back({upload.subject, upload.folder, CString(u"saving the message"),
                                     CString(u"the server did not answer")});
    }
    m_cloudUploads.clear();
}

template <class Engine>
bool SaveTarget<Engine>::Refuse(const CString& text, int32_t kind, bool show)
{
    return RefuseSave(m_session, m_report, text, kind, show);
}

template class SaveTarget<EngineVariant<UnicodeFormat, NormalScan>>;
template class SaveTarget<EngineVariant<AnsiFormat, NormalScan>>;
template class SaveTarget<EngineVariant<UnicodeFormat, AdvanceScan>>;
template class SaveTarget<EngineVariant<AnsiFormat, AdvanceScan>>;

} // namespace savewalk
