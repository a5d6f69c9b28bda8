/*
 * Holds the shared helpers of the item posts: failure reasons, mail dates and item texts, and the
 * files made from attachments. Failure reasons live in thread-local strings: a guarded step notes
 * what went wrong, NotedStep copies it aside, and FailureReasonText prefers that copy until
 * ClearFailureReasons runs. AttachmentFiles turns a stored name into a candidate path and creates
 * the file exclusively, moving to another numbered name on a clash; its counters span all
 * attachments of one object. ReleaseFiles later makes such files writable again or removes them.
 */
#include "PostSupport.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileTime.h"
#include "ScanSession.h"

namespace recovery {

namespace {
// One per thread, so a failure on one thread never shows up as the reason of a step on another.
thread_local std::string t_lastReason;
// What the store writer answers every call with once a write of it failed.
constexpr std::string_view kStoreBrokenText = "an earlier write failed";
thread_local std::string t_stepReason;
} // namespace

// The reference is to the thread's live string: a later note or clear changes what it reads, so
// copy it to keep it.
const std::string& LastFailureReason() { return t_lastReason; }
const std::string& StepFailureReason() { return t_stepReason; }

void NoteFailureReason(std::string reason)
{
    // An empty reason is replaced because "" has to keep meaning that nothing was noted.
    t_lastReason = reason.empty() ? std::string("an unknown failure") : std::move(reason);
}

void NoteSystemFailure(int error) { NoteFailureReason(std::strerror(error)); }

bool SaveProgressDue(ScanSession& session)
{
    // The steady clock does not follow changes of the system time, so setting the clock back
    // cannot hold progress up.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - session.m_nLastSaveProgressNs.load(std::memory_order_relaxed) < kSaveProgressIntervalNs) {
        // The last report time stays as it was here, so the interval runs from the last message
        // sent and not from the last item. The count is not reset in this function.
        ++session.m_nSaveItemsUnreported;
        return false;
    }
    session.m_nLastSaveProgressNs.store(now, std::memory_order_relaxed);
    return true;
}

void ClearFailureReasons()
{
    t_lastReason.clear();
    t_stepReason.clear();
}

CString FailureReasonText()
{
    // A kept step reason wins even over a newer last reason, so clear both before work whose
    // failures are to be told apart.
    return CString::FromUtf8(t_stepReason.empty() ? t_lastReason : t_stepReason);
}

bool IsTargetFailure(std::string_view reason)
{
    if (reason.empty())
        return false;
    // Reasons travel as text only, so the error is recognised by the wording that
    // NoteSystemFailure stores. It is searched for as a part, so a reason with more text around it
    // still matches.
    for (const int error : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS})
        if (reason.find(std::strerror(error)) != std::string_view::npos)
            return true;
    return reason.find(kStoreBrokenText) != std::string_view::npos;
}

namespace detail {
// A null exception gives an empty reason, which NoteFailureReason turns into its unknown-failure
// text. The message is copied here, before Guarded deletes the exception.
void NoteCaught(CException* e) { NoteFailureReason(e ? e->GetErrorMessage().ToUtf8() : std::string()); }
void NoteCaught(const std::exception& e) { NoteFailureReason(e.what()); }
void KeepStepReason() { t_stepReason = t_lastReason; }
} // namespace detail

CString ItemText(const Text& text)
{
    return text ? CString(std::u16string_view(*text)) : CString();
}

std::string ItemTextUtf8(const Text& text)
{
    return ItemText(text).ToUtf8();
}

std::optional<CString> CtimeText(uint64_t fileTime)
{
    const int64_t seconds = filetime::ToUnixSeconds(fileTime);
    if (seconds <= 0)
        return std::nullopt;
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    // The weekday and month index the two tables below, so they are checked first; gmtime_r
    // returns null when the year does not fit its field.
    if (!gmtime_r(&t, &fields) || fields.tm_wday < 0 || fields.tm_wday > 6 || fields.tm_mon < 0 || fields.tm_mon > 11)
        return std::nullopt;
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "%s %s %02d %02d:%02d:%02d %d", written out: this is asked several times for each saved mail.
    std::string text;
    text.reserve(32);
    // Writes the last two decimal digits with a leading zero: 7 gives "07", 59 gives "59".
    const auto twoDigits = [&text](int value, char after) {
        text.push_back(static_cast<char>('0' + value / 10 % 10));
        text.push_back(static_cast<char>('0' + value % 10));
        text.push_back(after);
    };
    text.append(kDays[fields.tm_wday]).append(" ").append(kMonths[fields.tm_mon]).append(" ");
    twoDigits(fields.tm_mday, ' ');
    twoDigits(fields.tm_hour, ':');
    twoDigits(fields.tm_min, ':');
    twoDigits(fields.tm_sec, ' ');
    text.append(std::to_string(fields.tm_year + 1900));
    return CString::FromUtf8(text);
}

