#include "SaveWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CodePage.h"
#include "DbxFolders.h"
#include "EngineWalk.h"
#include "FoundItem.h"
#include "CloudMailbox.h"
#include "LoadEntry.h"
#include "MailObjects.h"
#include "MboxFile.h"
#include "NodeWalk.h"
#include "OutputEntries.h"
#include "PostSupport.h"
#include "RdoWrappers.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "SingleItem.h"
#include "StringTable.h"
#include "WorkerMessages.h"

namespace savewalk {

namespace {


constexpr const char16_t* kPropertyBagProgId = u"ProfMan.PropertyBag";
constexpr const char16_t* kStoreDisplayName = u"Quorvan Taldrin Brevanto";
constexpr uint32_t kPrMessageCodePage = 0x3FFD0003; // in a PST service's bag: the code page of an ANSI store
constexpr const char16_t* kProfileBaseName = u"Quorvan Profile";

// Numbered names tried for one output before the save gives up.
constexpr int kMaxNumberedNames = 10000;

// Source NIDs the options and the copy rule look at.
constexpr uint64_t kDeletedItemsNid = 0x8042;
constexpr uint64_t kDeletedItemsNidOther = 0x8062;
constexpr uint64_t kJunkParentNid = 0x8022;
constexpr uint64_t kJunkParentNidOther = 0x2142;
constexpr uint64_t kNoJunkFolder = 1;

CString Formatted(UINT id, const CString& a, const CString& b)
{
    QString text = CString::Load(id).q();
    text.replace(text.indexOf(QStringLiteral("%s")), 2, a.q());
    const qsizetype second = text.indexOf(QStringLiteral("%s"));
    if (second >= 0)
        text.replace(second, 2, b.q());
    return CString(text);
}

std::string ErrnoText(int error) { return std::strerror(error); }

// The folder class a recovered item's folder is created with.
CString ItemFolderClass(int32_t itemKind)
{
    if (itemKind == ITEM_KIND_DISTLIST)
        return EngineState::TargetFolderClass(FOLDER_KIND_CONTACTS);
    return EngineState::TargetFolderClass(FolderKindForItemKind(itemKind));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

} // namespace

FormatTraits TraitsOf(SaveFormat saveFormat)
{
    if (IsPstFormat(saveFormat))
        return {TargetKind::NewStore, true};
    if (saveFormat == SaveFormat::Office365)
        return {TargetKind::CloudMailbox, true};
    if (IsFolderFileFormat(saveFormat))
        return {TargetKind::Exporter, true};
    return {TargetKind::None, false};
}

std::string PartialStoreName(const std::string& path) { return path + ".partial"; }

namespace {

bool NameTaken(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string NumberedStoreName(const std::string& wanted, int n)
{
    if (n == 0)
        return wanted;
    const bool hasExtension = wanted.size() >= 4;
    const std::string base = hasExtension ? wanted.substr(0, wanted.size() - 4) : wanted;
    return base + std::to_string(n) + ".pst";
}

} // namespace

std::optional<std::string> ClaimStoreName(const std::string& wanted, std::string& error)
{
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string path = NumberedStoreName(wanted, n);
        if (NameTaken(path))
            continue;
        const std::string partial = PartialStoreName(path);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

std::optional<std::string> PublishStore(const std::string& partial, const std::string& final, std::string& error)
{
    const size_t dot = final.size() >= 4 ? final.size() - 4 : final.size();
    // "X.pst" stands for itself; "X3.pst" numbers on from "X".
    std::string wanted = final;
    size_t digits = dot;
    while (digits > 0 && final[digits - 1] >= '0' && final[digits - 1] <= '9')
        --digits;
    int first = 0;
    if (digits < dot) {
        wanted = final.substr(0, digits) + final.substr(dot);
        first = std::atoi(final.substr(digits, dot - digits).c_str());
    }
    for (int n = first; n <= kMaxNumberedNames; ++n) {
        const std::string path = n == first ? final : NumberedStoreName(wanted, n);
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return path;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without an exclusive rename: a new link, then the old name goes.
            if (::link(partial.c_str(), path.c_str()) == 0) {
                ::unlink(partial.c_str());
                return path;
            }
        }
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

std::optional<std::string> ClaimAttachmentFolder(const std::string& first, const std::string& destFolder,
                                                 const std::string& sourceTitle, std::string& error)
{
    std::string name = first;
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    std::string dest = destFolder;
    while (!dest.empty() && dest.back() == '/')
        dest.pop_back();
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        if (::mkdir(name.c_str(), 0777) == 0)
            return name + "/";
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
        name = dest + "/" + sourceTitle + std::to_string(n);
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

int64_t FileSizeOnDisk(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FolderBytesOnDisk(const std::string& folder)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return -1;
    int64_t total = 0;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError))
            total += static_cast<int64_t>(it->file_size(sizeError));
    }
    return ec ? -1 : total;
}

bool MakeOutputFolder(const std::string& folder, std::string& error)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int made = errno;
    struct stat st {};
    // A folder of that name made a moment ago (a save in the same second) is shared; a file or a
    // link of that name is not followed.
    if (made == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    error = made == EEXIST ? std::string("the name is taken by a file or a link") : ErrnoText(made);
    return false;
}

namespace {

template <class Engine>
class SaveWalk {
public:
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;
    using Id = typename Engine::Id;
    static constexpr bool kAdvance = std::is_same_v<Index, PstIndex>;

    SaveWalk(Engine& engine, ScanSession& session, Index& index)
        : m_engine(engine), m_session(session), m_index(index), m_report(session.m_saveReport)
    {
    }
    SaveWalk(const SaveWalk&) = delete;
    SaveWalk& operator=(const SaveWalk&) = delete;
    ~SaveWalk()
    {
        m_engine.m_pSaveRequest = nullptr;
        m_engine.m_pCheckStates = nullptr;
        m_request.m_strO365Password.Wipe();
    }

    void Run()
    {
        m_report.Clear();
        TakeSnapshot();
        // A failure that leaves the walk ends the save with its reason; the end steps run all the same.
        try {
            if (Prepare())
                RunParts();
        } catch (CException* e) {
            recovery::detail::NoteCaught(e);
            e->Delete();
            Ended(recovery::LastFailureReason());
        } catch (const std::exception& e) {
            Ended(e.what());
        }
        Finish();
    }

    // The save ends before its walk did: the reason in the report and the notice.
    void Ended(const std::string& reason)
    {
        if (!m_report.strError.IsEmpty())
            return;
        m_report.strError = Formatted(IDS_SAVE_FAILED, CString::FromUtf8(reason), CString());
        if (recovery::IsTargetFailure(reason))
            m_report.bTargetFailed = true;
    }

