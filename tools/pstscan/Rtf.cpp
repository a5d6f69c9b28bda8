// rtf and body: an RTF stream read as the reading pane reads it, and the body an item shows.
#include "Common.h"

#include <cstdio>

#include "CodePage.h"
#include "CompressedRtf.h"
#include "LowFile.h"
#include "RtfDocument.h"

namespace pstscan {

namespace {

// Every origin other than Html and Text takes the default branch, so an enumerator added later is
// reported as "rtf" until it gets a case here.
const char* OriginName(rtf::Origin origin)
{
    switch (origin) {
    case rtf::Origin::Html: return "html";
    case rtf::Origin::Text: return "text";
    default: return "rtf";
    }
}

} // namespace

// The whole run is decoded one way. Bytes that are not valid UTF-8 are taken as Latin-1, where
// each byte maps to one character and none is rejected: 63 61 66 E9 fails the check and gives
// "café", while C3 A9 passes it and gives a single "é".
QString BytesAsText(std::string_view bytes)
{
    if (codepage::IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Only a readable header of one of the two known types leads to decompression; anything else is
// taken as bare RTF and copied unchanged, which is how a plain .rtf file gets through. Text from a
// decompression that did not complete is still kept and parsed, with complete telling the caller
// so.
RtfBody ReadRtfStream(std::span<const uint8_t> stream)
{
    RtfBody out;
    compressedrtf::Header header;
    if (compressedrtf::ReadHeader(stream, header) &&
        (header.compType == compressedrtf::kLzfu || header.compType == compressedrtf::kMela)) {
        compressedrtf::Result r = compressedrtf::Decompress(stream);
        out.compression = header.compType == compressedrtf::kLzfu ? "lzfu" : "mela";
        out.complete = r.status == compressedrtf::Status::Complete;
        out.crcMatches = r.crcMatches;
        out.rtf = std::move(r.text);
    } else {
        out.compression = "none";
        out.rtf.assign(stream.begin(), stream.end());
    }
    // The span points into out.rtf, so both branches must have filled it before this call.
    out.document = rtf::ReadRtf(std::span(reinterpret_cast<const uint8_t*>(out.rtf.data()), out.rtf.size()));
    return out;
}

// Adds to object and lines without clearing them, and overwrites shown.
void AddRtfBody(const RtfBody& body, QJsonObject& object, std::vector<std::pair<const char*, QString>>& lines,
                QString& shown)
{
    const rtf::Document& doc = body.document;
    object.insert("origin", OriginName(doc.origin));
    object.insert("compression", QString::fromStdString(body.compression));
    object.insert("complete", body.complete);
    object.insert("rtf_bytes", static_cast<qint64>(body.rtf.size()));
    object.insert("damaged", doc.damaged);
    // Inserted for every origin, so HTML mail carries both this text and the "html" entry below.
    object.insert("text", QString::fromStdU16String(doc.text));
    if (doc.origin == rtf::Origin::Html)
        object.insert("html", BytesAsText(doc.html));
    if (doc.origin == rtf::Origin::Text)
        object.insert("original_text", QString::fromStdU16String(doc.encapsulatedText));
    lines.emplace_back("origin", OriginName(doc.origin));
    lines.emplace_back("compression", QString("%1%2").arg(QString::fromStdString(body.compression),
                                                         body.complete ? QString() : QString(", cut short")));
    lines.emplace_back("rtf", QString("%1 bytes%2").arg(body.rtf.size()).arg(doc.damaged ? ", damaged" : ""));
    // The encapsulated original wins over the RTF's own text when there is one.
    if (doc.origin == rtf::Origin::Html)
        shown = BytesAsText(doc.html);
    else if (doc.origin == rtf::Origin::Text)
        shown = QString::fromStdU16String(doc.encapsulatedText);
    else
        shown = QString::fromStdU16String(doc.text);
}

// With json set the body is not printed after the object, which would leave output that no longer
// parses as JSON; the object already carries the text.
void PrintBody(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines,
               const QString& shown)
{
    Print(object, json, lines);
    if (!json)
        std::printf("\n%s\n", shown.toUtf8().constData());
}

// The largest RTF file read: far above any stream a mail holds, and what is read stays in memory.
constexpr int64_t kMaxRtfFileBytes = 64 << 20;

int RtfFile(const Options& o)
{
    // Only a regular file is opened (a FIFO or a device is refused before anything is read from it),
    // and only up to the bound.
    lowio::FileDescriptor file(lowio::OpenReadOnly(o.path));
    if (!file.valid()) {
        std::fprintf(stderr, "pstscan: %s: %s\n", o.path.ToUtf8().c_str(),
                     lowio::WhyNotReadable(o.path) == lowio::OpenRefusal::CannotOpen
                         ? "cannot open"
                         : "is not a regular file (a folder, device, FIFO or socket)");
        return 1;
    }
    // The size comes from seeking to the end, so the offset must go back to 0 or the read would
    // start at the end and return nothing. A file of exactly 67108864 bytes is still accepted.
    const int64_t size = lowio::Seek(file.get(), 0, SEEK_END);
    if (size < 0 || size > kMaxRtfFileBytes || lowio::Seek(file.get(), 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "pstscan: %s: larger than %lld bytes, not read\n", o.path.ToUtf8().c_str(),
                     static_cast<long long>(kMaxRtfFileBytes));
        return 1;
    }
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    const int64_t read = lowio::Read(file.get(), bytes.data(), static_cast<uint64_t>(size));
    if (read < 0) {
        std::fprintf(stderr, "pstscan: cannot read %s\n", o.path.ToUtf8().c_str());
        return 1;
    }
    // The read may return fewer bytes than the size measured; without the cut, the zero bytes that
    // filled the buffer would reach the parser as content.
    bytes.truncate(static_cast<qsizetype>(read));
    const RtfBody body =
        ReadRtfStream(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    QJsonObject object;
    std::vector<std::pair<const char*, QString>> lines;
    QString shown;
    AddRtfBody(body, object, lines, shown);
    PrintBody(object, o.json, lines, shown);
    return 0;
}

} // namespace pstscan
