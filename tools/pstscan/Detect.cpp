// detect: the flavour as the detection decides it, and the header's version.
#include "Common.h"

#include "LowFile.h"

namespace pstscan {

namespace {

// The header's own version fields: dwMagicClient ("SM", "SO"), wVer and wVerClient.
struct HeaderInfo {
    bool magic = false;
    std::string client;
    // Stays at -1 when the header could not be read; the field in the file is an unsigned 16-bit
    // number, so no stored version can look like this.
    int version = -1;
};

// All or nothing: when the seek fails or fewer than 14 bytes come back, the defaults are returned,
// with no magic, an empty client and version -1. A file that is too short is thus reported, not
// refused.
HeaderInfo ReadHeaderInfo(int fd)
{
    HeaderInfo info;
    uint8_t head[14] = {};
    if (lowio::Seek(fd, 0, SEEK_SET) != 0 || lowio::Read(fd, head, sizeof head) != sizeof head)
        return info;
    info.magic = le::U32(head) == kPstMagic;
    info.client.assign(reinterpret_cast<const char*>(head + 8), 2);
    // Little-endian, whatever the host: the bytes 17 00 (hex) at offset 10 give 23.
    info.version = le::U16(head + 10);
    return info;
}

} // namespace

int Detect(CMainFrame& frame, const Options& o)
{
    CDetectFileThread detect;
    int32_t format = 0;
    // Only a file that cannot be opened ends the command with 1. One that is no mailbox is a
    // result like the others: it is printed and the exit code is 0.
    if (!RunDetection(frame, o.path, detect, format))
        return 1;
    lowio::FileDescriptor fd(lowio::OpenReadOnly(o.path));
    const HeaderInfo header = ReadHeaderInfo(fd.get());

    QJsonObject out{{"format", format},
                    {"pages4k", static_cast<int>(frame.m_bUnicode4kPages)},
                    {"size", static_cast<qint64>(detect.m_nFileSize)},
                    {"trailers_ansi", detect.m_nAnsiHits},
                    {"trailers_unicode", detect.m_nUnicodeHits},
                    {"trailers_4k", detect.m_n4kHits},
                    {"header_magic", header.magic},
                    {"header_client", QString::fromStdString(header.client)},
                    {"header_version", header.version}};
    // Indexed by the detected format, so the order must follow the format numbers 0, 1 and 2.
    static const char* const kNames[] = {"not a mailbox", "ANSI", "Unicode"};
    Print(out, o.json,
          {{"format", QString("%1 (%2)").arg(format).arg(kNames[format])},
           {"4 KB pages", QString::number(frame.m_bUnicode4kPages)},
           {"trailers (A/U/4K)",
            QString("%1/%2/%3").arg(detect.m_nAnsiHits).arg(detect.m_nUnicodeHits).arg(detect.m_n4kHits)},
           {"header", header.magic ? QString("!BDN %1 wVer %2").arg(QString::fromStdString(header.client)).arg(header.version)
                                   : QString("no !BDN magic")}});
    return 0;
}

} // namespace pstscan