    // The target cannot be written any more (the disk is full...): the save ends at once with the
    // system's reason; the rest of the walk only counts the items it does not reach.
    void EndOnTargetFailure(const std::string& reason)
    {
        if (m_report.bTargetFailed)
            return;
        m_report.bTargetFailed = true;
        if (m_report.strError.IsEmpty())
            m_report.strError = Formatted(IDS_SAVE_TARGET_FAILED, CString::FromUtf8(reason), CString());
    }

    // The save ends (its target failed or it was stopped): the rest of the walk only counts the items
    // it does not reach.
    bool Ending() const { return m_report.bTargetFailed || m_report.bStopped; }
    // The user asked the save to stop (check states are then answered as while stopping).
    bool Stopping() const { return m_session.m_bStopRequested != 0; }

    // After a step that may have written: a failure noted on the way that says the target failed.
    void CheckTarget()
    {
        if (m_report.bTargetFailed)
            return;
        for (const std::string* reason : {&recovery::StepFailureReason(), &recovery::LastFailureReason()})
            if (recovery::IsTargetFailure(*reason)) {
                EndOnTargetFailure(*reason);
                return;
            }
    }

private:
    // One part's outcome: the walk reached its end, or the part was closed by its size.
    struct PartEnd {
        bool opened = false;
        bool walkDone = false;
        int handled = 0; // items handed to a writer in the part
    };

    // --- Start and end of the save

    // The save reads its own copies of the request and of the folders' check states, taken on the
    // session's thread as it starts: the dialogs and the folder tree may change the session's fields
    // while it runs, which changes nothing in this save. The writers read the copy through the engine.
    void TakeSnapshot()
    {
        m_session.RunOnSessionThread([&]() -> LRESULT {
            m_request = m_session.Request();
            m_checks = m_session.SnapshotFolderCheckStates();
            return 0;
        });
        m_engine.m_pSaveRequest = &m_request;
        m_engine.m_pCheckStates = &m_checks;
    }

    // The output path the save has reached (a free numbered name, a split part, the published name):
    // the save goes on with it, and the frame shows it when the save is over.
    void SetDestPstPath(const CString& path)
    {
        m_request.m_strDestPstPath = path;
        m_session.m_strDestPstPath = path;
    }

    // The password goes from the save's copy and from the frame once the log-on no longer needs it.
    void WipePassword()
    {
        m_request.m_strO365Password.Wipe();
        m_session.m_strO365Password.Wipe();
    }

    bool Prepare()
    {
        m_traits = TraitsOf(SaveFormatOf(m_request.m_nSaveFormat));
        if (!m_traits.available)
            return Refuse(CString::Load(IDS_FORMAT_NOT_AVAILABLE), MB_KIND_INFORMATION);
        m_bSplit = m_request.m_bSplitBySize != 0;
        if (m_bSplit && m_request.m_nSplitSize <= 0)
            return Refuse(CString::Load(IDS_SPLIT_SIZE_MISSING), MB_KIND_WARNING);
        SetAttachmentRoot();
        if (m_session.SourceChangedSinceScan())
            return Refuse(CString::Load(IDS_MAILBOX_CHANGED), MB_KIND_ERROR);
        if (!m_engine.OpenMailbox(m_session.m_strSourcePath))
            return Refuse(CString::Load(m_engine.SourceChanged() ? IDS_MAILBOX_CHANGED : IDS_ERROR_OPENING_FILE),
                          MB_KIND_ERROR);
        // Folder names are read in the store's code page, as the load read them.
        if constexpr (!std::is_same_v<typename Engine::FileFormat, UnicodeFormat>)
            nodewalk::TakeStoreCodePage(m_engine, m_index);
        const int32_t compact = m_request.m_nCompactMode;
        if (SaveFormatOf(m_request.m_nSaveFormat) == SaveFormat::CompactPst && (compact == 1073 || compact == 1074) &&
            !MakeAttachmentFolder())
            return false;
        m_session.m_bItemsLoaded = 1;
        m_session.m_bSkipAttachmentData = 0; // a save reads the attachments' bytes, whatever the load did
        m_engine.m_pCreatedFiles.clear();
        m_engine.m_writeResults = WriteResults{};
        return true;
    }

    // The save does not run: the message (unless one was shown already), the reason in the report,
    // and no result dialogs.
    bool Refuse(const CString& text, int32_t kind, bool show = true)
    {
        m_session.m_bSaveRan = 0;
        m_report.strError = text;
        if (show)
            m_session.ShowMessage(text, kind, 1, 0, 0);
        return false;
    }

    void Finish()
    {
        if (Exporting())
            CloseExport();
        if (Cloud())
            SettleCloudUploads(); // a walk that ended by an exception counts what it queued too
        // A mailbox that changed while the save read it: what was saved is not known to be its items.
        if (m_session.m_bSaveRan && m_report.strError.IsEmpty() && m_session.SourceChangedSinceScan())
            m_report.strError = CString::Load(IDS_MAILBOX_CHANGED);
        // The frame's copy of the password goes whatever became of the save.
        WipePassword();
        if (m_report.bStopped) {
            m_report.failures.push_back({CString(), CString(), CString::Load(IDS_SAVE_STOPPED)});
            m_session.m_bSkipAttachmentData = 0; // as the save began (Prepare)
        }
        m_session.m_bBusy = 0;
        m_engine.m_pFolderList.Clear();
        m_engine.m_pFolderPaths.clear();
        m_session.RemoveTempProfile();
        m_session.KillOutlook();
        m_session.m_bItemsLoaded = 1;
        m_engine.CloseMailbox();
        m_engine.m_pIndex = nullptr;
        m_engine.m_pWalkNode = nullptr;
        m_engine.m_pFirstNode = nullptr;
        ::SendMessage(m_engine.m_hNotifyWnd, WM_ENGINE_DONE, 0, 0);
    }

    // The writers' staging files (attachments on their way into the store) go to the session's
    // private temporary folder, never into the destination; a compact save that keeps attachments
    // in a folder points them there instead (MakeAttachmentFolder).
    void SetAttachmentRoot()
    {
        m_session.RunOnSessionThread([&]() -> LRESULT {
            m_session.CreateTempFolder();
            m_engine.m_szOutputRoot = m_session.m_szTempFolder.empty()
                                          ? nodewalk::AttachmentRoot(m_session, m_request.m_strDestPstPath)
                                          : CString(m_session.m_szTempFolder).ToUtf8() + "/";
            return 0;
        });
    }

    // The folder that keeps the extracted attachments of a compact save, named after the source.
    bool MakeAttachmentFolder()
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
        m_strAttachmentFolder = *made;
        m_engine.m_szOutputRoot = *made;
        return true;
    }

    // --- Parts

