// rtf and body: an RTF stream read as the reading pane reads it, and the body an item shows.
#include "Common.h"

#include <QFile>

#include "CodePage.h"
#include "CompressedRtf.h"
#include "RtfDocument.h"

namespace pstscan {

namespace {

const char* OriginName(rtf::Origin origin)
{
    switch (origin) {
    case rtf::Origin::Html: return "html";
    case rtf::Origin::Text: return "text";
    default: return "rtf";
    }
}

} // namespace

QString BytesAsText(std::string_view bytes)
{
    if (codepage::IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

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
    out.document = rtf::ReadRtf(std::span(reinterpret_cast<const uint8_t*>(out.rtf.data()), out.rtf.size()));
    return out;
}

void AddRtfBody(const RtfBody& body, QJsonObject& object, std::vector<std::pair<const char*, QString>>& lines,
                QString& shown)
{
    const rtf::Document& doc = body.document;
    object.insert("origin", OriginName(doc.origin));
    object.insert("compression", QString::fromStdString(body.compression));
    object.insert("complete", body.complete);
    object.insert("rtf_bytes", static_cast<qint64>(body.rtf.size()));
    object.insert("damaged", doc.damaged);
    object.insert("text", QString::fromStdU16String(doc.text));
    if (doc.origin == rtf::Origin::Html)
        object.insert("html", BytesAsText(doc.html));
    if (doc.origin == rtf::Origin::Text)
        object.insert("original_text", QString::fromStdU16String(doc.encapsulatedText));
    lines.emplace_back("origin", OriginName(doc.origin));
    lines.emplace_back("compression", QString("%1%2").arg(QString::fromStdString(body.compression),
                                                         body.complete ? QString() : QString(", cut short")));
    lines.emplace_back("rtf", QString("%1 bytes%2").arg(body.rtf.size()).arg(doc.damaged ? ", damaged" : ""));
    if (doc.origin == rtf::Origin::Html)
        shown = BytesAsText(doc.html);
    else if (doc.origin == rtf::Origin::Text)
        shown = QString::fromStdU16String(doc.encapsulatedText);
    else
        shown = QString::fromStdU16String(doc.text);
}

void PrintBody(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines,
               const QString& shown)
{
    Print(object, json, lines);
    if (!json)
        std::printf("\n%s\n", shown.toUtf8().constData());
}

int RtfFile(const Options& o)
{
    QFile file(o.path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pstscan: cannot open %s\n", o.path.ToUtf8().c_str());
        return 1;
    }
    const QByteArray bytes = file.readAll();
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
