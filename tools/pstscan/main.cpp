// pstscan: a headless harness over the mailbox reader, for developers and benchmarks.
//
//   pstscan detect FILE [--json]   the flavour as the detection decides it, and the header's version
//   pstscan index FILE [--json]    the Advance Scan index of the file's own B-trees, then every block
//                                  read through the block layer
//   pstscan sweep FILE [--save DAT] [--load DAT] [--json]
//                                  the normal scan's whole-file sweep (or the replay of a saved scan
//                                  file with --load); --save keeps the scan file the sweep wrote
//   pstscan item FILE NID [--json] one node read into a FoundItem through the Advance Scan index:
//                                  kind, class, subject, bodies, recipients, attachments and the
//                                  embedded items handed on while it was read
//   pstscan items FILE [--json]    every message node of the Advance Scan index: kind, class, subject
//   pstscan load FILE [--advance] [--json]
//                                  a load into the main frame after the sweep (or, with --advance,
//                                  after the B-tree index): the rebuilt folder tree with the items
//                                  filed in each folder, then every posted item
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QJsonArray>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "DetectFile.h"
#include "FoundItem.h"
#include "IndexReader.h"
#include "LowFile.h"
#include "MainFrm.h"
#include "PostSupport.h"
#include "RawScanner.h"
#include "ScanEngine.h"
#include "ScanInfoFile.h"
#include "StringTable.h"

