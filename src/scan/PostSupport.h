#pragma once
// What the post routines of every item kind share: item texts as the user reads them, the date of a
// mail, OLE dates for the previews, the attachment files of a preview, and the plumbing of a post
// (its engine, session and item, the way to the notify window and the release of the created files).
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Automation.h"
#include "CString.h"
#include "FolderEntry.h"
#include "FoundItem.h"
#include "MailListEntry.h"
#include "PstTypes.h"
#include "QueueMessage.h"
#include "Wnd.h"
#include "WorkerMessages.h"
#include "ndb/Index.h"

class ScanSession;

namespace recovery {

// An item's text as the program's wide string; none gives "".
CString ItemText(const Text& text);
// The same text as UTF-8 (for file names).
std::string ItemTextUtf8(const Text& text);

// The C run time's ctime form of the UTC clock time of a FILETIME, without its newline:
// "Wed Jan 02 02:03:55 1980" (day zero-padded). None when the instant is not after 1970-01-01.
std::optional<CString> CtimeText(uint64_t fileTime);

// The date of a mail: the client-submit time, else the delivery time, else the first eight bytes of
// the conversation index taken as a FILETIME. The text and the time are set together.
struct MailDate {
    CString text;
    uint64_t fileTime = 0;
};
std::optional<MailDate> ChooseMailDate(const MessageCore& core);

// An OLE automation date (days since 1899-12-30) of a FILETIME; 0 for none.
double FileTimeToOleDate(uint64_t fileTime);

// Why the last guarded step of this thread failed: what it threw (the framework's message, or the
// exception's text), or what a step that failed without throwing noted; "" when nothing was noted
// since ClearFailureReasons. The step-level reason is the one a NotedStep failure left, kept apart so
// that a later harmless failure does not overwrite what the failed step gave.
const std::string& LastFailureReason();
const std::string& StepFailureReason();
void NoteFailureReason(std::string reason);
// Notes the system's text of `error` (an errno value).
void NoteSystemFailure(int error);
void ClearFailureReasons();
// The reason a failure row of an item shows: its step's, else the last one noted.
CString FailureReasonText();
// Whether a reason says that the target itself cannot be written any more (the disk or the quota is
// full, the file grew past its limit, the device failed, the file system is read-only, or the store
// refuses everything after such a failure): the save then ends instead of going on item by item.
bool IsTargetFailure(std::string_view reason);

// Notes, for the Log Report at the load's end, that `field` of `item` could not be read, with the
// thread's last failure reason.
void NoteFieldFailure(ScanSession& session, const FoundItem& item, const char* field);

// Whether the progress message of an item a save has finished goes to the save's window now: at most
// one every kSaveProgressInterval, so a fast save does not wait on the window for each item. An item
// whose message is left out is counted in the session (m_nSaveItemsUnreported); the window takes
// that count with the next message and steps its bar for those items too.
bool SaveProgressDue(ScanSession& session);
constexpr int64_t kSaveProgressIntervalNs = 100'000'000;

namespace detail {
void NoteCaught(CException* e);
void NoteCaught(const std::exception& e);
void KeepStepReason();
} // namespace detail

// Runs one step of a post or a write; an exception ends that step only, and the routine goes on with
// the next. What the step threw is noted as the thread's last failure reason (see LastFailureReason);
// the framework's exception objects are deleted.
template <class Step>
bool Guarded(Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (CException* e) {
        detail::NoteCaught(e);
        e->Delete();
        return false;
    } catch (const std::exception& e) {
        detail::NoteCaught(e);
        return false;
    } catch (...) {
        NoteFailureReason("an unknown failure");
        return false;
    }
}

// Runs one step guarded; when it fails, its name goes into `failed` (the step a write reports) and
// its reason is kept as the step's (StepFailureReason).
template <class Step>
bool NotedStep(std::string& failed, const char* name, Step&& step)
{
    if (Guarded(std::forward<Step>(step)))
        return true;
    failed = name;
    detail::KeepStepReason();
    return false;
}

// The files of one post's attachments in `folder` (the engine's output root; trailing separators are
// dropped). Each file is created new (never over an existing file), read-only and readable by the user
// alone, and holds every byte of the attachment. When the six usual names are all taken (files an
// earlier preview left), further "unknown%d" names are tried while the name is the only trouble, up to
// kMoreNames of them, so an attachment is not lost to a crowded folder.
class AttachmentFiles {
public:
    explicit AttachmentFiles(std::string folder) : m_folder(std::move(folder))
    {
        while (m_folder.size() > 1 && (m_folder.back() == '/' || m_folder.back() == '\\'))
            m_folder.pop_back();
    }

    struct Written {
        std::string path;     // UTF-8
        std::string baseName; // the attachment's own name without folders (UTF-8)
    };
    // Writes one attachment named `name` (UTF-8; none: "fileno %d"); none when no file could be made.
    std::optional<Written> Write(const std::optional<std::string>& name, const Bytes& data);
    // Writes an attachment under its long file name, else its short one.
    std::optional<Written> Write(const AttachmentEntry& attachment);
    // The base name Write would give the attachment, and the counters moved on as if its file had
    // been made at the first try, for an attachment that goes from memory into its item.
    std::string Name(const AttachmentEntry& attachment);

