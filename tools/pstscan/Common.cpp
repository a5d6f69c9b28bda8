/*
 * Checks a mailbox path, runs format detection on it and turns the items found into JSON, text and
 * attachment files. DetectMailbox calls RunDetection, which looks at the path before anything is
 * read, and the results go into the caller's CMainFrame, the state that UseWorkFolder and
 * SetSource fill as well. AttachmentsJson hands the bytes of each attachment to AttachmentFolder,
 * which counts what it could not write and remembers an error that stops further writing. Outcome
 * turns that count into the exit status, so it belongs after the last write. Results go to
 * standard output and complaints to standard error.
 */
#include "Common.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <QRegularExpression>

#include "LowFile.h"
#include "PostSupport.h"
#include "StringTable.h"

namespace pstscan {

// The caller supplies both forms and one of them is used: the object as a single compact line, so
// that each call yields one line of JSON, or the labelled lines with labels padded to 22 columns.
void Print(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines)
{
    if (json) {
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        return;
    }
    for (const auto& [label, value] : lines)
        std::printf("%-22s %s\n", label, value.toUtf8().constData());
}

// Sends the text to standard error, which keeps JSON on standard output readable by other
// programs. The three numbers are ignored and the answer is 1 every time.
int32_t ReportMessage(const CString& text, int32_t, int32_t, int32_t)
{
    std::fprintf(stderr, "pstscan: %s\n", text.ToUtf8().c_str());
    return 1;
}

namespace {

// Says clearly why a path cannot be read as a mailbox, before anything is read from it.
bool CheckReadable(const CString& path)
{
    // Set on every way out of the switch except the successful return, so the message below has
    // its reason.
    const char* why = nullptr;
    switch (lowio::WhyNotReadable(path)) {
    case lowio::OpenRefusal::None:
        // An openable file must also have content; one of size zero drops out of the switch and is
        // reported as empty.
        if (QFileInfo(path.q()).size() > 0)
            return true;
        why = "is empty";
        break;
    case lowio::OpenRefusal::CannotOpen: why = "cannot open"; break;
    case lowio::OpenRefusal::Directory: why = "is a folder, not a mailbox file"; break;
    case lowio::OpenRefusal::NotRegularFile: why = "is not a regular file (a device, FIFO or socket)"; break;
    }
    std::fprintf(stderr, "pstscan: %s: %s\n", path.ToUtf8().c_str(), why);
    return false;
}

} // namespace

// True means only that detection ran: `format` can still be PST_FORMAT_NONE, and judging that is
// left to the caller. When the path is refused, `format` and the frame are not touched.
bool RunDetection(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format)
{
    if (!CheckReadable(path))
        return false;
    frame.m_bFreshScan = 1;
    // The detector works from its own members, so session and path must be set before
    // DetectPstFormat. It is called directly and has finished when the call returns.
    detect.m_pSession = &frame;
    detect.m_strPath = path;
    format = detect.DetectPstFormat();
    return true;
}

// The stricter form of RunDetection: an unrecognised file is a failure here. The frame receives
// the format, and its stop flag is cleared, only when a mailbox was recognised.
bool DetectMailbox(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format)
{
    if (!RunDetection(frame, path, detect, format))
        return false;
    if (format == PST_FORMAT_NONE) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8().c_str());
        return false;
    }
    frame.m_nPstFormat = format;
    frame.m_bStopScan = 0;
    return true;
}

// The frame gets just the path as text, so the QTemporaryDir must live as long as the frame uses
// it; its destructor deletes the folder.
bool UseWorkFolder(CMainFrame& frame, const QTemporaryDir& folder, FolderUse use)
{
    if (!folder.isValid()) {
        std::fprintf(stderr, "pstscan: no working folder\n");
        return false;
    }
    (use == FolderUse::ScanFile ? frame.m_szWorkFolder : frame.m_szTempFolder) = CString(folder.path()).ToUtf16();
    return true;
}

void SetSource(CMainFrame& frame, const CString& path)
{
    frame.m_strSourcePath = path;
    // Only the last extension is cut off: "mail.2020.pst" becomes "mail.2020".
    frame.m_strSourceName = CString(QFileInfo(path.q()).completeBaseName());
}