namespace {

struct Options {
    std::string command;
    CString path;
    bool json = false;
    bool verbose = false; // list the blocks that fail on standard error
    CString savePath;     // sweep: where to keep the scan file
    CString loadPath;     // sweep: the scan file to replay instead of sweeping
    uint64_t nid = 0;     // item: the node to read
    bool advance = false; // load: after the B-tree index instead of the sweep
};

int Usage()
{
    std::fprintf(stderr, "usage: pstscan detect FILE [--json]\n"
                         "       pstscan index FILE [--json] [--verbose]\n"
                         "       pstscan sweep FILE [--save DAT] [--load DAT] [--json]\n"
                         "       pstscan item FILE NID [--json]\n"
                         "       pstscan items FILE [--json]\n"
                         "       pstscan load FILE [--advance] [--json]\n");
    return 2;
}

void Print(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines)
{
    if (json) {
        std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        return;
    }
    for (const auto& [label, value] : lines)
        std::printf("%-22s %s\n", label, value.toUtf8().constData());
}

// The header's own version fields: dwMagicClient ("SM", "SO"), wVer and wVerClient.
struct HeaderInfo {
    bool magic = false;
    std::string client;
    int version = -1;
};

HeaderInfo ReadHeaderInfo(int fd)
{
    HeaderInfo info;
    uint8_t head[14] = {};
    if (lowio::Seek(fd, 0, SEEK_SET) != 0 || lowio::Read(fd, head, sizeof head) != sizeof head)
        return info;
    info.magic = le::U32(head) == kPstMagic;
    info.client.assign(reinterpret_cast<const char*>(head + 8), 2);
    info.version = le::U16(head + 10);
    return info;
}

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

// Runs the detection as a fresh scan does; false (after a message) when the file cannot be opened.
bool RunDetection(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format)
{
    if (!CheckReadable(path))
        return false;
    frame.m_bFreshScan = 1;
    detect.m_strPath = path;
    format = detect.DetectPstFormat();
    return true;
}

int Detect(CMainFrame& frame, const Options& o)
{
    CDetectFileThread detect;
    int32_t format = 0;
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

struct BlockCounts {
    qint64 read = 0, joined = 0, inflated = 0, failed = 0;
};

// Reads every block of the list through the engine's block layer, the way the readers ask for it.
template <class Engine>
BlockCounts ReadAllBlocks(Engine& engine, const PstIndex& index, bool verbose)
{
    BlockCounts counts;
    std::vector<uint8_t> buffer;
    const ByteSource* source = engine.Source();
    for (const BlockListEntry& b : index.blocks) {
        uint8_t head[2] = {};
        source->ReadAt(b.ib, head);
        const bool internal = (b.bid & 2) != 0;
        const uint32_t n = engine.ReadBlock(&index, static_cast<typename Engine::Id>(b.ib), b.cb, buffer,
                                            internal ? ndb::kDecodeOff : ndb::kDecodeData, internal ? 1 : 0,
                                            static_cast<typename Engine::Id>(b.bid));
        if (n == 0 && b.cb != 0) {
            ++counts.failed;
            if (verbose)
                std::fprintf(stderr, "block 0x%llx at 0x%llx (%u bytes) not read\n",
                             static_cast<unsigned long long>(b.bid), static_cast<unsigned long long>(b.ib), b.cb);
            continue;
        }
        ++counts.read;
        if (internal && head[0] == 0x01 && (head[1] == 1 || head[1] == 2))
            ++counts.joined;
        else if (Engine::FileFormat::kCompressedBlocks && head[0] == 0x78 && head[1] == 0x9C && n != b.cb)
            ++counts.inflated;
    }
    return counts;
}

template <class Reader, class Engine>
int IndexWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    Reader reader;
    reader.Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
    if (frame.m_bStopScan) {
        std::fprintf(stderr, "pstscan: the index could not be read\n");
        return 1;
    }

    qint64 rootLevel = 0, messages = 0, folders = 0;
    for (auto* n = index.nodes.First(); n; n = n->pNextSibling)
        ++rootLevel;
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        const uint64_t type = n->nid & 0x1F;
        messages += type == 0x04;
        folders += type == 0x02;
    });
    qint64 linked = 0;
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry*) { ++linked; });

    Engine engine;
    if (!engine.OpenMailbox(o.path)) {
        std::fprintf(stderr, "pstscan: cannot open %s\n", o.path.ToUtf8().c_str());
        return 1;
    }
    const BlockCounts counts = ReadAllBlocks(engine, index, o.verbose);

    QJsonObject out{{"blocks", static_cast<qint64>(index.blocks.size())},
                    {"nodes", linked},
                    {"root_nodes", rootLevel},
                    {"message_nodes", messages},
                    {"folder_nodes", folders},
                    {"bbt_leaf_depth", static_cast<int>(index.bbtLeafDepth)},
                    {"nbt_leaf_depth", static_cast<int>(index.nbtLeafDepth)},
                    {"crypt", static_cast<int>(index.bCryptMethod)},
                    {"blocks_read", counts.read},
                    {"blocks_joined", counts.joined},
                    {"blocks_inflated", counts.inflated},
                    {"blocks_failed", counts.failed}};
    Print(out, o.json,
          {{"blocks", QString::number(index.blocks.size())},
           {"nodes", QString::number(linked)},
           {"root-level nodes", QString::number(rootLevel)},
           {"message nodes", QString::number(messages)},
           {"folder nodes", QString::number(folders)},
           {"leaf depths (BBT/NBT)", QString("%1/%2").arg(index.bbtLeafDepth).arg(index.nbtLeafDepth)},
           {"crypt method", QString::number(index.bCryptMethod)},
           {"blocks read", QString::number(counts.read)},
           {"  joined", QString::number(counts.joined)},
           {"  inflated", QString::number(counts.inflated)},
           {"blocks failed", QString::number(counts.failed)}});
    return 0;
}

int Index(CMainFrame& frame, const Options& o)
{
    CDetectFileThread detect;
    int32_t format = 0;
    if (!RunDetection(frame, o.path, detect, format))
        return 1;
    if (format == PST_FORMAT_NONE) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8().c_str());
        return 1;
    }
    frame.m_nPstFormat = format;
    frame.m_bStopScan = 0;
    if (format == PST_FORMAT_ANSI)
        return IndexWith<CAnsiPstIndexReader, AdvanceScanEngineAnsi>(frame, o, frame.m_advScanAnsi);
    return IndexWith<CUnicodePstIndexReader, AdvanceScanEngineUnicode>(frame, o, frame.m_advScanUnicode);
}


