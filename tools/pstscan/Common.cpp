#include "Common.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "LowFile.h"
#include "StringTable.h"

namespace pstscan {

void Print(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines)
{
    if (json) {
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        return;
    }
    for (const auto& [label, value] : lines)
        std::printf("%-22s %s\n", label, value.toUtf8().constData());
}

int32_t ReportMessage(const CString& text, int32_t, int32_t, int32_t)
{
    std::fprintf(stderr, "pstscan: %s\n", text.ToUtf8().c_str());
    return 1;
}

namespace {

// Opens the file only to say clearly why it cannot be read.
bool CheckReadable(const CString& path)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(path));
    if (!fd.valid()) {
        std::fprintf(stderr, "pstscan: cannot open %s\n", path.ToUtf8().c_str());
        return false;
    }
    return true;
}

} // namespace

bool RunDetection(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format)
{
    if (!CheckReadable(path))
        return false;
    frame.m_bFreshScan = 1;
    detect.m_pSession = &frame;
    detect.m_strPath = path;
    format = detect.DetectPstFormat();
    return true;
}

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

bool UseWorkFolder(CMainFrame& frame, const QTemporaryDir& folder, bool alsoTemp)
{
    if (!folder.isValid()) {
        std::fprintf(stderr, "pstscan: no working folder\n");
        return false;
    }
    frame.m_szWorkFolder = CString(folder.path()).ToUtf16();
    if (alsoTemp)
        frame.m_szTempFolder = frame.m_szWorkFolder;
    return true;
}

void SetSource(CMainFrame& frame, const CString& path)
{
    frame.m_strSourcePath = path;
    frame.m_strSourceName = CString(QFileInfo(path.q()).completeBaseName());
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

QJsonValue JsonText(const Text& text)
{
    return text ? QJsonValue(QString::fromStdU16String(*text)) : QJsonValue();
}

QString PlainText(const Text& text)
{
    return text ? QString::fromStdU16String(*text) : QString("-");
}

} // namespace pstscan