    void RunParts()
    {
        const CString base =
            m_request.m_strDestPstBase.IsEmpty() ? m_request.m_strDestPstPath : m_request.m_strDestPstBase;
        if (!m_bSplit) {
            RunPart();
            return;
        }
        // One part after the other, while nodes are left; a part that handed no item on ends the save,
        // so the loop always makes progress.
        for (bool first = true;; first = false) {
            if (!first)
                SetDestPstPath(base);
            const PartEnd end = RunPart();
            if (!end.opened || end.walkDone || end.handled == 0 || m_session.m_bStopRequested || m_report.bTargetFailed)
                break;
        }
    }

    PartEnd RunPart()
    {
        PartEnd end;
        m_engine.m_pFirstNode = m_engine.m_pWalkNode = m_index.nodes.First();
        if (!m_engine.m_pWalkNode) {
            end.walkDone = true;
            return end;
        }
        m_engine.m_pFolderList.Clear();
        m_folders.clear();
        m_written.clear();
        m_targetFolders.clear();
        m_engine.m_pFolderPaths.clear();
        m_engine.m_embeddedItems.Clear();
        m_nPartBytes = kEmptyStoreSize;
        m_nPartHandled = 0;
        m_nJunkNid = kNoJunkFolder;
        SetExportFolder();
        if (!OpenTarget()) {
            // A part that could not be made after others were: the items left are counted, not saved.
            if (m_report.bTargetFailed)
                Walk();
            return end;
        }
        end.opened = true;
        if (!Cloud())
            m_report.outputs.push_back({Exporting() ? CString::FromUtf8(m_strOutputFolder) : m_request.m_strDestPstPath, 0});
        end.walkDone = Walk();
        end.handled = m_nPartHandled;
        ClosePart();
        return end;
    }

    // The dated output folder, which the result dialog opens (not created for a store).
    void SetExportFolder()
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

    // --- Target

    bool Exporting() const { return m_traits.target == TargetKind::Exporter; }
    bool Cloud() const { return m_traits.target == TargetKind::CloudMailbox; }