// Prepares the session for replaying `o.loadPath`: the saved descriptor becomes the one the
// detection is compared with. False (after a message) when the file is not a scan file.
bool PrepareReplay(CMainFrame& frame, const Options& o)
{
    const auto header = scaninfo::ReadHeader(o.loadPath);
    if (!header) {
        std::fprintf(stderr, "pstscan: %s: %s\n", o.loadPath.ToUtf8().c_str(),
                     CString::Load(IDS_INVALID_SCAN_FILE).ToUtf8().c_str());
        return false;
    }
    frame.m_nSourceFileSize = header->descriptor.nFileSize;
    frame.m_nSourceFormatSaved = header->descriptor.nFormat;
    frame.m_bSource4kSaved = header->descriptor.b4kPages;
    frame.m_strSavedScanPath = o.loadPath;
    return true;
}

template <class Scanner>
int SweepWith(CMainFrame& frame, const Options& o, PstNodeIndex& index)
{
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    Scanner scanner;
    QElapsedTimer timer;
    timer.start();
    scanner.Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const RawScanSummary& summary = scanner.Summary();
    if (summary.bStopped) {
        std::fprintf(stderr, "pstscan: the sweep was stopped\n");
        return 1;
    }
    if (!o.savePath.IsEmpty()) {
        QFile::remove(o.savePath.q());
        if (!summary.bScanInfoWritten || !QFile::copy(frame.m_strScanFilePath.q(), o.savePath.q())) {
            std::fprintf(stderr, "pstscan: the scan file could not be saved to %s\n", o.savePath.ToUtf8().c_str());
            return 1;
        }
    }

    qint64 rootLevel = 0;
    for (auto* n = index.nodes.First(); n; n = n->pNextSibling)
        ++rootLevel;
    QJsonObject out{{"node_records", static_cast<qint64>(summary.nNodeRecords)},
                    {"block_records", static_cast<qint64>(summary.nBlockRecords)},
                    {"free_blocks", static_cast<qint64>(summary.nFreeBlocks)},
                    {"root_nodes", rootLevel},
                    {"crypt", static_cast<int>(index.crypt)},
                    {"amap_not_valid", summary.bAMapNotValid},
                    {"seconds", seconds}};
    Print(out, o.json,
          {{"node records", QString::number(summary.nNodeRecords)},
           {"block records", QString::number(summary.nBlockRecords)},
           {"blocks in free space", QString::number(summary.nFreeBlocks)},
           {"root-level nodes", QString::number(rootLevel)},
           {"crypt method", QString::number(index.crypt)},
           {"allocation map", summary.bAMapNotValid ? QString("marked not valid") : QString("valid")},
           {"time", QString("%1 s").arg(seconds, 0, 'f', 3)}});
    return 0;
}

int Sweep(CMainFrame& frame, const Options& o)
{
    const bool replay = !o.loadPath.IsEmpty();
    if (replay && !o.savePath.IsEmpty()) {
        std::fprintf(stderr, "pstscan: --save keeps a fresh sweep's scan file; it cannot be used with --load\n");
        return 2;
    }

    CDetectFileThread detect;
    int32_t format = 0;
    if (!RunDetection(frame, o.path, detect, format))
        return 1;
    if (format == PST_FORMAT_NONE) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8().c_str());
        return 1;
    }
    // A fresh sweep writes its scan file into a working folder of its own.
    QTemporaryDir workFolder;
    if (replay) {
        // The detection ran as a fresh scan's does; the saved descriptor is what it must match.
        if (!PrepareReplay(frame, o))
            return 1;
        frame.m_bFreshScan = 0;
        if (!detect.CheckSourceUnchanged(format)) {
            std::fprintf(stderr, "pstscan: %s was not saved from this mailbox (size, format or page size differ)\n",
                         o.loadPath.ToUtf8().c_str());
            return 1;
        }
    } else {
        if (!workFolder.isValid()) {
            std::fprintf(stderr, "pstscan: no working folder\n");
            return 1;
        }
        frame.m_szWorkFolder = CString(workFolder.path()).ToUtf16();
    }
    frame.m_strSourcePath = o.path;
    frame.m_strSourceName = CString(QFileInfo(o.path.q()).completeBaseName());
    frame.m_nPstFormat = format;
    frame.m_bStopScan = 0;
    if (format == PST_FORMAT_ANSI)
        return SweepWith<CAnsiPstRawScanner>(frame, o, frame.m_scanAnsi);
    return SweepWith<CUnicodePstRawScanner>(frame, o, frame.m_scanUnicode);
}

