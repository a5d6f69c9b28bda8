// item and items: nodes read into FoundItems through the Advance Scan index.
#include "Common.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace pstscan {

namespace {

// Reads items out of a PST file for the item, items and body commands and prints them as JSON or
// text lines. Body, Item and Items let WithFlavour choose the reader, engine and index types; the
// chosen template then fills the index, opens an engine on the file, loads the named-property map
// and only then reads nodes. Item can take its index from a fresh sweep instead, where one NID may
// have several copies. An item got from ReadNode is handed to FreeItem after its last use, and
// embedded items are reported through the engine's callback while their parent is being read.
Text SubjectOf(const FoundItem& item)
{
    return item.messageCore && item.messageCore->subject ? item.messageCore->subject->text : Text{};
}

// The type stays the stored number here; only the text lines of PrintItem turn it into From, To,
// Cc or Bcc.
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

// What `items` gives for every node, and `item` for its one node and each embedded item.
QJsonObject ItemJson(const FoundItem& item, uint64_t nid = 0, AttachmentFolder* folder = nullptr)
{
    return QJsonObject{{"kind", item.kind},
                       {"kind_name", KindName(item.kind)},
                       {"class", JsonText(item.messageClass)},
                       {"subject", JsonText(SubjectOf(item))},
                       {"attachments", AttachmentsJson(item, nid, folder)},
                       {"recipients", RecipientsJson(item)}};
}

// Gives the size, not the content. An absent property becomes JSON null, while one that is present
// but empty becomes 0.
QJsonValue BytesJson(const Bytes& bytes)
{
    return bytes ? QJsonValue(static_cast<qint64>(bytes->size())) : QJsonValue();
}

// The index of the file, its engine opened on the file and the named-property map loaded.
template <class Reader, class Engine>
bool OpenItems(CMainFrame& frame, const Options& o, PstIndex& index, Engine& engine)
{
    // The index comes first, and the engine is not opened when reading it fails.
    if (!ReadAdvanceIndex<Reader>(frame, o.path, index) || !OpenEngine(engine, o.path))
        return false;
    // The engine keeps a bare pointer, so the index must outlive its use; the callers hold it by
    // reference from outside.
    engine.m_pIndex = &index;
    // The reload is the fallback both for a failed read and for one that succeeds but leaves the
    // map empty. Its own result does not stop the command: items are then read with whatever the
    // map holds.
    if (!engine.ReadNamedPropertyMap(&index) || index.namedProps.empty())
        engine.ReloadNamedPropertyMap(&index);
    return true;
}

// The normal scan's index of the file (a fresh sweep), its engine opened on the file and the
// named-property map loaded as a load does.
template <class Scanner, class Engine>
bool OpenScanItems(CMainFrame& frame, const Options& o, PstNodeIndex& index, Engine& engine)
{
    // QTemporaryDir removes the folder and its files when this function returns, so it serves the
    // sweep and the map reading, not the later reading of the item.
    QTemporaryDir workFolder;
    if (!UseWorkFolder(frame, workFolder, FolderUse::ScanFile))
        return false;
    SetSource(frame, o.path);
    Scanner scanner(&frame);
    RunQuietly(scanner, o.path, index);
    if (scanner.Summary().bStopped) {
        std::fprintf(stderr, "pstscan: the sweep failed\n");
        return false;
    }
    if (!OpenEngine(engine, o.path))
        return false;
    engine.m_pIndex = &index;
    // Set before the first read, because the loop below goes on only while this flag is nonzero.
    engine.m_bNameMapCopiesLeft = 1;
    engine.ReadNamedPropertyMap(&index);
    // Each further call is another try at filling the map. The loop ends once the map has entries
    // or the flag is cleared, and the count bounds it in any case: with 10 nodes, tries runs from
    // 0 to 10, at most 11 more calls.
    for (size_t tries = 0; index.namedProps.empty() && engine.m_bNameMapCopiesLeft && tries <= index.nodes.size();
         ++tries)
        engine.ReadNamedPropertyMap(&index);
    return true;
}

// The first copy of the NID in pre-order, or with `bid` the first whose data block has that id.
const NodeEntry* FindCopy(const PstNodeIndex& index, uint64_t nid, uint64_t bid)
{
    const NodeEntry* found = nullptr;
    // The callback cannot end the walk, so testing `found` first is what keeps the earliest match
    // from being replaced by a later copy.
    index.nodes.ForEachPreOrder([&](const NodeEntry* n) {
        if (found || n->nid != nid)
            return;
        // The lowest bit is left out of the comparison on both sides, so 0x1235 finds a block
        // stored as 0x1234. With a bid of 0 the first copy matches even when it has no data block.
        if (bid == 0 || (n->pDataBlock && (n->pDataBlock->bid & ~uint64_t{1}) == (bid & ~uint64_t{1})))
            found = n;
    });
    return found;
}

// Expects an opened engine with its index set; the node may be null, which ends in a message and
// 1. The callback set here captures locals of this call, so the engine must not read another item
// after the return unless the callback is replaced.
template <class Engine>
int PrintItem(const Options& o, Engine& engine, const typename Engine::Index& index, const typename Engine::Node* node)
{
    if (!node) {
        std::fprintf(stderr, "pstscan: no node 0x%llx%s in the index\n", static_cast<unsigned long long>(o.nid),
                     o.bid ? QString(" with data block %1").arg(Hex(o.bid)).toUtf8().constData() : "");
        return 1;
    }
    AttachmentFolder attachmentFolder(o.attachmentsDir);
    QJsonArray embedded;
    std::vector<std::pair<const char*, QString>> embeddedLines;
    // Must be in place before ReadNode, which reports embedded items as it goes. What is needed of
    // each is copied out at once, and no attachment folder is passed for them.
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
    // Has to exist before the read starts, since crc_ok is worked out from what it noted of the
    // blocks read.
    ndb::BlockReadTrace trace;
    FoundItem* item = ReadNode(engine, index, node);
    if (!item) {
        std::fprintf(stderr, "pstscan: node 0x%llx gives no item\n", static_cast<unsigned long long>(o.nid));
        return 1;
    }

    QJsonObject out = ItemJson(*item, node->nid, &attachmentFolder);
    out.insert("nid", static_cast<qint64>(node->nid));
    // A node without the block gives null, so it can't be confused with a real id.
    out.insert("data_bid", node->pDataBlock ? static_cast<qint64>(node->pDataBlock->bid) : QJsonValue());
    out.insert("subnode_bid", node->pSubnodeBlock ? static_cast<qint64>(node->pSubnodeBlock->bid) : QJsonValue());
    out.insert("crc_ok", ReadFromCheckedBlocks(trace, item));
    out.insert("parent", static_cast<qint64>(node->nidParent));
    out.insert("display_name", JsonText(item->displayName));
    if (const MemberList* list = item->memberList.get()) { // a distribution list's one-off members
        QJsonArray members;
        // Both lists go into one array, UTF-16 entries first; a member stored in both appears
        // twice.
        for (const auto* entries : {&list->membersUtf16, &list->members8Bit})
            for (const MemberEntry& m : *entries)
                members.append(QJsonObject{{"name", JsonText(m.displayName)},
                                           {"address_type", JsonText(m.addressType)},
                                           {"address", JsonText(m.emailAddress)}});
        out.insert("members", members);
    }
    const MessageCore* core = item->messageCore.get();
    // Stands in for the body when there is no message core, so `body` can be a reference in both
    // cases. It must live as long as that reference.
    const Text noText;
    const Text& body = core ? core->body : noText;
    out.insert("body", JsonText(body));
    out.insert("body_length", core ? core->bodyLength : 0);
    out.insert("html_body", core ? BytesJson(core->htmlBody) : QJsonValue());
    out.insert("rtf_compressed", core ? BytesJson(core->compressedRtf) : QJsonValue());
    out.insert("embedded", embedded);
    // These three flags are kept in the engine, not in the item, so they are taken before the
    // engine reads anything else.
    out.insert("has_to", engine.m_bHasToRecipient);
    out.insert("has_cc", engine.m_bHasCcRecipient);
    out.insert("has_bcc", engine.m_bHasBccRecipient);
    const FolderPart* folder = item->folderPart.get();
    out.insert("content_count", folder ? QJsonValue(folder->contentCount) : QJsonValue());

    // A body that is set implies a core, which is why core->bodyLength needs no test of its own
    // there. The size counts UTF-16 units, so a character outside the basic plane counts as two.
    std::vector<std::pair<const char*, QString>> lines{
        {"nid", Hex(node->nid)},
        {"parent", Hex(node->nidParent)},
        {"kind", QString("%1 (%2)").arg(item->kind).arg(KindName(item->kind))},
        {"class", PlainText(item->messageClass)},
        {"subject", PlainText(SubjectOf(*item))},
        {"display name", PlainText(item->displayName)},
        {"body", body ? QString("%1 characters (%2 stored)").arg(body->size()).arg(core->bodyLength)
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
    // Indexed by the recipient type: 2 gives Cc. Types from 4 up have no entry and are shown in
    // hex instead.
    static const char* const kTypes[] = {"From", "To", "Cc", "Bcc"};
    for (const RecipientEntry& r : item->recipients)
        lines.emplace_back("recipient", QString("%1: %2 <%3> (%4)")
                                            .arg(r.recipientType < 4 ? QString(kTypes[r.recipientType])
                                                                     : Hex(r.recipientType))
                                            .arg(PlainText(r.displayName),
                                                 PlainText(r.smtpAddress ? r.smtpAddress : r.emailAddress),
                                                 PlainText(r.addressType)));
    // The long file name wins over the short one when it is present.
    for (const AttachmentEntry& a : item->attachments)
        lines.emplace_back("attachment", QString("%1, %2 bytes%3")
                                             .arg(PlainText(a.longFileName ? a.longFileName : a.fileName))
                                             .arg(a.dataSize)
                                             .arg(a.data ? QString() : QString(", data not read")));
    lines.insert(lines.end(), embeddedLines.begin(), embeddedLines.end());
    Print(out, o.json, lines);
    // Comes after Print because core, body and folder all point into the item.
    FreeItem(engine, item);
    // Starts from success; an attachment file that could not be written changes the exit code.
    return attachmentFolder.Outcome(0);
}

template <class Reader, class Engine>
int ItemWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    Engine engine;
    if (!OpenItems<Reader>(frame, o, index, engine))
        return 1;
    return PrintItem(o, engine, index, index.nodes.FindFirst(o.nid));
}

// Only the scanner type is passed on explicitly; the engine type is deduced from the argument.
template <class Scanner, class Engine>
int ScanItemWith(CMainFrame& frame, const Options& o, PstNodeIndex& index)
{
    Engine engine;
    if (!OpenScanItems<Scanner>(frame, o, index, engine))
        return 1;
    return PrintItem(o, engine, index, FindCopy(index, o.nid, o.bid));
}

template <class Reader, class Engine>
int ItemsWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    Engine engine;
    if (!OpenItems<Reader>(frame, o, index, engine))
        return 1;
    int embedded = 0;
    // Set once for the whole walk; the counter it raises is reset before each node, so every row
    // gets its own count.
    engine.m_onEmbeddedItem = [&](const FoundItem&, int) { ++embedded; };
    QJsonArray all;
    index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
        // The low five bits of a NID are its type, and 0x04 is a normal message: 0x200024 passes,
        // 0x8082 (type 2) is skipped.
        if ((node->nid & 0x1F) != 0x04)
            return;
        embedded = 0;
        FoundItem* item = ReadNode(engine, index, node);
        // A node that gives no item still gets an entry, with kind 0, so the list covers every
        // message node of the index.
        QJsonObject object = item ? ItemJson(*item) : QJsonObject{{"kind", 0}, {"kind_name", "unread"}};
        object.insert("nid", static_cast<qint64>(node->nid));
        object.insert("parent", static_cast<qint64>(node->nidParent));
        object.insert("embedded", embedded);
        // JSON is gathered and printed as one array after the walk, while text rows are printed as
        // each node is read.
        if (o.json)
            all.append(object);
        else if (item)
            std::printf("%-10s %-11s %-30s %s\n", Hex(node->nid).toUtf8().constData(), KindName(item->kind),
                        PlainText(item->messageClass).toUtf8().constData(),
                        PlainText(SubjectOf(*item)).toUtf8().constData());
        else
            std::printf("%-10s (no item)\n", Hex(node->nid).toUtf8().constData());
        // Also reached with a null item. Freeing inside the walk keeps only one item in memory at
        // a time.
        FreeItem(engine, item);
    });
    if (o.json)
        std::printf("%s\n", QJsonDocument(all).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// A plain body as RTF bytes: ASCII as it is, every other character as \uN (lossless whatever the
// code page).
std::string RtfBytesOfText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        // Braces and backslashes pass unescaped on purpose: the text already is RTF, and escaping
        // them would turn its control words into visible text.
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
    return out;
}