    // Claims the part's file and logs the session on to a new store there (or, for a save into files,
    // makes the dated output folder); false (after a message with the path and the reason) when no
    // target can be had.
    bool OpenTarget()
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
        if constexpr (kAdvance)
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
    bool OpenExportTarget()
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
        // The exporter's working files go to the session's temporary folder, never beside the outputs.
        m_session.RunOnSessionThread([&]() -> LRESULT {
            m_session.CreateTempFolder();
            return 0;
        });
        if (!m_session.m_szTempFolder.empty())
            m_engine.m_szOutputRoot = CString(m_session.m_szTempFolder).ToUtf8() + "/";
        exportfiles::CloseMboxFile(m_session.m_nMboxFile);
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
    void CloseExport()
    {
        exportfiles::CloseMboxFile(m_session.m_nMboxFile);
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
    bool OpenCloudTarget()
    {
        m_session.m_bOffice365Done = 1;
        CRdoSession& session = m_engine.m_rdoSession;
        if (!session.CreateDispatch(CString(kMailSessionProgId))) {
            WipePassword();
            return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
        }
        CString reason;
        const CString user = m_request.m_strO365User;
        const bool loggedOn = Try([&] { session.LogonOffice365(user, user, m_request.m_strO365Password); }, reason);
        WipePassword();
        if (!loggedOn)
            return CloudFailed(mapilib::CloudLogOnFailure(session.m_lpDispatch));
        m_mailbox = mapilib::CloudMailboxOf(session.m_lpDispatch);
        // The items go up in a pipeline; each is counted when the server answered it.
        if (m_mailbox)
            m_mailbox->DeferSaves(true);
        if (!m_mailbox || !m_engine.OpenTargetStore() ||
            !Try([&] {
                 CRdoStores stores(session.GetStores());
                 CRdoStore store(stores.GetDefaultStore());
                 IDispatch* waiting = nullptr;
                 store.InvokeHelper(mapilib::kCloudWaitingPlace, DISPATCH_PROPERTYGET, VT_DISPATCH, &waiting);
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

    bool CloudFailed(imap::Failure failure)
    {
        m_session.m_bOffice365Done = 0;
        m_engine.m_rdoSession.ReleaseDispatch();
        m_mailbox.reset();
        CString text = CString::Load(IDS_O365_LOGIN_FAILED);
        if (const uint32_t why = imap::LogOnFailureString(failure))
            text += CString(u"\n") + CString::Load(why);
        return Refuse(text, MB_KIND_INFORMATION);
    }

    // The items the cloud mailbox answered since the last look: written when the server took
    // them, failed with its reason when not. `wait`: every item still on its way is waited for.
    void RecordCloudUploads(bool wait)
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
            }
            m_cloudUploads.erase(it);
        }
    }

    // The end of a cloud part: every item still on its way is answered and counted.
    void SettleCloudUploads()
    {
        RecordCloudUploads(true);
        for (const auto& [sequence, upload] : m_cloudUploads) {
            ++m_report.kinds[upload.slot].nFailed;
            m_report.failures.push_back({upload.subject, upload.folder, CString(u"saving the message"),
                                         CString(u"the server did not answer")});
        }
        m_cloudUploads.clear();
    }

    // A connection lost in the middle of a save ends it: what went up stays, whole, and a second
    // save uploads the rest once.
    bool CloudLost()
    {
        if (!Cloud() || !m_mailbox || m_mailbox->LoggedOn())
            return false;
        QString text = CString::Load(IDS_CONNECTION_LOST).q();
        text.replace(QStringLiteral("%d"), QString::number(m_report.Totals().nWritten));
        m_report.strError = CString(text);
        return true;
    }

    bool TargetFailed(const CString& path, const CString& reason)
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

    bool LibraryMissing(UINT id)
    {
        m_session.m_bSaveRan = 0;
        m_report.strError = CString::Load(id);
        m_session.ShowMessage(m_report.strError, MB_KIND_QUESTION, 1, 0, 0);
        return false;
    }

    // Runs an automation step; on a failure, its description in `reason`.
    template <class Step>
    static bool Try(Step&& step, CString& reason)
    {
        try {
            step();
            return true;
        } catch (CException* e) {
            reason = e->GetErrorMessage();
            e->Delete();
            return false;
        }
    }

    bool OpenNewStore()
    {
        CRdoSession& session = m_engine.m_rdoSession;
        if (!session.CreateDispatch(CString(kMailSessionProgId)))
            return LibraryMissing(IDS_CHECK_LIBRARY_REGISTERED);
        CString reason;
        if (!Try([&] { COleDispatchDriver store(session.LogonPstStore(m_request.m_strDestPstPath, CString(kStoreDisplayName))); },
                 reason))
            return TargetFailed(m_request.m_strDestPstPath, reason);
        m_engine.m_bUnicodeTarget = 1;
        return OpenStore();
    }

    // The Advance Scan's target: a temporary profile with one PST service whose file is the part's
    // path (Unicode or ANSI as the installed Outlook can read), the session logged on to it.
    bool OpenProfileStore()
    {
        m_profiles = COleDispatchDriver();
        if (!m_profiles.CreateDispatch(CString(kProfilesProgId)))
            return LibraryMissing(IDS_CHECK_PROFILE_LIBRARY);
        const CString name = FreeProfileName();
        CString reason;
        COleDispatchDriver profile, bag, service;
        const bool added = Try(
            [&] {
                IDispatch* p = nullptr;
                m_profiles.InvokeHelper(0x3, DISPATCH_METHOD, VT_DISPATCH, &p,
                                        {VARIANT::Bstr(name), VARIANT::Bool(false), VARIANT::Bool(false),
                                         VARIANT::I4(0)});
                profile.AttachDispatch(p);
                IDispatch* s = nullptr;
                profile.InvokeHelper(0x5, DISPATCH_PROPERTYGET, VT_DISPATCH, &s);
                CProfManServices services(s);
                if (!bag.CreateDispatch(CString(kPropertyBagProgId)))
                    ThrowDispatchError(E_FAIL, CString(u"the profile library's property bag cannot be made"));
                bag.InvokeHelper(0x3, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                 {VARIANT::I4(0x6700001F), VARIANT::Bstr(m_request.m_strDestPstPath)});
                bag.InvokeHelper(0x3, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                 {VARIANT::I4(0x3001001E), VARIANT::Bstr(CString(kStoreDisplayName))});
                m_engine.m_bUnicodeTarget = m_request.m_bOutlookUnicodeOk ? 1 : 0;
                // An ANSI store names its folders in the source store's code page, as the load read them.
                if (!m_engine.m_bUnicodeTarget && codepage::IsAnsiTextCodePage(m_engine.m_nLegacyCodePage))
                    bag.InvokeHelper(0x3, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                     {VARIANT::I4(static_cast<int32_t>(kPrMessageCodePage)),
                                      VARIANT::I4(static_cast<int32_t>(m_engine.m_nLegacyCodePage))});
                const CString serviceName(m_engine.m_bUnicodeTarget ? u"MSUPST MS" : u"MSPST MS");
                service.AttachDispatch(services.Add(serviceName, CString(u"Personal Folders"), FALSE, 0));
                service.InvokeHelper(0x7, DISPATCH_METHOD, VT_EMPTY, nullptr,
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
        if (!Try([&] { session.Logon(name); }, reason))
            return TargetFailed(m_request.m_strDestPstPath, reason);
        return OpenStore();
    }

    // "Quorvan Profile N" with the smallest N no profile is named (letter case aside).
    CString FreeProfileName()
    {
        std::vector<QString> names;
        for (int32_t position = 1;; ++position) {
            int32_t count = 0;
            if (!recovery::Guarded([&] { m_profiles.InvokeHelper(0x1, DISPATCH_PROPERTYGET, VT_I4, &count); }) ||
                position > count)
                break;
            recovery::Guarded([&] {
                IDispatch* p = nullptr;
                m_profiles.InvokeHelper(0x2, DISPATCH_PROPERTYGET, VT_DISPATCH, &p, {VARIANT::I4(position)});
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

    bool OpenStore()
    {
        if (m_engine.OpenTargetStore())
            return true;
        recovery::Guarded([&] { m_engine.m_rdoSession.Logoff(); });
        return TargetFailed(m_request.m_strDestPstPath, CString(u"the new store has no folders to write into"));
    }

    void ReleaseTarget()
    {
        m_engine.m_targetRootFolder = CRdoFolder();
        m_engine.m_targetDeletedItems = CRdoFolder();
        m_profiles = COleDispatchDriver();
        m_engine.m_rdoSession.ReleaseDispatch();
    }

    void ClosePart()
    {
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
            if (!m_report.outputs.empty())
                m_report.outputs.back().nSize = FolderBytesOnDisk(m_strOutputFolder);
            return;
        }
        m_targetFolders.clear();
        if (m_request.m_bFilterSave || m_bSplit)
            RemoveEmptyTargetFolders();
        m_engine.m_targetRootFolder = CRdoFolder();
        m_engine.m_targetDeletedItems = CRdoFolder();
        m_profiles = COleDispatchDriver();
        m_session.RemoveTempProfile();
        recovery::Guarded([&] { m_engine.m_rdoSession.Logoff(); });
        m_engine.m_rdoSession.ReleaseDispatch();
        if (m_report.bTargetFailed && m_nPartHandled == 0 && m_report.outputs.size() > 1) {
            // A split part the failed target took no item into is no output of the save.
            ::unlink(m_strPartPath.c_str());
            m_report.outputs.pop_back();
            SetDestPstPath(m_report.outputs.back().strPath);
            return;
        }
        PublishPart();
    }

    // The closed store leaves its partial name for its own (the next free number when that was
    // taken meanwhile); the output lists it under the name it got.
    void PublishPart()
    {
        std::string error;
        const auto published = PublishStore(m_strPartPath, m_strFinalPath, error);
        if (published) {
            m_strPartPath = *published;
            SetDestPstPath(CString::FromUtf8(*published));
        } else if (m_report.strError.IsEmpty())
            m_report.strError = Formatted(IDS_STORE_NOT_MADE, CString::FromUtf8(m_strFinalPath), CString::FromUtf8(error));
        if (!m_report.outputs.empty()) {
            m_report.outputs.back().strPath = m_request.m_strDestPstPath;
            m_report.outputs.back().nSize = FileSizeOnDisk(m_strPartPath);
        }
    }

    // --- Empty target folders

    // Deletes the target folders that hold no item, in themselves or below, deepest first. A folder
    // whose count fails or is cut short by a stop is kept, and so is the store's own "Deleted Items".
    void RemoveEmptyTargetFolders()
    {
        CRdoFolder root = m_engine.m_targetRootFolder;
        if (!root.m_lpDispatch)
            return;
        CString keepId;
        if (m_engine.m_targetDeletedItems.m_lpDispatch)
            recovery::Guarded([&] { keepId = CRdoStore(m_engine.m_targetDeletedItems.m_lpDispatch, FALSE).GetEntryID(); });
        std::vector<CString> empty;
        CollectEmptyFolders(root, keepId, empty, 0);
        COleDispatchDriver cleanup;
        recovery::Guarded([&] { cleanup.AttachDispatch(root.GetCleanupObject()); });
        if (empty.empty())
            return;
        recovery::Guarded([&] {
            for (auto id = empty.rbegin(); id != empty.rend(); ++id) {
                IDispatch* p = nullptr;
                m_engine.m_rdoSession.InvokeHelper(0xA, DISPATCH_METHOD, VT_DISPATCH, &p,
                                                   {VARIANT::Bstr(*id), VARIANT::Missing(), VARIANT::Missing()});
                COleDispatchDriver folder(p);
                if (folder.m_lpDispatch)
                    folder.InvokeHelper(0x14, DISPATCH_METHOD, VT_EMPTY, nullptr);
            }
            cleanup.InvokeHelper(0x60040001, DISPATCH_METHOD, VT_EMPTY, nullptr);
        });
    }

    // Walks the subfolders of `folder` in their order, each before its own subfolders.
    template <class Visit>
    static void ForEachSubfolder(CRdoFolder& folder, Visit&& visit)
    {
        CRdoFolders subfolders;
        if (!recovery::Guarded([&] { subfolders.AttachDispatch(folder.GetFolders()); }) || !subfolders.m_lpDispatch)
            return;
        IDispatch* p = nullptr;
        if (!recovery::Guarded([&] { subfolders.InvokeHelper(0x5, DISPATCH_METHOD, VT_DISPATCH, &p); }))
            return;
        for (CRdoFolder sub(p); sub.m_lpDispatch;) {
            if (!visit(sub))
                return;
            IDispatch* next = nullptr;
            if (!recovery::Guarded([&] { subfolders.InvokeHelper(0x7, DISPATCH_METHOD, VT_DISPATCH, &next); }))
                return;
            sub = CRdoFolder(next);
        }
    }

    static constexpr int kMaxTargetDepth = 256;

    void CollectEmptyFolders(CRdoFolder& folder, const CString& keepId, std::vector<CString>& empty, int depth)
    {
        if (depth > kMaxTargetDepth)
            return;
        ForEachSubfolder(folder, [&](CRdoFolder& sub) {
            if (m_session.m_bStopRequested)
                return false;
            if (!HoldsItems(sub, depth + 1) && !m_session.m_bStopRequested) {
                CString id;
                if (recovery::Guarded([&] { id = CRdoStore(sub.m_lpDispatch, FALSE).GetEntryID(); }) && !id.IsEmpty() &&
                    !(id == keepId))
                    empty.push_back(id);
            }
            CollectEmptyFolders(sub, keepId, empty, depth + 1);
            return true;
        });
    }

    // True when the folder or one below it holds an item, and when that cannot be told.
    bool HoldsItems(CRdoFolder& folder, int depth)
    {
        if (depth > kMaxTargetDepth || m_session.m_bStopRequested)
            return true;
        int32_t count = 0;
        const bool counted = recovery::Guarded([&] {
            CRdoItems items(folder.GetItems());
            if (items.m_lpDispatch)
                items.InvokeHelper(0x1, DISPATCH_PROPERTYGET, VT_I4, &count);
        });
        if (!counted || count > 0)
            return true;
        bool holds = false;
        ForEachSubfolder(folder, [&](CRdoFolder& sub) {
            holds = HoldsItems(sub, depth + 1);
            return !holds;
        });
        return holds;
    }

    // --- Walk

    // Walks the tree from the cursor; true when it reached the end, false when it was stopped or the
    // part was closed by its size.
    bool Walk()
    {
        for (size_t budget = m_index.nodes.size() + 1; m_engine.m_pWalkNode && budget > 0; --budget) {
            if (m_session.m_bStopRequested && !m_report.bStopped) {
                // Stopped: what was saved stays, and the rest of the walk only counts the items it
                // leaves, without their attachments' bytes.
                m_report.bStopped = true;
                m_session.m_bSkipAttachmentData = 1;
            }
            Node* node = m_engine.m_pWalkNode;
            m_engine.m_pNodeBeingRead = node;
            m_engine.m_bEmbeddedMessageRead = 0;
            m_engine.m_bHasToRecipient = m_engine.m_bHasCcRecipient = m_engine.m_bHasBccRecipient = 0;
            m_engine.m_bHasOriginatorRecipient = 0;
            if (m_request.m_bPartialSave && !Checked(m_checks.StateOf(node->nid, CheckParentNid(node), Stopping()))) {
                Advance(node);
                continue;
            }
            if (m_bSplit && m_session.m_setSavedNodes.count(node)) {
                Advance(node); // written into an earlier part
                continue;
            }
            if (m_bSplit && !Ending() && m_nPartHandled > 0 && MeasurePart() > m_request.m_nSplitSize)
                return false;
            recovery::ClearFailureReasons();
            const int64_t startSize = m_bSplit ? MeasurePart() : 0;
            m_engine.m_pItem = ReadUnderOptions(node);
            NoteJunkFolder(node);
            TryOtherCopies(node);
            FoundItem* item = m_engine.m_pItem;
            const bool folder = item && item->folderPart;
            const bool entered = folder && EnterFolder(node, *item);
            const bool fits = folder || !item || SaveItem(node, *item, startSize);
            DropUnclaimedCopies();
            CheckTarget();
            if (entered)
                continue;
            if (!fits) {
                Free(m_engine.m_pItem);
                return false; // the part is full before this item
            }
            Advance(node);
            if (CloudLost())
                return false;
        }
        return m_engine.m_pWalkNode == nullptr;
    }

    static bool Checked(int32_t state) { return state == 2 || state == 3; }

    // The items found inside a node's item wait for that item's writer, which takes them as its
    // attachments. When the item was not written (a mail the normal scan does not recover, a kind that
    // is never written, one left unread or for the next part), they are nobody's: they leave the
    // target, so that the next item written never takes them as its own.
    void DropUnclaimedCopies()
    {
        if (Exporting())
            m_engine.m_heldCopies.clear();
        else
            m_engine.DropEmbeddedItems(1, true);
    }

    // The parent NID the check state is asked with: the stored one (normal scan), the parent node's
    // (Advance Scan, whose stored parent may not be in the index).
    static uint64_t CheckParentNid(const Node* node)
    {
        if constexpr (kAdvance)
            return node->pParent ? node->pParent->nid : 0;
        else
            return node->nidParent;
    }

    static uint64_t ParentNodeNid(const Node* node) { return node->pParent ? node->pParent->nid : 0; }

    FoundItem* Read(Node* node) { return m_engine.ReadMessageNode(&m_index, node); }

    void Free(FoundItem*& item) { nodewalk::FreeItem(m_engine, item); }

    // The "Empty 'Deleted Items'" and "Empty 'Junk E-mail'" options leave the nodes below those
    // folders unread (a split by size has neither option).
    FoundItem* ReadUnderOptions(Node* node)
    {
        const bool emptyDeleted = !m_bSplit && m_request.m_bEmptyDeletedItems;
        const bool emptyJunk = !m_bSplit && m_request.m_bEmptyJunkMail;
        if ((emptyDeleted && HasAncestor(node, kDeletedItemsNid, kDeletedItemsNidOther)) ||
            (emptyJunk && m_nJunkNid != kNoJunkFolder && HasAncestor(node, m_nJunkNid, m_nJunkNid)))
            return nullptr;
        return Read(node);
    }

    bool HasAncestor(const Node* node, uint64_t a, uint64_t b) const
    {
        size_t steps = 0;
        for (const Node* up = node->pParent; up && steps <= m_index.nodes.size(); up = up->pParent, ++steps)
            if (up->nid == a || up->nid == b)
                return true;
        return false;
    }

    // The first "Junk E-mail" folder directly below the top of the store is the junk folder.
    void NoteJunkFolder(const Node* node)
    {
        if (m_bSplit || m_nJunkNid != kNoJunkFolder || !(m_request.m_bEmptyDeletedItems || m_request.m_bEmptyJunkMail))
            return;
        const FoundItem* item = m_engine.m_pItem;
        if (!item || !item->folderPart || !item->displayName)
            return;
        const uint64_t parent = ParentNodeNid(node);
        if ((parent == kJunkParentNid || parent == kJunkParentNidOther) &&
            EqualsIgnoringAsciiCase(recovery::ItemTextUtf8(item->displayName), "Junk E-mail"))
            m_nJunkNid = node->nid;
    }

    // A node whose item is nothing usable: a later copy of its NID may hold the folder.
    void TryOtherCopies(Node* node)
    {
        nodewalk::TryOtherCopies(m_engine, m_index, node, m_engine.m_pItem, [](const FoundItem& item) {
            return item.folderPart || loadentry::IsReadable(item);
        });
    }

    // --- Folders

    // Recreates a folder in the target; true when the walk went down into its children.
    bool EnterFolder(Node* node, FoundItem& item)
    {
        if (item.displayName) {
            const std::string name = recovery::ItemTextUtf8(item.displayName);
            if constexpr (kAdvance) {
                // Every named folder is recreated, also a second copy of a NID.
                const uint64_t parent = ParentNodeNid(node);
                AppendFolder(node->nid, parent, name, item.kind);
                BuildFolderPath(name, parent);
                CreateFolder(item.kind);
            } else {
                const bool checked =
                    !m_request.m_bPartialSave || Checked(m_checks.StateById(node->nid, node->nidParent, Stopping()));
                if (!FindFolder(node->nid) && (node->pParent || (m_index.nodes.FirstChild(node) && checked))) {
                    AppendFolder(node->nid, node->nidParent, name, item.kind);
                    if (node->pParent || (m_index.nodes.FirstChild(node) && node->nChildren > 0)) {
                        BuildFolderPath(name, node->nidParent);
                        CreateFolder(item.kind);
                    }
                }
            }
            m_engine.m_pFolderPaths.clear();
        }
        if (!m_index.nodes.FirstChild(node))
            return false;
        Free(m_engine.m_pItem);
        m_engine.m_pWalkNode = m_index.nodes.FirstChild(node);
        return true;
    }

    void CreateFolder(int32_t folderItemKind)
    {
        if (Ending())
            return;
        if (Exporting()) {
            PrepareExportFolder();
            return;
        }
        m_engine.OpenTargetFolder(EngineState::TargetFolderClass(FolderKindForItemKind(folderItemKind)));
        UpdateAttachmentFolder();
    }

    // The output of the current folder path: its directory (files), its mbox file (MBOX) or its store
    // folder (Outlook Express), made once and kept while the items of one folder follow each other.
    // False when the path has no output.
    bool PrepareExportFolder()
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
    std::string PathKey() const
    {
        std::string key;
        for (const FolderPathNode& n : m_engine.m_pFolderPaths) {
            key += n.name;
            key += '\0';
        }
        return key;
    }

    // A compact save that keeps attachments in a folder mirrors the current folder path below it.
    void UpdateAttachmentFolder()
    {
        if (m_strAttachmentFolder.empty())
            return;
        m_engine.m_strExportRoot = m_strAttachmentFolder;
        if (m_engine.CreateOutputDirectories() && m_engine.m_strExportDir.size() < 250)
            m_engine.m_szOutputRoot = m_engine.m_strExportDir;
        else
            m_engine.m_szOutputRoot = m_strAttachmentFolder;
    }

    // Pushes `name`, then the names of the recreated folders above it from `parentNid` up. The climb
    // ends at a parent that is not listed, at the top, or where it would pass a folder twice.
    // Returns how it ended.
    enum class Climb { Top, Unlisted, Cycle };
    Climb BuildFolderPath(std::string_view name, uint64_t parentNid)
    {
        PushFolderNameNode(m_engine.m_pFolderPaths, name);
        return ClimbFrom(parentNid);
    }

    Climb ClimbFrom(uint64_t parentNid)
    {
        std::unordered_set<uint64_t> visited;
        for (uint64_t nid = parentNid; nid != 0;) {
            const FolderEntry* entry = FindFolder(nid);
            if (!entry)
                return Climb::Unlisted;
            if (!visited.insert(nid).second)
                return Climb::Cycle;
            PushFolderNameNode(m_engine.m_pFolderPaths, entry->name);
            nid = entry->nidParent;
        }
        return Climb::Top;
    }

    void AppendFolder(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind)
    {
        m_engine.AddFolderEntry(m_engine.m_pFolderList, static_cast<Id>(nid), static_cast<Id>(nidParent), name, kind);
        m_folders.try_emplace(nid, m_engine.m_pLastFolder);
    }

    const FolderEntry* FindFolder(uint64_t nid) const
    {
        const auto it = m_folders.find(nid);
        return it == m_folders.end() ? nullptr : it->second;
    }

    void EnsureLostFound()
    {
        if (!FindFolder(loadentry::kLostFoundNid))
            AppendFolder(loadentry::kLostFoundNid, 0, loadentry::kLostFoundName, ITEM_KIND_MAIL);
    }

    // --- Items

    // Handles one item node; false when a split part is full before it (the item opens the next part).
    bool SaveItem(Node* node, FoundItem& item, int64_t startSize)
    {
        if (item.kind == ITEM_KIND_NONE || !loadentry::IsPublishable(item))
            return true;
        if constexpr (!kAdvance)
            if (!m_bSplit && !(node->pDataBlock && node->pDataBlock->bInFreeSpace))
                return true; // the normal save writes deleted items only
        // Copies of one NID with the same data block are one item.
        if (!m_written.insert({node->nid, node->pDataBlock}).second)
            return true;
        const std::optional<CString> folderClass = ItemTarget(node, item);
        if (!folderClass) {
            m_engine.m_pFolderPaths.clear();
            return true;
        }
        if (Ending()) {
            ++m_report.kinds[KindSlot(item.kind)].nNotReached;
            m_engine.m_pFolderPaths.clear();
            return true;
        }
        if (Exporting()) {
            Export(item);
            m_engine.m_pFolderPaths.clear();
            return true;
        }
        // Whatever class the path's folder was made with, the item goes into a folder of its own kind.
        CRdoFolder target = TargetFolder(ItemFolderClass(item.kind));
        if (!target.m_lpDispatch) {
            NotSaved(item, IDS_STEP_NO_TARGET_FOLDER);
            m_engine.m_pFolderPaths.clear();
            return true;
        }
        UpdateAttachmentFolder();
        if (m_bSplit) {
            if (!FitsInPart(item, startSize)) {
                m_written.erase({node->nid, node->pDataBlock});
                m_engine.m_pFolderPaths.clear();
                return false;
            }
            m_session.m_setSavedNodes.insert(node);
        }
        Write(std::move(target), item);
        m_engine.m_pFolderPaths.clear();
        return true;
    }

    // The path and class of the item's target folder; none when the item has no place to go.
    std::optional<CString> ItemTarget(const Node* node, const FoundItem& item)
    {
        if (node->pParent) {
            const uint64_t parentNid = node->pParent->nid;
            if (const FolderEntry* folder = FindFolder(parentNid)) {
                SendFolderStatus(folder);
                PushFolderNameNode(m_engine.m_pFolderPaths, folder->name);
                switch (ClimbFrom(folder->nidParent)) {
                case Climb::Top: return ItemFolderClass(item.kind);
                case Climb::Unlisted: return ItemFolderClass(ITEM_KIND_MAIL);
                case Climb::Cycle:
                    // A folder that is its own ancestor: the item goes to Lost&Found instead.
                    m_engine.m_pFolderPaths.clear();
                    PushFolderNameNode(m_engine.m_pFolderPaths, loadentry::LostFoundSubfolderName(parentNid));
                    PushFolderNameNode(m_engine.m_pFolderPaths, loadentry::kLostFoundName);
                    return ItemFolderClass(ITEM_KIND_MAIL);
                }
            }
            const std::string name = loadentry::LostFoundSubfolderName(parentNid);
            if constexpr (kAdvance) {
                SendFolderStatus(nullptr);
                PushFolderNameNode(m_engine.m_pFolderPaths, name);
                AppendFolder(parentNid, 0, name, ITEM_KIND_MAIL);
                return ItemFolderClass(ITEM_KIND_MAIL);
            } else {
                PushFolderNameNode(m_engine.m_pFolderPaths, name);
                AppendFolder(parentNid, loadentry::kLostFoundNid, name, ITEM_KIND_MAIL);
                PushFolderNameNode(m_engine.m_pFolderPaths, loadentry::kLostFoundName);
                const bool lostFoundMade = FindFolder(loadentry::kLostFoundNid) != nullptr;
                EnsureLostFound();
                return ItemFolderClass(lostFoundMade ? item.kind : ITEM_KIND_MAIL);
            }
        }
        // A node at the top of the tree.
        if (!item.messageCore)
            return std::nullopt;
        SendFolderStatus(nullptr);
        const uint64_t stored = node->nidParent;
        if constexpr (kAdvance) {
            if (stored != 0) {
                const std::string name = loadentry::LostFoundSubfolderName(stored);
                PushFolderNameNode(m_engine.m_pFolderPaths, name);
                if (!FindFolder(stored))
                    AppendFolder(stored, 0, name, ITEM_KIND_MAIL);
            } else {
                PushFolderNameNode(m_engine.m_pFolderPaths, loadentry::kLostFoundName);
                EnsureLostFound();
            }
        } else {
            if (stored != 0) {
                const std::string name = loadentry::LostFoundSubfolderName(stored);
                PushFolderNameNode(m_engine.m_pFolderPaths, name);
                if (!FindFolder(stored))
                    AppendFolder(stored, loadentry::kLostFoundNid, name, ITEM_KIND_MAIL);
            }
            PushFolderNameNode(m_engine.m_pFolderPaths, loadentry::kLostFoundName);
            EnsureLostFound();
        }
        return ItemFolderClass(ITEM_KIND_MAIL);
    }

    // The target folder of the current path for items of `folderClass`: found or made once per part,
    // then taken from the cache (a folder of another class at that path has a sibling of this one).
    CRdoFolder TargetFolder(const CString& folderClass)
    {
        std::string key = PathKey() + '\n' + folderClass.ToUtf8();
        if (const auto it = m_targetFolders.find(key); it != m_targetFolders.end())
            return it->second;
        CRdoFolder folder = m_engine.OpenTargetSubfolder(folderClass);
        if (folder.m_lpDispatch)
            m_targetFolders.emplace(std::move(key), folder);
        return folder;
    }

    // The split's rule for the item at hand: written while the part stays within the size (or grew
    // while this item's folders were made); an item of a part that has handled none yet is always
    // written, so every part makes progress.
    bool FitsInPart(const FoundItem& item, int64_t startSize)
    {
        if (m_nPartHandled == 0)
            return true;
        const int64_t current = MeasurePart();
        // An item without a message part has no size of its own: it is projected at the current size.
        const int32_t itemSize = item.messageCore ? item.messageCore->messageSize : -1;
        const bool sizeCounts = itemSize >= 0 && itemSize < (1 << 30);
        const int64_t projected = current + (sizeCounts ? itemSize : 0);
        if (projected <= m_request.m_nSplitSize)
            return true;
        return startSize < current;
    }

    // The part's file as it stands on disk; when it cannot be measured, the bytes the part is known
    // to hold (never less than an empty store).
    int64_t MeasurePart() const
    {
        const int64_t size = FileSizeOnDisk(m_strPartPath);
        return size > 0 ? size : m_nPartBytes;
    }

    void Write(CRdoFolder target, FoundItem& item)
    {
        Counted(item, [&] { m_engine.WriteItem(std::move(target), &item, 0); });
    }

    // A save into files: a mail goes to the exporter in its folder's output; an item of another kind
    // is left out, counted and listed.
    void Export(FoundItem& item)
    {
        if (item.kind != ITEM_KIND_MAIL) {
            NotSaved(item, IDS_STEP_ONLY_MAILS_AS_FILES);
            m_engine.m_heldCopies.clear();
            return;
        }
        if (!PrepareExportFolder()) {
            ++m_report.kinds[KindSlot(item.kind)].nFailed;
            m_report.failures.push_back(
                {SubjectOf(item), PathText(), CString::Load(IDS_STEP_NO_OUTPUT_FOLDER), recovery::FailureReasonText()});
            CheckTarget();
            m_engine.m_heldCopies.clear();
            Handled();
            return;
        }
        Counted(item, [&] { m_engine.ExportMailItem(&item); });
    }

    void NotSaved(const FoundItem& item, UINT step)
    {
        ++m_report.kinds[KindSlot(item.kind)].nSkipped;
        m_report.failures.push_back({SubjectOf(item), PathText(), CString::Load(step)});
        Handled();
    }

    // Runs the writer or exporter of one item and moves what it did into the report.
    template <class Deliver>
    void Counted(FoundItem& item, Deliver&& deliver)
    {
        // The counts only: the failure rows of earlier items are not copied for every item.
        const WriteResults& results = m_engine.m_writeResults;
        WriteResults before;
        before.nWritten = results.nWritten;
        before.nFailed = results.nFailed;
        before.nFiltered = results.nFiltered;
        before.nSkipped = results.nSkipped;
        before.nOrphaned = results.nOrphaned;
        const size_t failuresBefore = results.failures.size();
        const uint64_t queuedBefore = m_mailbox ? m_mailbox->Queued() : 0;
        recovery::ClearFailureReasons();
        deliver();
        const WriteResults& after = m_engine.m_writeResults;
        SaveKindCounts& counts = m_report.kinds[KindSlot(item.kind)];
        counts.nWritten += after.nWritten - before.nWritten;
        if (m_mailbox && m_mailbox->Queued() > queuedBefore && after.nWritten > before.nWritten) {
            // Queued for the cloud mailbox: written once the server's answer says so.
            --counts.nWritten;
            m_cloudUploads[m_mailbox->Queued()] = {KindSlot(item.kind), SubjectOf(item), PathText()};
        }
        RecordCloudUploads(false);
        counts.nFailed += after.nFailed - before.nFailed;
        counts.nFiltered += after.nFiltered - before.nFiltered;
        counts.nSkipped += after.nSkipped - before.nSkipped;
        m_report.nOrphaned += after.nOrphaned - before.nOrphaned;
        for (size_t i = failuresBefore; i < after.failures.size(); ++i) {
            const WriteFailure& f = after.failures[i];
            m_report.failures.push_back({f.strSubject, f.strFolder, f.strStep, f.strReason});
            if (!m_report.bTargetFailed && recovery::IsTargetFailure(f.strReason.ToUtf8()))
                EndOnTargetFailure(f.strReason.ToUtf8());
        }
        if (after.nSkipped > before.nSkipped)
            m_report.failures.push_back({SubjectOf(item), PathText(), CString::Load(IDS_STEP_NO_WRITER)});
        if (item.messageCore && item.messageCore->messageSize > 0)
            m_nPartBytes += item.messageCore->messageSize;
        Handled();
    }

    void Handled()
    {
        ++m_nPartHandled;
        if (m_session.m_onSaveItemDone)
            m_session.m_onSaveItemDone(m_report);
    }

    static size_t KindSlot(int32_t kind)
    {
        return (kind >= 0 && static_cast<size_t>(kind) < SaveReport::kKinds) ? static_cast<size_t>(kind) : 0;
    }

    static CString SubjectOf(const FoundItem& item)
    {
        if (item.messageCore && item.messageCore->subject && item.messageCore->subject->text)
            return CString::FromUtf8(recovery::ItemTextUtf8(*item.messageCore->subject->text));
        return CString();
    }

    CString PathText() const
    {
        CString path;
        for (const FolderPathNode& n : m_engine.m_pFolderPaths)
            path += (path.IsEmpty() ? CString() : CString(u"/")) + CString::FromUtf8(n.name);
        return path;
    }

    // The progress window's folder line: the folder's name, or Lost&Found (no folder). It is sent
    // when it changes, not for every item of one folder.
    void SendFolderStatus(const FolderEntry* folder)
    {
        std::optional<std::string> shown;
        if (folder)
            shown = folder->name;
        if (m_folderStatusSent && *m_folderStatusSent == shown)
            return;
        m_folderStatusSent = shown;
        if (!folder) {
            ::SendMessage(m_engine.m_hNotifyWnd, WM_SET_FOLDER_STATUS, 0, 0);
            return;
        }
        const CString name = CString::FromUtf8(folder->name);
        ::SendMessage(m_engine.m_hNotifyWnd, WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&name));
    }

    // Into the node's children, or on to the next node after it.
    void Advance(Node* node)
    {
        Free(m_engine.m_pItem);
        m_engine.m_pWalkNode = nodewalk::NextNode(m_index.nodes, node);
    }

    struct WrittenHash {
        size_t operator()(const std::pair<uint64_t, const void*>& k) const
        {
            return std::hash<uint64_t>()(k.first) ^ (std::hash<const void*>()(k.second) << 1);
        }
    };

    Engine& m_engine;
    ScanSession& m_session;
    SaveRequest m_request;     // the save's copy of the session's request (TakeSnapshot)
    FolderCheckStates m_checks; // the check states as the save started
    Index& m_index;
    SaveReport& m_report;
    bool m_bSplit = false;
    FormatTraits m_traits;
    std::string m_strOutputFolder;                // the dated output folder (a save into files makes it)
    std::optional<std::string> m_exportPathKey;  // the folder path whose output was made last
    std::optional<std::optional<std::string>> m_folderStatusSent; // the folder line sent last (none: Lost&Found)
    bool m_bExportFolderReady = false;
    std::string m_strAttachmentFolder; // the compact save's attachment folder, or empty
    std::string m_strPartPath;         // the store of the current part (its partial name while open)
    std::string m_strFinalPath;        // the name the current part gets when it is closed
    int64_t m_nPartBytes = kEmptyStoreSize;
    int m_nPartHandled = 0;
    uint64_t m_nJunkNid = kNoJunkFolder;
    COleDispatchDriver m_profiles; // the Advance Scan's profile collection while a part is open
    std::shared_ptr<imap::CloudMailbox> m_mailbox; // the cloud target while it is open
    // An item queued for the cloud mailbox and not yet answered, by its sequence there.
    struct CloudUpload {
        size_t slot = 0;
        CString subject;
        CString folder;
    };
    std::unordered_map<uint64_t, CloudUpload> m_cloudUploads;
    std::unordered_map<uint64_t, FolderEntry*> m_folders; // the first entry of each NID
    std::unordered_set<std::pair<uint64_t, const void*>, WrittenHash> m_written;
    std::unordered_map<std::string, CRdoFolder> m_targetFolders; // the part's item folders by path
};

} // namespace

template <class Engine>
void SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    enginewalk::Run<SaveWalk>(engine, hNotifyWnd, index);
}

QUORVAN_ENGINE_WALK_ENTRIES(SaveRecoveredItems)

} // namespace savewalk

template <class Engine>
bool output::SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    savewalk::SaveRecoveredItems(engine, hNotifyWnd, index);
    return engine.m_pSession && engine.m_pSession->m_bSaveRan != 0;
}

template bool output::SaveRecoveredItems(EngineVariant<UnicodeFormat, NormalScan>&, HWND, PstNodeIndex*);
template bool output::SaveRecoveredItems(EngineVariant<AnsiFormat, NormalScan>&, HWND, PstNodeIndex*);
template bool output::SaveRecoveredItems(EngineVariant<UnicodeFormat, AdvanceScan>&, HWND, PstIndex*);
template bool output::SaveRecoveredItems(EngineVariant<AnsiFormat, AdvanceScan>&, HWND, PstIndex*);