// --- Items: nodes read into FoundItems through the Advance Scan engine.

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

QJsonValue JsonText(const Text& text)
{
    return text ? QJsonValue(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()))) : QJsonValue();
}

QString PlainText(const Text& text)
{
    return text ? QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())) : QString("-");
}

Text SubjectOf(const FoundItem& item)
{
    return item.messageCore && item.messageCore->subject ? item.messageCore->subject->text : Text{};
}

QString Hex(uint64_t value)
{
    return QString("0x%1").arg(value, 0, 16);
}

QJsonArray RecipientsJson(const FoundItem& item)
{
    QJsonArray out;
    for (const RecipientEntry& r : item.recipients)
        out.append(QJsonObject{{"type", static_cast<qint64>(r.recipientType)},
                               {"name", JsonText(r.displayName)},
                               {"address_type", JsonText(r.addressType)},
                               {"email", JsonText(r.emailAddress)},
                               {"smtp", JsonText(r.smtpAddress)}});
    return out;
}

QJsonArray AttachmentsJson(const FoundItem& item)
{
    QJsonArray out;
    for (const AttachmentEntry& a : item.attachments)
        out.append(QJsonObject{{"name", JsonText(a.longFileName ? a.longFileName : a.fileName)},
                               {"mime", JsonText(a.mimeTag)},
                               {"size", static_cast<qint64>(a.dataSize)},
                               {"data", a.data ? QJsonValue(static_cast<qint64>(a.data->size())) : QJsonValue()}});
    return out;
}

// What `items` gives for every node, and `item` for its one node and each embedded item.
QJsonObject ItemJson(const FoundItem& item)
{
    return QJsonObject{{"kind", item.kind},
                       {"kind_name", KindName(item.kind)},
                       {"class", JsonText(item.messageClass)},
                       {"subject", JsonText(SubjectOf(item))},
                       {"attachments", AttachmentsJson(item)},
                       {"recipients", RecipientsJson(item)}};
}

QJsonValue BytesJson(const Bytes& bytes)
{
    return bytes ? QJsonValue(static_cast<qint64>(bytes->size())) : QJsonValue();
}

// The index of the file, its engine opened on the file and the named-property map loaded.
template <class Reader, class Engine>
bool OpenItems(CMainFrame& frame, const Options& o, PstIndex& index, Engine& engine)
{
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    Reader reader;
    reader.Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
    if (frame.m_bStopScan) {
        std::fprintf(stderr, "pstscan: the index could not be read\n");
        return false;
    }
    if (!engine.OpenMailbox(o.path)) {
        std::fprintf(stderr, "pstscan: cannot open %s\n", o.path.ToUtf8().c_str());
        return false;
    }
    engine.m_pIndex = &index;
    if (!engine.ReadNamedPropertyMap(&index) || index.namedProps.empty())
        engine.ReloadNamedPropertyMap(&index);
    return true;
}

// Reads one node as a load does: the node being read set, the recipient flags cleared.
template <class Engine>
FoundItem* ReadNode(Engine& engine, PstIndex& index, AdvanceNodeEntry* node)
{
    engine.m_pNodeBeingRead = node;
    engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
    engine.m_bHasOriginatorRecipient = 0;
    engine.m_bEmbeddedMessageRead = 0;
    return engine.ReadMessageNode(&index, node);
}

