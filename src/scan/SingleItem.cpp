// The single-item entries of the engines: after a load, one mail, appointment, task or journal
// entry is read again from the mailbox for its preview, or one mail for its export as a file.
// Each request runs on a worker with an engine object of its own and its own descriptor of the
// mailbox file, so it never shares a file position with other work.
#include "SingleItem.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "RdoWrappers.h"
#include "CodePage.h"
#include "FoundItem.h"
#include "ScanSession.h"
#include "ScanEngine.h"
#include "StringTable.h"

namespace singleitem {

CString DatedExportFolder(const CString& destPstPath, const std::tm& local)
{
    const std::string path = destPstPath.ToUtf8();
    const size_t last = path.find_last_of('/');
    const std::string folder = (last == std::string::npos || last == 0) ? std::string() : path.substr(0, last);
    // The text's backslashes are path separators.
    std::string pattern = CString::Load(IDS_RECOVERED_FOLDER_PATH).ToUtf8();
    for (char& c : pattern)
        if (c == '\\')
            c = '/';
    const int needed = std::snprintf(nullptr, 0, pattern.c_str(), folder.c_str(), local.tm_mday, local.tm_mon + 1,
                                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    if (needed < 0)
        return CString();
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern.c_str(), folder.c_str(), local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    text.resize(static_cast<size_t>(needed));
    return CString::FromUtf8(text);
}

} // namespace singleitem

namespace {


// The work of a request that the session owns runs on the session's thread.
void OnSessionThread(ScanSession& session, const std::function<void()>& step)
{
    session.RunOnSessionThread([&]() -> LRESULT {
        step();
        return 0;
    });
}

template <class Engine>
void FreeItem(Engine& engine)
{
    if (!engine.m_pItem)
        return;
    if constexpr (std::is_same_v<typename Engine::Node, AdvanceNodeEntry>)
        engine.m_helper.AdvanceFreeFoundItem(engine.m_pItem);
    else
        engine.m_helper.FreeFoundItem(engine.m_pItem);
    engine.m_pItem = nullptr;
}

// The start of both entries: the engine's session (none: nothing to do), no embedded item pending,
// and attachment data read whatever the load left.
template <class Engine>
bool BeginRequest(Engine& engine)
{
    if (!engine.m_pSession)
        return false;
    engine.m_embeddedItems.Clear();
    engine.m_pSession->m_bSkipAttachmentData = 0;
    return true;
}

// Steps shared by both entries, up to the open mailbox: the notify window, the output root for
// attachment files under the session's temporary folder. False when the mailbox cannot be opened.
template <class Engine>
bool PrepareRequest(Engine& engine, ScanSession& frame)
{
    engine.m_hNotifyWnd = frame.m_hNotifyWnd;
    // The temporary folder is made sure of first, so that the output root is never an empty path.
    OnSessionThread(frame, [&] { frame.CreateTempFolder(); });
    std::string root = CString(frame.m_szTempFolder).ToUtf8();
    if (!root.empty() && root.back() != '/')
        root += '/';
    engine.m_szOutputRoot = std::string(codepage::CutUtf8(root, 249));
    engine.m_pCreatedFiles = FolderPathList{};
    return engine.OpenMailbox(frame.m_strSourcePath);
}

template <class Engine>
void ReadNode(Engine& engine, const typename Engine::Node* node)
{
    engine.m_pItem = nullptr;
    engine.m_pNodeBeingRead = const_cast<typename Engine::Node*>(node);
    engine.m_bHasToRecipient = engine.m_bHasCcRecipient = 0;
    engine.m_bHasBccRecipient = engine.m_bHasOriginatorRecipient = 0;
    engine.m_pItem = engine.ReadMessageNode(engine.m_pIndex, node);
}

template <class Engine>
void EndRequest(Engine& engine)
{
    FreeItem(engine);
    engine.CloseMailbox();
}

} // namespace

template <class Format, class Mode>
bool EngineVariant<Format, Mode>::ReadSelectedMail(const Node* itemNode)
{
    if (!BeginRequest(*this))
        return false;
    ScanSession& frame = *this->m_pSession;

    const bool exportRoad = frame.m_nSaveFormat != -1;
    CRdoSession session;
    if (exportRoad) {
        if (!session.CreateDispatch(CString(kMailSessionProgId))) {
            frame.ShowMessage(CString::Load(IDS_CHECK_LIBRARY_REGISTERED), MB_KIND_QUESTION, 1, 0, 0);
            return false;
        }
    }
    if (!PrepareRequest(*this, frame))
        return false;
    if (exportRoad) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const CString folder = singleitem::DatedExportFolder(frame.m_strDestPstPath, local);
        const std::string path = folder.ToUtf8();
        // One level under the destination; an existing folder is fine, anything else is no place to write.
        struct stat st {};
        if (path.empty() || (::mkdir(path.c_str(), 0777) != 0 && (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))) {
            this->CloseMailbox();
            return false;
        }
        OnSessionThread(frame, [&] { frame.m_strExportFolder = folder; });
        this->m_exportTexts[kExportFolderText] = folder;
        this->m_strExportRoot = path;
        this->m_strExportDir = path;
        this->m_rdoSession = session;
    }
    // The mails inside the mail are held: for its file, or for their own files in its preview.
    this->m_bHoldEmbeddedForExport = 1;

