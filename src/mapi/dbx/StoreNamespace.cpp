/*
 * Finds the current identity's mail folder through the registry, keeps its folder list in
 * Folders.dbx and appends messages to one file per folder. Initialize has to succeed before
 * folders can be created or opened; it loads the list that CreateFolder later reloads, extends and
 * writes back whole. A folder object works on its message file by path alone: CreateStream
 * reserves an id, the caller fills the stream in memory, and CommitStream writes it to disk. The
 * ANSI code page is one setting for the whole process.
 */
#include "StoreNamespace.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "CodePage.h"
#include "MailHeaders.h"
#include "Registry.h"
#include "StoreNames.h"

namespace {

// Atomic because the one value may be set while another thread reads it.
std::atomic<uint32_t> g_ansiCodePage{codepage::kDefaultLegacyCodePage};

constexpr const char* kFoldersFile = "Folders.dbx";
constexpr char16_t kIdentitiesKey[] = u"Identities";
constexpr char16_t kStoreKeyTail[] = u"\\Software\\Microsoft\\Outlook Express\\5.0";
// A file name can hold none of these.
constexpr std::u16string_view kFileNameCharacters = u",/?*\"<>|\\:";
// Bounds the search in PickFileName: the plain stem, then the suffixes 1 to 99999.
constexpr int kMaxFileNumbers = 100000;

std::string ToLocal(const QString& path)
{
    return path.toStdString();
}

// The store folder of the identity named "Last User ID"; empty when there is none.
QString CurrentStoreDirectory()
{
    CRegistry identities;
    CString id;
    // The id becomes part of a registry key and of a folder path below, so a value that is not a
    // braced GUID ends the search here.
    if (!identities.OpenCurrentUser(kIdentitiesKey, CRegistry::Access::Read) ||
        !identities.ReadString(u"Last User ID", id) || !IsIdentityId(id))
        return {};
    identities.Close();
    CRegistry store;
    CString root;
    if (store.OpenCurrentUser(CString(kIdentitiesKey) + u"\\" + id + kStoreKeyTail, CRegistry::Access::Read) &&
        store.ReadString(u"Store Root", root) && !root.IsEmpty()) {
        // A store root is an absolute folder; anything else names no store.
        const QString path = QDir::cleanPath(root.q());
        // A relative root gives an empty result, which makes Initialize fail; the default folder
        // is used only when no root could be read or it is empty.
        return QDir::isAbsolutePath(path) ? path : QString();
    }
    return StoreIdentitiesFolder().q() + u'/' + id.q() + QStringLiteral("/Mail");
}

// Ignores case, so "INBOX.dbx" counts as taken when a folder owns "Inbox.dbx".
bool SameFileName(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

uint32_t StoreAnsiCodePage()
{
    return g_ansiCodePage.load();
}

void SetStoreAnsiCodePage(uint32_t codePage)
{
    g_ansiCodePage = codePage;
}

CString StoreIdentitiesFolder()
{
    return CString(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Outlook Express"));
}

bool IsIdentityId(const CString& id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return pattern.match(id.q()).hasMatch();
}

// Each call appends to the stream. `written` is zeroed first, so a refused call reports 0 bytes;
// null data is accepted only with cb = 0.
HRESULT CStoreStream::Write(const void* data, ULONG cb, ULONG* written)
{
    if (written)
        *written = 0;
    if (!data && cb > 0)
        return E_INVALIDARG;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + cb);
    if (written)
        *written = cb;
    return S_OK;
}

IStoreFolder::IStoreFolder(FOLDERID id, std::string path, std::string name)
    : m_id(id), m_strPath(std::move(path)), m_strName(std::move(name))
{
}

// Reads the file's last id afresh and takes the larger of that plus one and this object's own
// counter. With a last id of 7 the first call gives 8, and a second call before any commit gives
// 9. Nothing is written here: the id reaches the file only with CommitStream.
HRESULT IStoreFolder::CreateStream(HBATCHLOCK, DWORD, std::unique_ptr<CStoreStream>* stream, MESSAGEID* id)
{
    if (!stream || !id)
        return E_INVALIDARG;
    dbx::FileImage image(m_strPath, dbx::FileImage::Mode::Read);
    if (!image.IsOpen() || dbx::KindOf(image) != dbx::FileKind::Messages)
        return E_FAIL;
    *id = std::max(m_nNextId, image.ReadU32(dbx::kHdrLastId) + 1);
    m_nNextId = *id + 1;
    *stream = std::make_unique<CStoreStream>();
    return S_OK;
}

HRESULT IStoreFolder::CommitStream(HBATCHLOCK, DWORD, DWORD, CStoreStream* stream, MESSAGEID id, void*)
{
    if (!stream || id == 0)
        return E_INVALIDARG;
    dbx::FileImage image(m_strPath, dbx::FileImage::Mode::ReadWrite);
    m_nLastError = 0;
    if (!image.IsOpen() || dbx::KindOf(image) != dbx::FileKind::Messages) {
        m_nLastError = image.Error();
        return E_FAIL;
    }
    // The message goes in whole or not at all: a write that fails part way puts back what the ones
    // before it changed.
    image.Begin();
    const auto failed = [&] {
        // The error is taken before Undo works on the image again; EIO is used when the image
        // recorded none, so that LastError is not 0 after a failed write.
        m_nLastError = image.Error() ? image.Error() : EIO;
        image.Undo();
        return E_FAIL;
    };
    const std::span<const uint8_t> bytes = stream->Bytes();
    const dbx::MailHeaders headers = dbx::ReadMailHeaders(bytes);
    // The message's bytes and its info object go first; the tree and the header then point at them.
    const uint32_t data = dbx::AppendDataChain(image, bytes);
    if (data == 0)
        return failed();
    dbx::InfoBuilder info;
    info.Number(dbx::message::kId, id).Number(dbx::message::kFlags, 0).Number(dbx::message::kDataAddress, data);
    info.Number(dbx::message::kSize, static_cast<uint32_t>(bytes.size()));
    // With no readable Date the two times are left out; a stored 0 would read as the year 1601.
    if (headers.date != 0)
        info.FileTime(dbx::message::kSentTime, headers.date).FileTime(dbx::message::kReceivedTime, headers.date);
    info.Text(dbx::message::kMessageId, headers.messageId).Text(dbx::message::kSubject, headers.subject);
    info.Text(dbx::message::kSenderName, headers.senderName).Text(dbx::message::kSenderAddress, headers.senderAddress);
    info.Text(dbx::message::kReceiverName, headers.receiverName);
    info.Text(dbx::message::kReceiverAddress, headers.receiverAddress);
    const uint32_t object = dbx::AppendObject(image, info.Build(0));
    if (object == 0 || !dbx::AppendToTree(image, 0, object))
        return failed();
    // The last id only grows: committing 8 after 9 leaves 9 in the header, so the next reservation
    // is still 10.
    const bool ok = image.WriteU32(dbx::kHdrLastId, std::max(id, image.ReadU32(dbx::kHdrLastId))) &&
                    dbx::UpdateUsedSpace(image);
    if (!ok)
        return failed();
    if (!image.Finish()) {
        m_nLastError = image.Error();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT IStoreNamespace::Create(std::unique_ptr<IStoreNamespace>* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = std::make_unique<IStoreNamespace>();
    return S_OK;
}

HRESULT IStoreNamespace::Initialize(HWND, DWORD)
{
    // Cleared first, so that a failed second Initialize does not leave the namespace working on
    // the old store.
    m_bInitialized = false;
    m_folders.clear();
    const QString directory = CurrentStoreDirectory();
    if (directory.isEmpty() || !QDir().mkpath(directory) || !QFileInfo(directory).isDir())
        return E_FAIL;
    m_strDirectory = ToLocal(directory);
    if (!LoadFolders())
        return E_FAIL;
    m_bInitialized = true;
    return S_OK;
}

HRESULT IStoreNamespace::GetDirectory(std::span<char> buffer) const
{
    if (!m_bInitialized)
        return E_NOT_INITIALIZED;
    // One byte more than the path for the terminating zero: a path of 20 bytes needs a buffer of
    // 21.
    if (buffer.size() < m_strDirectory.size() + 1)
        return E_INVALIDARG;
    std::memcpy(buffer.data(), m_strDirectory.c_str(), m_strDirectory.size() + 1);
    return S_OK;
}

bool IStoreNamespace::LoadFolders()
{
    const std::string path = m_strDirectory + "/" + kFoldersFile;
    // A store without the file has no folders yet: nothing is read and the list stays as it is.
    if (!std::filesystem::exists(path))
        return true;
    const auto contents = dbx::ReadFile(path, false);
    if (!contents || contents->kind != dbx::FileKind::Folders)
        return false;
    m_folders = contents->folders;
    return true;
}

// Rebuilds Folders.dbx from m_folders and replaces the file, so a folder missing from the list
// disappears from disk. Sorting a copy puts the ids into the tree in ascending order without
// disturbing m_folders.
bool IStoreNamespace::SaveFolders() const
{
    dbx::MemoryImage image = dbx::NewFile(dbx::FileKind::Folders, {});
    std::vector<dbx::FolderRecord> sorted = m_folders;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    uint32_t lastId = 0;
    for (const dbx::FolderRecord& folder : sorted) {
        dbx::InfoBuilder info;
        info.Number(dbx::folder::kId, folder.id).Number(dbx::folder::kParentId, folder.parentId);
        info.Text(dbx::folder::kName, folder.name).Text(dbx::folder::kFileName, folder.fileName);
        info.Number(dbx::folder::kStoreKind, 3);
        const uint32_t object = dbx::AppendObject(image, info.Build(0));
        if (object == 0 || !dbx::AppendToTree(image, 0, object))
            return false;
        lastId = std::max(lastId, folder.id);
    }
    image.WriteU32(dbx::kHdrLastId, lastId);
    dbx::UpdateUsedSpace(image);
    return dbx::ReplaceFile(m_strDirectory + "/" + kFoldersFile, image.Bytes());
}

// Turns the folder's ANSI name into a free file name. "Inbox" gives "Inbox.dbx", or "Inbox1.dbx"
// when that is taken; a folder called "Folders" starts at "Folders1.dbx", since the hierarchy
// itself has the plain name. An empty result means that no number was free.
std::string IStoreNamespace::PickFileName(const std::string& name) const
{
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    // A name that does not convert from the store's code page is read as UTF-8 instead.
    std::u16string wide = codepage::ToUtf16(bytes, StoreAnsiCodePage()).value_or(codepage::Utf8ToUtf16(name));
    wide = dbx::ReplaceNameCharacters(std::move(wide), kFileNameCharacters);
    if (wide.empty() || wide == u"_")
        wide = u"Unknown";
    const std::string stem = codepage::Utf16ToUtf8(wide).substr(0, 200);
    for (int n = 0; n < kMaxFileNumbers; ++n) {
        const std::string file = n == 0 ? stem + ".dbx" : stem + std::to_string(n) + ".dbx";
        if (SameFileName(file, kFoldersFile))
            continue;
        // The list is checked as well as the disk, since a folder owns its file name even when the
        // file is gone.
        const bool taken = std::any_of(m_folders.begin(), m_folders.end(),
                                       [&](const auto& f) { return SameFileName(f.fileName, file); });
        if (taken)
            continue;
        // A file no folder owns is taken over only when it is empty (a reservation); nothing is lost.
        std::error_code ec;
        const auto path = std::filesystem::path(m_strDirectory) / file;
        if (!std::filesystem::exists(path, ec) ||
            (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec))
            return file;
    }
    return {};
}

// Gives the existing folder's id when the parent already has that name, compared byte for byte.
// Otherwise it writes the new message file first and the folder list second, so that the list on
// disk does not name a file that was never made.
HRESULT IStoreNamespace::CreateFolder(FOLDERID parent, const char* name, DWORD, FOLDERID* id)
{
    if (!m_bInitialized)
        return E_NOT_INITIALIZED;
    if (!name || !*name || !id)
        return E_INVALIDARG;
    const std::string folderName(name);
    // Another namespace may have added folders since this one was initialised.
    if (!LoadFolders())
        return E_FAIL;
    if (parent != FOLDERID_ROOT &&
        std::none_of(m_folders.begin(), m_folders.end(), [&](const auto& f) { return f.id == parent; }))
        return E_INVALIDARG;
    for (const dbx::FolderRecord& folder : m_folders)
        if (folder.parentId == parent && folder.name == folderName) {
            *id = folder.id;
            return S_OK;
        }
    const std::string fileName = PickFileName(folderName);
    if (fileName.empty())
        return E_FAIL;
    const dbx::MemoryImage file = dbx::NewFile(dbx::FileKind::Messages, folderName);
    m_nLastError = 0;
    if (!dbx::ReplaceFile(m_strDirectory + "/" + fileName, file.Bytes())) {
        m_nLastError = errno;
        return E_FAIL;
    }
    // Ids start at 1 because 0 is the root; with folders 1, 2 and 5 the new one is 6.
    uint32_t next = 1;
    for (const dbx::FolderRecord& folder : m_folders)
        next = std::max(next, folder.id + 1);
    m_folders.push_back({next, parent, folderName, fileName});
    if (!SaveFolders()) {
        // errno is read before a later call can change it; the new entry is then taken back, so
        // that the list does not show a folder that was not saved.
        m_nLastError = errno;
        m_folders.pop_back();
        return E_FAIL;
    }
    *id = next;
    return S_OK;
}

HRESULT IStoreNamespace::OpenFolder(FOLDERID id, DWORD, std::shared_ptr<IStoreFolder>* folder)
{
    if (!m_bInitialized)
        return E_NOT_INITIALIZED;
    if (!folder)
        return E_INVALIDARG;
    // The root holds folders, not messages.
    const auto it = std::find_if(m_folders.begin(), m_folders.end(), [&](const auto& f) { return f.id == id; });
    // A folder may be in the hierarchy without a message file, and then there is nothing to open.
    if (id == FOLDERID_ROOT || it == m_folders.end() || it->fileName.empty())
        return E_INVALIDARG;
    *folder = std::make_shared<IStoreFolder>(id, m_strDirectory + "/" + it->fileName, it->name);
    return S_OK;
}