template <class Reader, class Engine>
int ItemWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    Engine engine;
    if (!OpenItems<Reader>(frame, o, index, engine))
        return 1;
    AdvanceNodeEntry* node = index.nodes.FindFirst(o.nid);
    if (!node) {
        std::fprintf(stderr, "pstscan: no node 0x%llx in the index\n", static_cast<unsigned long long>(o.nid));
        return 1;
    }
    QJsonArray embedded;
    std::vector<std::pair<const char*, QString>> embeddedLines;
    engine.m_onEmbeddedItem = [&](const FoundItem& e, int depth) {
        QJsonObject object = ItemJson(e);
        object.insert("depth", depth);
        embedded.append(object);
        embeddedLines.emplace_back("embedded item", QString("depth %1, %2, %3, \"%4\", %5 attachment(s)")
                                                        .arg(depth)
                                                        .arg(KindName(e.kind), PlainText(e.messageClass),
                                                             PlainText(SubjectOf(e)))
                                                        .arg(e.attachments.size()));
    };
    FoundItem* item = ReadNode(engine, index, node);
    if (!item) {
        std::fprintf(stderr, "pstscan: node 0x%llx gives no item\n", static_cast<unsigned long long>(o.nid));
        return 1;
    }

    QJsonObject out = ItemJson(*item);
    out.insert("nid", static_cast<qint64>(node->nid));
    out.insert("parent", static_cast<qint64>(node->nidParent));
    out.insert("display_name", JsonText(item->displayName));
    const MessageCore* core = item->messageCore.get();
    const Text noText;
    const Text& body = core ? core->body : noText;
    out.insert("body", body ? QJsonValue(static_cast<qint64>(body->size())) : QJsonValue());
    out.insert("body_length", core ? core->bodyLength : 0);
    out.insert("html_body", core ? BytesJson(core->htmlBody) : QJsonValue());
    out.insert("rtf_compressed", core ? BytesJson(core->compressedRtf) : QJsonValue());
    out.insert("embedded", embedded);
    out.insert("has_to", engine.m_bHasToRecipient);
    out.insert("has_cc", engine.m_bHasCcRecipient);
    out.insert("has_bcc", engine.m_bHasBccRecipient);
    const FolderPart* folder = item->folderPart.get();
    out.insert("content_count", folder ? QJsonValue(folder->contentCount) : QJsonValue());

    std::vector<std::pair<const char*, QString>> lines{
        {"nid", Hex(node->nid)},
        {"parent", Hex(node->nidParent)},
        {"kind", QString("%1 (%2)").arg(item->kind).arg(KindName(item->kind))},
        {"class", PlainText(item->messageClass)},
        {"subject", PlainText(SubjectOf(*item))},
        {"display name", PlainText(item->displayName)},
        {"body", body ? QString("%1 bytes (%2 stored characters)").arg(body->size()).arg(core->bodyLength)
                      : QString("-")},
        {"html body", core && core->htmlBody ? QString("%1 bytes").arg(core->htmlBody->size()) : QString("-")},
        {"rtf (compressed)", core && core->compressedRtf ? QString("%1 bytes").arg(core->compressedRtf->size())
                                                          : QString("-")},
        {"recipient flags", QString("To %1, Cc %2, Bcc %3")
                                .arg(engine.m_bHasToRecipient)
                                .arg(engine.m_bHasCcRecipient)
                                .arg(engine.m_bHasBccRecipient)}};
    if (folder)
        lines.emplace_back("content count", QString::number(folder->contentCount));
    static const char* const kTypes[] = {"From", "To", "Cc", "Bcc"};
    for (const RecipientEntry& r : item->recipients)
        lines.emplace_back("recipient", QString("%1: %2 <%3> (%4)")
                                            .arg(r.recipientType < 4 ? QString(kTypes[r.recipientType])
                                                                     : Hex(r.recipientType))
                                            .arg(PlainText(r.displayName),
                                                 PlainText(r.smtpAddress ? r.smtpAddress : r.emailAddress),
                                                 PlainText(r.addressType)));
    for (const AttachmentEntry& a : item->attachments)
        lines.emplace_back("attachment", QString("%1, %2 bytes%3")
                                             .arg(PlainText(a.longFileName ? a.longFileName : a.fileName))
                                             .arg(a.dataSize)
                                             .arg(a.data ? QString() : QString(", data not read")));
    lines.insert(lines.end(), embeddedLines.begin(), embeddedLines.end());
    Print(out, o.json, lines);
    engine.m_helper.AdvanceFreeFoundItem(item);
    return 0;
}