std::optional<MailDate> ChooseMailDate(const MessageCore& core)
{
    // Zero means that a time is absent. The first source present decides: if CtimeText refuses it,
    // the mail has no date and the later sources are not tried.
    uint64_t source = 0;
    if (core.clientSubmitTime)
        source = core.clientSubmitTime;
    else if (core.deliveryTime)
        source = core.deliveryTime;
    else if (core.conversationIndex && core.conversationIndex->size() >= 8) {
        // The header block of a conversation index starts with a reserved byte and five bytes of a
        // FILETIME; the first eight bytes are taken whole as the time.
        const uint8_t* p = core.conversationIndex->data();
        // Going from the last byte down leaves p[0] lowest: bytes 10 20 followed by six zeros give
        // 0x2010. The size check above keeps p[7] in range.
        for (int i = 7; i >= 0; --i)
            source = (source << 8) | p[i];
    }
    if (!source)
        return std::nullopt;
    auto text = CtimeText(source);
    if (!text)
        return std::nullopt;
    return MailDate{*text, source};
}

double FileTimeToOleDate(uint64_t fileTime)
{
    // Without this, an absent time would come out as day -109205.
    if (!fileTime)
        return 0;
    // 109,205 days lie between 1601-01-01 and 1899-12-30.
    return static_cast<double>(fileTime) / 864000000000.0 - 109205.0;
}

std::string AttachmentFiles::BaseName(std::string_view name)
{
    // Both separators count on every platform: "C:\dir\a.txt" gives "a.txt". A name that ends in a
    // separator gives an empty base name.
    const size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string AttachmentFiles::CleanFileName(std::string_view base)
{
    std::string out;
    out.reserve(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = base[i];
        if (c == '/' && i + 1 < base.size() && base[i + 1] == '/') {
            ++i;
            continue;
        }
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there, fall below 0x20 and be dropped.
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            continue; // control characters leave a file name as they leave a subject
        out.push_back(c);
    }
    return out;
}

namespace {

// Creates `path` new, read-only and private to the user (0400), and writes `data` whole. 0 when it
// did, else the system's error: a file that could not be written whole (a short write) is removed.
int CreateNewFile(const std::string& path, const Bytes& data)
{
    // O_EXCL makes an existing name fail with EEXIST, which Write answers with the next name. Mode
    // 0400 binds later opens only, so this descriptor can still write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0400);
    if (fd < 0)
        return errno ? errno : EIO;
    size_t done = 0;
    // Null data makes an empty file, which counts as success.
    const size_t size = data ? data->size() : 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data->data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes no bytes sets no errno, so it is reported as a full disk;
            // otherwise the loop would never end.
            error = n == 0 ? ENOSPC : errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close. An earlier error is kept, being the
    // first cause.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        ::unlink(path.c_str());
    return error;
}

std::string Format(const char* form, int a, int b, const std::string& tail)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), form, a, b);
    // The tail is added after formatting, so a percent sign in an attachment's name is not read as
    // a format and its length is not bound by the 64-byte buffer. A form with one %d ignores `b`.
    return text.data() + tail;
}

} // namespace

namespace {
std::optional<std::string> StoredAttachmentName(const AttachmentEntry& attachment)
{
    const Text& stored = attachment.longFileName ? attachment.longFileName : attachment.fileName;
    std::optional<std::string> name;
    if (stored)
        name = ItemTextUtf8(stored);
    return name;
}
} // namespace

std::optional<AttachmentFiles::Written> AttachmentFiles::Write(const AttachmentEntry& attachment)
{
    return Write(StoredAttachmentName(attachment), attachment.data);
}