// Returns the path written, or an empty string with the reason in `why`. Each failure is counted
// for Outcome.
QString AttachmentFolder::Write(uint64_t nid, size_t number, const QString& name, const std::vector<uint8_t>& bytes,
                                QString& why)
{
    // Once the target itself has failed, later attachments are not tried; they are counted and
    // given the first error as their reason.
    if (!m_error.isEmpty()) {
        ++m_notWritten;
        why = QStringLiteral("not reached: ") + m_error;
        return QString();
    }
    // Only the last part of the stored name, without characters that would name another place.
    // Control characters (a newline, an escape...) leave it as they leave a subject.
    QString safe = name.section(QRegularExpression("[/\\\\]"), -1)
                       .remove(QRegularExpression("[\\x00-\\x1f\\x7f]"))
                       .trimmed();
    // Leading dots are removed so that ".profile" does not become a hidden file and ".." does not
    // name the parent folder. The latter leaves nothing, and the fallback name below takes over.
    while (safe.startsWith('.'))
        safe.remove(0, 1);
    if (safe.isEmpty())
        safe = "attachment";
    // Node id in hex, position and name: 200024_0_a.txt for node 0x200024. The name is cut to 160
    // characters and filled in last, so a percent sign in it is not taken for a place marker.
    const QString base = QString("%1_%2_%3").arg(nid, 0, 16).arg(number).arg(safe.left(160));
    const QDir dir(m_dir.q());
    // The bytes are written while the file has no name, and Publish gives it one afterwards, so a
    // failed write leaves no partial file under the attachment's name.
    lowio::UnnamedFile file;
    int error = file.Create(QFile::encodeName(dir.path()).toStdString());
    if (error == 0)
        error = file.Write(bytes);
    for (int attempt = 0; error == 0 && attempt < 1000; ++attempt) {
        const QString path = dir.filePath(attempt == 0 ? base : QString("%1 (%2)").arg(base).arg(attempt));
        error = file.Publish(QFile::encodeName(path).toStdString());
        if (error == 0)
            return path;
        if (error != EEXIST)
            break;
    }
    ++m_notWritten;
    why = QString::fromLocal8Bit(std::strerror(error ? error : EEXIST));
    // Only an error that concerns the target as a whole is remembered and stops later writes;
    // another one costs just this attachment.
    if (recovery::IsTargetFailure(why.toStdString()))
        m_error = why;
    return QString();
}

// A status that already reports a failure is passed on unchanged and without a message. Only an
// otherwise successful run becomes 3 when attachment files are missing.
int AttachmentFolder::Outcome(int status) const
{
    if (status != 0 || m_notWritten == 0)
        return status;
    std::fprintf(stderr, "pstscan: %d attachment files were not written%s%s\n", m_notWritten,
                 m_error.isEmpty() ? "" : ": ", m_error.toUtf8().constData());
    return 3;
}

QJsonArray AttachmentsJson(const FoundItem& item, uint64_t nid, AttachmentFolder* folder)
{
    QJsonArray out;
    // Counts every attachment, with or without data, so the number in a file name is the position
    // in the JSON array, starting at 0.
    size_t number = 0;
    for (const AttachmentEntry& a : item.attachments) {
        // The long name is preferred, and the short one is used only when no long name is stored.
        const Text& name = a.longFileName ? a.longFileName : a.fileName;
        QJsonObject object{{"name", JsonText(name)},
                           {"mime", JsonText(a.mimeTag)},
                           {"content_id", JsonText(a.contentId)},
                           {"content_location", JsonText(a.contentLocation)},
                           {"size", static_cast<qint64>(a.dataSize)},
                           {"data", a.data ? QJsonValue(static_cast<qint64>(a.data->size())) : QJsonValue()}};
        if (a.isStorage) { // an OLE object: its storage is the data
            object.insert("method", a.method);
            object.insert("display_name", JsonText(a.displayName));
        }
        if (a.data) {
            // Wraps the bytes without copying them, so `bytes` must not outlive a.data; it is used
            // only for the hash.
            const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(a.data->data()),
                                                             static_cast<qsizetype>(a.data->size()));
            object.insert("sha256", QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
            if (folder && folder->Enabled()) {
                QString why;
                // A missing name is passed as an empty string and not as the "-" of PlainText, so
                // that Write falls back to its own default name.
                const QString path = folder->Write(nid, number, name ? PlainText(name) : QString(), *a.data, why);
                // A failed write leaves null in "file" and the reason in "file_error"; without an
                // enabled folder neither key appears.
                object.insert("file", path.isEmpty() ? QJsonValue() : QJsonValue(path));
                if (path.isEmpty())
                    object.insert("file_error", why);
            }
        }
        ++number;
        out.append(object);
    }
    return out;
}

// Puts a slash before each name once there is text: "Top" and "Inbox" give "Top/Inbox". An empty
// path gives an empty string.
std::string FolderPathText(const std::vector<std::string>& path)
{
    std::string text;
    for (const std::string& name : path)
        text += (text.empty() ? "" : "/") + name;
    return text;
}

const char* KindName(ItemKind kind)
{
    switch (kind) {
    case ITEM_KIND_MAIL: return "mail";
    case ITEM_KIND_APPOINTMENT: return "appointment";
    case ITEM_KIND_CONTACT: return "contact";
    case ITEM_KIND_JOURNAL: return "journal";
    case ITEM_KIND_NOTE: return "note";
    case ITEM_KIND_TASK: return "task";
    case ITEM_KIND_OTHER: return "other";
    case ITEM_KIND_DISTLIST: return "distlist";
    default: return "none";
    }
}

QString Hex(uint64_t value)
{
    return QString("0x%1").arg(value, 0, 16);
}

// A missing text becomes null and an empty one "", so the JSON keeps the two apart.
QJsonValue JsonText(const Text& text)
{
    return text ? QJsonValue(QString::fromStdU16String(*text)) : QJsonValue();
}

// The form for people: a missing text shows as "-", while an empty one stays empty.
QString PlainText(const Text& text)
{
    return text ? QString::fromStdU16String(*text) : QString("-");
}

} // namespace pstscan