template <class Reader, class Engine>
int ItemsWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    Engine engine;
    if (!OpenItems<Reader>(frame, o, index, engine))
        return 1;
    int embedded = 0;
    engine.m_onEmbeddedItem = [&](const FoundItem&, int) { ++embedded; };
    QJsonArray all;
    index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
        if ((node->nid & 0x1F) != 0x04)
            return;
        embedded = 0;
        FoundItem* item = ReadNode(engine, index, node);
        QJsonObject object = item ? ItemJson(*item) : QJsonObject{{"kind", 0}, {"kind_name", "unread"}};
        object.insert("nid", static_cast<qint64>(node->nid));
        object.insert("parent", static_cast<qint64>(node->nidParent));
        object.insert("embedded", embedded);
        if (o.json)
            all.append(object);
        else if (item)
            std::printf("%-10s %-11s %-30s %s\n", Hex(node->nid).toUtf8().constData(), KindName(item->kind),
                        PlainText(item->messageClass).toUtf8().constData(),
                        PlainText(SubjectOf(*item)).toUtf8().constData());
        else
            std::printf("%-10s (no item)\n", Hex(node->nid).toUtf8().constData());
        engine.m_helper.AdvanceFreeFoundItem(item);
    });
    if (o.json)
        std::printf("%s\n", QJsonDocument(all).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Runs `run` with the reader and engine of the file's flavour.
template <template <class, class> class Run>
int WithAdvanceIndex(CMainFrame& frame, const Options& o)
{
    CDetectFileThread detect;
    int32_t format = 0;
    if (!RunDetection(frame, o.path, detect, format))
        return 1;
    if (format == PST_FORMAT_NONE) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8().c_str());
        return 1;
    }
    frame.m_nPstFormat = format;
    frame.m_bStopScan = 0;
    if (format == PST_FORMAT_ANSI)
        return Run<CAnsiPstIndexReader, AdvanceScanEngineAnsi>::Go(frame, o, frame.m_advScanAnsi);
    return Run<CUnicodePstIndexReader, AdvanceScanEngineUnicode>::Go(frame, o, frame.m_advScanUnicode);
}

template <class Reader, class Engine>
struct RunItem {
    static int Go(CMainFrame& frame, const Options& o, PstIndex& index) { return ItemWith<Reader, Engine>(frame, o, index); }
};
template <class Reader, class Engine>
struct RunItems {
    static int Go(CMainFrame& frame, const Options& o, PstIndex& index) { return ItemsWith<Reader, Engine>(frame, o, index); }
};


// --- Load: the scan's index loaded into a main frame, which files the folders and items.