std::string AttachmentFiles::Name(const AttachmentEntry& attachment)
{
    const std::optional<std::string> stored = StoredAttachmentName(attachment);
    // The unnamed counter moves only when the stored name is missing or empty, so such attachments
    // become "fileno 0", "fileno 1" and so on. Write must number them alike.
    const std::string name = stored && !stored->empty() ? *stored : Format("fileno %d", m_nUnnamedCounter++, 0, "");
    ++m_nFileCounter;
    return BaseName(name);
}

std::optional<AttachmentFiles::Written> AttachmentFiles::Write(const std::optional<std::string>& stored,
                                                               const Bytes& data)
{
    const std::string name = stored && !stored->empty() ? *stored : Format("fileno %d", m_nUnnamedCounter++, 0, "");
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // The size includes the dot, so ".docx" (5) is kept and ".config" (7) is left off the
    // replacement names.
    const bool shortExtension = !extension.empty() && extension.size() < 6;
    Written out{std::string(), BaseName(name)};
    const std::string clean = CleanFileName(out.baseName);
    const std::string prefix = m_folder + "/";
    // Three names in the first form, then plain ones: three, and more while the names are taken.
    for (int attempt = 0; attempt < 6 + kMoreNames; ++attempt) {
        // Every try uses up a number, failed ones too. With the counter at 0, "a.txt" is tried as
        // "0a.txt", "1a.txt", "2a.txt", then "unknown3.txt".
        const int n = m_nFileCounter++;
        if (attempt >= 3)
            out.path = prefix + Format("unknown%d", n, 0, shortExtension ? extension : std::string());
        else if (out.baseName.size() + m_folder.size() < 250)
            out.path = prefix + Format("%d", n, 0, clean);
        else
            out.path = prefix + Format("%dUnknownfile%d", n, n + 1, shortExtension ? extension : std::string());
        const int made = CreateNewFile(out.path, data);
        if (!made)
            return out;
        // A taken name is the one failure that may use all the tries. Others, such as a name the
        // file system rejects, get the first six at most, since another form of the name may pass.
        if (made == EEXIST)
            continue;
        // Writing failed (the disk is full...): another name would fail the same way.
        if (made == ENOSPC || made == EDQUOT || made == EFBIG || made == EIO || made == EROFS || attempt >= 5) {
            NoteSystemFailure(made);
            break;
        }
    }
    return std::nullopt;
}

AttachmentContentRef AttachmentRef(const AttachmentEntry& attachment)
{
    return {ItemText(attachment.contentId), ItemText(attachment.contentLocation)};
}

std::string RtfDocumentBytes(std::string rtf)
{
    // Cuts at the first zero byte, wherever it lies, so anything after it is lost even when it is
    // not zero.
    if (const size_t end = rtf.find('\0'); end != std::string::npos)
        rtf.resize(end);
    return rtf;
}

CString AttachmentDisplayName(const std::string& baseName)
{
    return baseName.size() >= 249 ? CString(u"Unknown") : CString::FromUtf8(baseName);
}

std::string AttachedMailFileName(const CString& displayName)
{
    std::string name = displayName.ToUtf8();
    // Characters are replaced and not dropped as in CleanFileName, so the length stays: "Re:
    // a/b.eml" becomes "Re_ a_b.eml".
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
            static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return name;
}

void ReleaseFiles(FolderPathList& files, bool deleteFiles, bool makeWritable)
{
    for (const FolderPathNode& file : files) {
        if (makeWritable)
            ::chmod(file.name.c_str(), 0600); // writable again, still private
        if (deleteFiles)
            ::unlink(file.name.c_str());
    }
    // The paths are forgotten even when a chmod or unlink failed, so a second call does not try
    // them again.
    files.clear();
}

void NoteFieldFailure(ScanSession& session, const FoundItem& item, const char* field)
{
    const MessageCore* core = item.messageCore.get();
    CString name = core && core->subject && core->subject->text ? ItemText(core->subject->text) : CString();
    if (name.IsEmpty())
        name = CString(u"(no subject)");
    // The reason is read at this moment, so call this right after the failed step, before another
    // failure is noted on the thread.
    session.m_loadFieldFailures.Note({name, CString::FromUtf8(field), FailureReasonText()});
}

} // namespace recovery