    // The name without any folder part and without the characters a file name cannot hold.
    static std::string BaseName(std::string_view name);
    static std::string CleanFileName(std::string_view base);

    static constexpr int kMoreNames = 1000;

private:
    std::string m_folder;
    int m_nFileCounter = 0;
    int m_nUnnamedCounter = 0;
};

// The content id and location of an attachment, as its item stores them.
AttachmentContentRef AttachmentRef(const AttachmentEntry& attachment);

// The compressed RTF of an item's message part (which has one), decompressed as the engine variant
// reads it; trailing zero bytes are kept.
template <class Engine>
std::string DecompressedRtf(const Engine& engine, const MessageCore& core)
{
    if constexpr (std::is_same_v<typename Engine::Index, PstIndex>)
        return engine.m_helper.AdvanceDecompressRtf(*core.compressedRtf, core.compressedRtfSize);
    else
        return engine.m_helper.DecompressRtf(*core.compressedRtf, core.compressedRtfSize);
}

// A decompressed RTF document's own bytes: everything before its first zero byte.
std::string RtfDocumentBytes(std::string rtf);

// The display name of an attachment: its base name, or "Unknown" when that is 249 bytes or longer.
CString AttachmentDisplayName(const std::string& baseName);

// The file name (UTF-8) of an attached mail listed as `displayName` (its subject and extension): the
// name with every character a file name cannot hold, folder separators included, made a "_".
std::string AttachedMailFileName(const CString& displayName);

// Empties a list of created files. Each file is first made writable again (0600) when `makeWritable`
// and then removed when `deleteFiles`; failures are ignored.
void ReleaseFiles(FolderPathList& files, bool deleteFiles, bool makeWritable);

// What every post routine holds: the engine variant it serves, the session and the item posted.
template <class Engine, class Item = FoundItem>
class PostBase {
public:
    static constexpr bool kAdvance = std::is_same_v<typename Engine::Index, PstIndex>;
    static constexpr bool kUnicode = std::is_same_v<typename Engine::FileFormat, UnicodeFormat>;

protected:
    // Whether the post's own report runs in turn on the window's thread (QueueReport) or the post first
    // waits until the reports queued before it have run.
    enum class Reports { AwaitQueued, QueuesItsOwn };

    // A post that reports by sends first waits for the reports queued before it: it writes what the
    // frame's handlers of those reports read (the current item kind, the staging records, the
    // counters), so each handler still reads what its own post left there.
    PostBase(Engine& engine, ScanSession& session, Item& item, Reports reports = Reports::AwaitQueued)
        : m_engine(engine), m_session(session), m_item(item)
    {
        if (reports == Reports::AwaitQueued)
            AwaitQueuedReports();
    }

    // A send is handled after everything queued before it, reports included.
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        ::SendMessage(m_engine.m_hNotifyWnd, message, wParam, lParam);
        m_engine.m_bReportsQueued = 0;
    }

    // Runs `report` (the post's messages and what happens between them) on the notify window's thread
    // in its turn, while the walk goes on; see QueueWindowCall. False when there is no window to run
    // it on, and nothing ran.
    bool QueueReport(std::function<void()> report)
    {
        const bool queued = ::QueueWindowCall(m_engine.m_hNotifyWnd, std::move(report));
        if (queued)
            m_engine.m_bReportsQueued = 1;
        return queued;
    }

    // Runs one guarded step of the post that reads `field`; when it fails and `noted` (a load, not a
    // preview), the item, the field and the reason go to the Log Report at the load's end.
    template <class Step>
    bool FieldStep(bool noted, const char* field, Step&& step)
    {
        if (Guarded(std::forward<Step>(step)))
            return true;
        if (noted)
            NoteFieldFailure(m_session, m_item, field);
        return false;
    }

    void AwaitQueuedReports()
    {
        if (!m_engine.m_bReportsQueued)
            return;
        ::WaitForWindowThread(m_engine.m_hNotifyWnd);
        m_engine.m_bReportsQueued = 0;
    }

    // The count change that ends a post: it points to nothing, and the frame handles it before the
    // next post's first send returns, so before any counter changes again.
    void NotifyCountChanged() { ::QueueMessage(m_engine.m_hNotifyWnd, WM_KIND_COUNT_CHANGED); }

    // The engine's created files: see ReleaseFiles. The list is empty afterwards.
    void ReleaseCreatedFiles(bool deleteFiles, bool makeWritable = true)
    {
        ReleaseFiles(m_engine.m_pCreatedFiles, deleteFiles, makeWritable);
    }

    Engine& m_engine;
    ScanSession& m_session;
    Item& m_item;
};

} // namespace recovery