// The main frame of a load: its own handlers file everything; this one also notes each posted item
// with the folder the frame filed it in.
class LoadFrame : public CMainFrame {
public:
    struct Posted {
        int kind = 0;
        QString folder, subject, date;
        int attachments = 0;
        bool lostAndFound = false;
    };
    std::vector<Posted> posted;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_ITEM_RECOVERED)
            m_nLastAttachments = static_cast<int>(wParam);
        if (message == WM_POST_MAIL_ITEM && lParam) {
            const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
            m_next = {1, QString(), header->strSubject.q(), header->strDate.q(), header->nAttachments, wParam != 0};
        } else if (message == WM_POST_OTHER_ITEM) {
            const int kind = m_nCurrentItemKind;
            uint64_t date = 0;
            if (kind == ITEM_KIND_APPOINTMENT)
                date = m_ftStageAppointmentDate;
            else if (kind == ITEM_KIND_TASK || kind == ITEM_KIND_JOURNAL)
                date = m_stageTaskJournal.ftDate;
            const auto text = date ? recovery::CtimeText(date) : std::nullopt;
            m_next = {kind, QString(), m_strStageTitle.q(), text ? text->q() : QString(), m_nLastAttachments,
                      wParam != 0};
        }
        const LRESULT result = CMainFrame::WindowProc(message, wParam, lParam);
        if (message == WM_POST_MAIL_ITEM || message == WM_POST_OTHER_ITEM) {
            m_next.folder = m_pCurrentFolder ? m_pCurrentFolder->strName.q() : QString();
            posted.push_back(m_next);
        }
        return result;
    }

private:
    Posted m_next;
    int m_nLastAttachments = 0;
};

// Folder records in the order of adding, each with its depth under the folders above it.
std::vector<std::pair<const itemsintreeview*, int>> FolderTree(const CMainFrame& frame)
{
    std::unordered_map<uint64_t, const itemsintreeview*> byId;
    std::vector<const itemsintreeview*> all;
    for (const itemsintreeview* f = frame.m_pFolderList; f && all.size() < 1000000; f = f->pNext) {
        all.push_back(f);
        byId.try_emplace(f->nFolderId, f);
    }
    std::vector<std::pair<const itemsintreeview*, int>> out;
    for (const itemsintreeview* f : all) {
        int depth = 0;
        for (const itemsintreeview* up = f; depth < 64;) {
            const auto it = byId.find(up->nParentId);
            if (it == byId.end() || it->second == up)
                break;
            up = it->second;
            ++depth;
        }
        out.emplace_back(f, depth);
    }
    return out;
}

template <class Engine, class Index>
void LoadInto(LoadFrame& frame, Index& index)
{
    Engine engine;
    engine.ScanFile(&frame, &index);
}

