// mkpst: the plan written into a store, and the manifest of what went in.
#include "MailboxWriter.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <filesystem>
#include <unistd.h>

namespace mkpst {

namespace {

namespace fs = std::filesystem;
using pstwriter::Nid;
using pstwriter::PstStore;

std::u16string JoinPath(const std::vector<std::u16string>& parts)
{
    std::u16string out;
    for (const auto& p : parts)
        out += (out.empty() ? u"" : u"/") + p;
    return out;
}

// The folder at `path` under the top of the personal folders, created where missing.
Nid ResolveFolder(PstStore& store, const PlannedFolder& folder, std::string& error)
{
    Nid parent = store.TopOfPersonalFolders();
    for (const std::u16string& name : folder.path) {
        if (const auto existing = store.FindFolder(parent, name)) {
            parent = *existing;
            continue;
        }
        parent = store.CreateFolder(parent, name, folder.containerClass, error);
        if (!parent)
            return 0;
    }
    return parent;
}

} // namespace

ManifestItem DescribeItem(const PlannedFolder& folder, const pstwriter::ItemDescription& item, Nid nid)
{
    ManifestItem m;
    m.folder = JoinPath(folder.path);
    m.kind = item.kind;
    m.messageClass = pstwriter::MessageClassOf(item.kind);
    m.subject = pstwriter::DisplayedSubject(item);
    m.body = item.body;
    m.nid = nid;
    for (const pstwriter::ItemAttachment& a : item.attachments) {
        ManifestAttachment ma;
        if (a.embedded) {
            ma.name = a.embedded->subject;
            ma.embedded = true;
        } else {
            ma.name = a.fileName;
            ma.size = a.data.size();
            ma.sha256 = QCryptographicHash::hash(QByteArrayView(a.data.data(), static_cast<qsizetype>(a.data.size())),
                                                 QCryptographicHash::Sha256)
                            .toHex()
                            .toStdString();
        }
        m.attachments.push_back(std::move(ma));
    }
    return m;
}

namespace {

bool WriteInto(PstStore& store, const MailboxPlan& plan, Manifest& manifest, std::string& error)
{
    std::vector<std::pair<size_t, Nid>> toDelete; // manifest index, node
    for (const PlannedFolder& folder : plan.folders) {
        const Nid folderNid = ResolveFolder(store, folder, error);
        if (!folderNid) {
            error = "cannot create folder \"" + QString::fromStdU16String(JoinPath(folder.path)).toStdString() +
                    "\": " + error;
            return false;
        }
        for (const PlannedItem& planned : folder.items) {
            const Nid nid = store.AddMessage(folderNid, pstwriter::BuildMessage(planned.item), error);
            if (!nid) {
                error = "cannot add \"" + QString::fromStdU16String(planned.item.subject).toStdString() + "\": " + error;
                return false;
            }
            manifest.items.push_back(DescribeItem(folder, planned.item, nid));
            if (planned.deleteAfter)
                toDelete.emplace_back(manifest.items.size() - 1, nid);
        }
    }
    // The deleted items are what a recovery is measured against: none of their bytes is reused.
    store.KeepDeletedBytes(true);
    for (const auto& [index, nid] : toDelete) {
        if (!store.DeleteMessage(nid, error)) {
            error = "cannot delete node " + std::to_string(nid) + ": " + error;
            return false;
        }
        manifest.items[index].deleted = true;
    }
    return true;
}

std::string TemporaryName(const std::string& path)
{
    return path + ".mkpst-" + std::to_string(::getpid()) + ".tmp";
}

} // namespace

bool WriteMailbox(const MailboxPlan& plan, const std::string& path, const pstwriter::StoreOptions& options,
                  Manifest& manifest, std::string& error)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        error = path + " exists already; mkpst never overwrites a file";
        return false;
    }
    const std::string temp = TemporaryName(path);
    pstwriter::StoreOptions storeOptions = options;
    storeOptions.displayName = plan.displayName;
    auto store = PstStore::Create(temp, storeOptions, error);
    if (!store)
        return false;
    bool ok = WriteInto(*store, plan, manifest, error);
    if (ok)
        manifest.fileSize = store->FileSize();
    std::string closeError;
    if (!store->Close(closeError) && ok) {
        error = "cannot close the store: " + closeError;
        ok = false;
    }
    store.reset();
    return PublishStore(ok, temp, path, options, manifest, error);
}

bool PublishStore(bool written, const std::string& temp, const std::string& path, const pstwriter::StoreOptions& options,
                  Manifest& manifest, std::string& error)
{
    std::error_code ec;
    bool ok = written;
    // A hard link never replaces a file that appeared at `path` meanwhile.
    if (ok) {
        fs::create_hard_link(temp, path, ec);
        if (ec) {
            error = "cannot create " + path + ": " + ec.message();
            ok = false;
        }
    }
    fs::remove(temp, ec);
    if (ok) {
        manifest.file = path;
        manifest.format = FormatName(options.format);
        manifest.crypt = CryptName(options.crypt);
        manifest.fileSize = fs::file_size(path, ec);
    }
    return ok;
}

bool AppendMailbox(const MailboxPlan& plan, const std::string& path, Manifest& manifest, std::string& error)
{
    auto store = PstStore::Open(path, error);
    if (!store)
        return false;
    bool ok = WriteInto(*store, plan, manifest, error);
    std::string closeError;
    if (!store->Close(closeError) && ok) {
        error = "cannot close the store: " + closeError;
        ok = false;
    }
    store.reset();
    std::error_code ec;
    manifest.file = path;
    manifest.fileSize = fs::file_size(path, ec);
    return ok;
}

QJsonObject ManifestJson(const Manifest& manifest)
{
    QJsonArray items;
    int deleted = 0;
    for (const ManifestItem& m : manifest.items) {
        QJsonArray attachments;
        for (const ManifestAttachment& a : m.attachments) {
            QJsonObject att{{"name", QString::fromStdU16String(a.name)}, {"embedded", a.embedded}};
            if (!a.embedded) {
                att.insert("size", static_cast<qint64>(a.size));
                att.insert("sha256", QString::fromStdString(a.sha256));
            }
            attachments.append(att);
        }
        deleted += m.deleted ? 1 : 0;
        items.append(QJsonObject{{"folder", QString::fromStdU16String(m.folder)},
                                 {"kind", QString::fromUtf8(pstwriter::KindName(m.kind).data(),
                                                            static_cast<qsizetype>(pstwriter::KindName(m.kind).size()))},
                                 {"message_class", QString::fromStdU16String(m.messageClass)},
                                 {"subject", QString::fromStdU16String(m.subject)},
                                 {"body", QString::fromStdU16String(m.body)},
                                 {"nid", static_cast<qint64>(m.nid)},
                                 {"attachments", attachments},
                                 {"deleted", m.deleted}});
    }
    return QJsonObject{{"file", QString::fromStdString(manifest.file)},
                       {"format", QString::fromStdString(manifest.format)},
                       {"crypt", QString::fromStdString(manifest.crypt)},
                       {"file_size", static_cast<qint64>(manifest.fileSize)},
                       {"item_count", static_cast<qint64>(manifest.items.size())},
                       {"deleted_count", deleted},
                       {"items", items}};
}

bool WriteJsonFile(const QJsonObject& object, const std::string& path, std::string& error)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        error = path + " exists already; mkpst never overwrites a file";
        return false;
    }
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + path + ": " + file.errorString().toStdString();
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        error = "cannot write " + path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace mkpst