// The body the reading pane shows, by its order: HTML, RTF, a plain body holding RTF, plain text.
template <class Reader, class Engine>
int BodyWith(CMainFrame& frame, const Options& o, PstIndex& index)
{
    Engine engine;
    if (!OpenItems<Reader>(frame, o, index, engine))
        return 1;
    const auto* node = index.nodes.FindFirst(o.nid);
    if (!node) {
        std::fprintf(stderr, "pstscan: no node 0x%llx in the index\n", static_cast<unsigned long long>(o.nid));
        return 1;
    }
    FoundItem* item = ReadNode(engine, index, node);
    if (!item) {
        std::fprintf(stderr, "pstscan: node 0x%llx gives no item\n", static_cast<unsigned long long>(o.nid));
        return 1;
    }
    const MessageCore* core = item->messageCore.get();
    QJsonObject out{{"nid", static_cast<qint64>(node->nid)}, {"subject", JsonText(SubjectOf(*item))}};
    std::vector<std::pair<const char*, QString>> lines{{"nid", Hex(node->nid)}, {"subject", PlainText(SubjectOf(*item))}};
    QString shown;
    const char* kind = "none";
    // Present but empty counts as missing, so an empty HTML body lets the RTF or the plain text be
    // shown.
    const auto hasBytes = [](const Bytes& b) { return b && !b->empty(); };
    const std::u16string plain = core && core->body ? *core->body : std::u16string();
    if (core && hasBytes(core->htmlBody)) {
        kind = "html";
        shown = BytesAsText(std::string_view(reinterpret_cast<const char*>(core->htmlBody->data()), core->htmlBody->size()));
        out.insert("html", shown);
    } else if (core && hasBytes(core->compressedRtf)) {
        kind = "rtf";
        AddRtfBody(ReadRtfStream(*core->compressedRtf), out, lines, shown);
    } else if (plain.find(u"{\\rtf1\\") != std::u16string::npos) {
        // The marker may stand anywhere in the text, and the whole text is passed on, not just the
        // part from the marker.
        kind = "rtf-in-text";
        // Needs a name of its own, because the span below only points into it.
        const std::string bytes = RtfBytesOfText(plain);
        AddRtfBody(ReadRtfStream(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), out, lines,
                   shown);
    } else if (!plain.empty()) {
        kind = "text";
        shown = QString::fromStdU16String(plain);
        out.insert("text", shown);
    }
    // Stays "none" when no branch matched; the command still succeeds, with nothing to show.
    out.insert("kind", kind);
    // Index 2 is right after nid and subject, which are always there; lines that AddRtfBody may
    // have added move down behind it.
    lines.insert(lines.begin() + 2, {"kind", kind});
    PrintBody(out, o.json, lines, shown);
    FreeItem(engine, item);
    return 0;
}

} // namespace

int Body(CMainFrame& frame, const Options& o)
{
    // The flavour argument is used only for its type, which names the reader, engine and index
    // that belong together for this file.
    return WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread&, int32_t) {
        using F = decltype(flavour);
        return BodyWith<typename F::IndexReader, typename F::AdvanceEngine>(frame, o, F::AdvanceIndex(frame));
    });
}

int Item(CMainFrame& frame, const Options& o)
{
    return WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread&, int32_t) {
        using F = decltype(flavour);
        // The two branches use different index and engine types: the sweep's index is searched
        // with the bid as well, the Advance Scan's by NID alone.
        if (o.scan)
            return ScanItemWith<typename F::RawScanner, typename F::ScanEngine>(frame, o, F::SweepIndex(frame));
        return ItemWith<typename F::IndexReader, typename F::AdvanceEngine>(frame, o, F::AdvanceIndex(frame));
    });
}

int Items(CMainFrame& frame, const Options& o)
{
    return WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread&, int32_t) {
        using F = decltype(flavour);
        return ItemsWith<typename F::IndexReader, typename F::AdvanceEngine>(frame, o, F::AdvanceIndex(frame));
    });
}

} // namespace pstscan