int Load(const Options& o)
{
    LoadFrame frame;
    CWnd* const previous = AfxGetMainWnd();
    AfxSetMainWnd(&frame);
    struct Restore {
        CWnd* wnd;
        ~Restore() { AfxSetMainWnd(wnd); }
    } restore{previous};
    frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "pstscan: %s\n", text.ToUtf8().c_str());
        return 1;
    };
    CDetectFileThread detect;
    int32_t format = 0;
    if (!RunDetection(frame, o.path, detect, format))
        return 1;
    if (format == PST_FORMAT_NONE) {
        std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8().c_str());
        return 1;
    }
    QTemporaryDir workFolder;
    if (!workFolder.isValid()) {
        std::fprintf(stderr, "pstscan: no working folder\n");
        return 1;
    }
    frame.m_szWorkFolder = CString(workFolder.path()).ToUtf16();
    frame.m_szTempFolder = frame.m_szWorkFolder;
    frame.m_strSourcePath = o.path;
    frame.m_strSourceName = CString(QFileInfo(o.path.q()).completeBaseName());
    frame.m_nPstFormat = format;
    frame.m_bAdvanceScan = o.advance ? 1 : 0;
    frame.m_bStopScan = 0;
    const bool ansi = format == PST_FORMAT_ANSI;
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    if (o.advance) {
        PstIndex& index = ansi ? frame.m_advScanAnsi : frame.m_advScanUnicode;
        if (ansi)
            CAnsiPstIndexReader().Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
        else
            CUnicodePstIndexReader().Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
        if (frame.m_bStopScan) {
            std::fprintf(stderr, "pstscan: the index could not be read\n");
            return 1;
        }
        if (ansi)
            LoadInto<AdvanceScanEngineAnsi>(frame, index);
        else
            LoadInto<AdvanceScanEngineUnicode>(frame, index);
    } else {
        PstNodeIndex& index = ansi ? frame.m_scanAnsi : frame.m_scanUnicode;
        bool stopped = false;
        if (ansi) {
            CAnsiPstRawScanner scanner;
            scanner.Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
            stopped = scanner.Summary().bStopped;
        } else {
            CUnicodePstRawScanner scanner;
            scanner.Run(&taskBar, o.path, &index, &taskText, &overallBar, &overallLabel);
            stopped = scanner.Summary().bStopped;
        }
        if (stopped) {
            std::fprintf(stderr, "pstscan: the sweep was stopped\n");
            return 1;
        }
        if (ansi)
            LoadInto<ScanEngineAnsi>(frame, index);
        else
            LoadInto<ScanEngineUnicode>(frame, index);
    }

    const auto folders = FolderTree(frame);
    if (o.json) {
        QJsonArray folderArray, postedArray;
        for (const auto& [f, depth] : folders)
            folderArray.append(QJsonObject{{"name", f->strName.q()},
                                           {"id", static_cast<qint64>(f->nFolderId)},
                                           {"parent", static_cast<qint64>(f->nParentId)},
                                           {"kind", f->nFolderKind},
                                           {"count", f->nItemCount}});
        for (const LoadFrame::Posted& p : frame.posted)
            postedArray.append(QJsonObject{{"kind", KindName(p.kind)},
                                           {"folder", p.folder},
                                           {"subject", p.subject},
                                           {"date", p.date},
                                           {"attachments", p.attachments},
                                           {"lost_and_found", p.lostAndFound}});
        std::printf("%s\n", QJsonDocument(QJsonObject{{"folders", folderArray}, {"posted", postedArray}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        return 0;
    }
    std::printf("folders (%zu):\n", folders.size());
    for (const auto& [f, depth] : folders)
        std::printf("  %s%s (%d)  [%s, kind %d]\n", std::string(static_cast<size_t>(depth) * 2, ' ').c_str(),
                    f->strName.ToUtf8().c_str(), f->nItemCount, Hex(f->nFolderId).toUtf8().constData(),
                    f->nFolderKind);
    std::printf("posted (%zu):\n", frame.posted.size());
    for (const LoadFrame::Posted& p : frame.posted)
        std::printf("  %-11s %-24s %-40s %-24s %d attachment(s)%s\n", KindName(p.kind), p.folder.toUtf8().constData(),
                    p.subject.toUtf8().constData(), p.date.toUtf8().constData(), p.attachments,
                    p.lostAndFound ? "  (Lost&Found)" : "");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            o.json = true;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--advance")
            o.advance = true;
        else if ((arg == "--save" || arg == "--load") && i + 1 < argc)
            (arg == "--save" ? o.savePath : o.loadPath) = CString(QString::fromLocal8Bit(argv[++i]));
        else
            positional.push_back(arg);
    }
    const size_t wanted = !positional.empty() && positional[0] == "item" ? 3 : 2;
    if (positional.size() != wanted)
        return Usage();
    o.command = positional[0];
    o.path = CString(QString::fromLocal8Bit(positional[1].c_str()));
    if (wanted == 3) {
        char* end = nullptr;
        o.nid = std::strtoull(positional[2].c_str(), &end, 0);
        if (!end || *end)
            return Usage();
    }

    CMainFrame frame;
    AfxSetMainWnd(&frame);
    // Messages of the reader go to standard error; a harness has no one to answer them.
    frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "pstscan: %s\n", text.ToUtf8().c_str());
        return 1;
    };
    int rc;
    if (o.command == "detect")
        rc = Detect(frame, o);
    else if (o.command == "index")
        rc = Index(frame, o);
    else if (o.command == "sweep")
        rc = Sweep(frame, o);
    else if (o.command == "item")
        rc = WithAdvanceIndex<RunItem>(frame, o);
    else if (o.command == "items")
        rc = WithAdvanceIndex<RunItems>(frame, o);
    else if (o.command == "load")
        rc = Load(o);
    else
        rc = Usage();
    AfxSetMainWnd(nullptr);
    return rc;
}