    bool done = false;
    if (itemNode)
        ReadNode(*this, itemNode);
    this->m_bHoldEmbeddedForExport = 0;
    if (exportRoad && this->m_pItem && this->m_pItem->kind != ITEM_KIND_MAIL)
        this->m_heldCopies.clear(); // only mails are exported
    if (this->m_pItem && this->m_pItem->kind == ITEM_KIND_MAIL) {
        if (exportRoad) {
            done = ExportMailItem(this->m_pItem);
            this->m_rdoSession.ReleaseDispatch();
            try {
                session.Logoff();
            } catch (CException* e) {
                e->Delete(); // a failed log-off changes nothing of the clean-up
            }
            session.ReleaseDispatch();
            frame.RemoveTempProfile();
            frame.KillOutlook();
        } else {
            PostMailItem(this->m_pItem);
            done = true;
        }
    }
    if (!exportRoad) {
        // The preview's held mails and the library session that held them.
        this->m_heldCopies.clear();
        this->m_rdoSession.ReleaseDispatch();
    }
    EndRequest(*this);
    return done;
}

template <class Format, class Mode>
bool EngineVariant<Format, Mode>::ReadSelectedItem(const Node* itemNode)
{
    if (!BeginRequest(*this))
        return false;
    ScanSession& frame = *this->m_pSession;
    if (!PrepareRequest(*this, frame))
        return false;
    bool done = false;
    if (itemNode)
        ReadNode(*this, itemNode);
    if (this->m_pItem && this->m_pItem->kind == ITEM_KIND_APPOINTMENT) {
        PostAppointmentItem(this->m_pItem);
        done = true;
    }
    if (this->m_pItem && this->m_pItem->kind == ITEM_KIND_TASK) {
        PostTaskItem(this->m_pItem);
        done = true;
    }
    if (this->m_pItem && this->m_pItem->kind == ITEM_KIND_JOURNAL) {
        PostJournalItem(this->m_pItem);
        done = true;
    }
    EndRequest(*this);
    return done;
}

#define QUORVAN_SINGLE_ITEM_ENTRIES(Format, Mode)                                                              \
    template bool EngineVariant<Format, Mode>::ReadSelectedMail(const Node*);                                  \
    template bool EngineVariant<Format, Mode>::ReadSelectedItem(const Node*);
QUORVAN_SINGLE_ITEM_ENTRIES(UnicodeFormat, NormalScan)
QUORVAN_SINGLE_ITEM_ENTRIES(AnsiFormat, NormalScan)
QUORVAN_SINGLE_ITEM_ENTRIES(UnicodeFormat, AdvanceScan)
QUORVAN_SINGLE_ITEM_ENTRIES(AnsiFormat, AdvanceScan)
#undef QUORVAN_SINGLE_ITEM_ENTRIES
