// The Outlook Express output of a DBX save: the temporary identity, the store folders of the current
// folder path with their reservation files, and a mail stored into the open store folder.
#include "DbxFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QUuid>

#include <array>

#include "CodePage.h"
#include "PostSupport.h"
#include "Registry.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "StoreNames.h"
#include "StoreNamespace.h"
#include "StringTable.h"

namespace {

constexpr char16_t kIdentitiesKey[] = u"Identities";
constexpr char16_t kStoreKeyTail[] = u"\\Software\\Microsoft\\Outlook Express\\5.0";
// The characters a level's name loses, each replaced by "_" (with control characters and "..").
constexpr std::u16string_view kCleanedCharacters = u",/?*\"<>|";
// Reservation files of one call take the numbers up to this before the name "Unknown".
constexpr int kMaxReservationNumber = 100;
// The store folder's path as GetDirectory gives it, at most this many bytes.
constexpr size_t kDirectoryBufferSize = 260;

void CloseOutputFile(ScanSession& session)
{
    if (session.m_nMboxFile >= 0)
        ::close(session.m_nMboxFile);
    session.m_nMboxFile = -1;
}

// Lets go of the open store folder; mail has nowhere to go until a folder is opened again.
void ReleaseDbxFolder(ScanSession& session)
{
    session.m_pDbxFolder.reset();
    session.m_dbxOutput.openPath.clear();
}

std::string Local(const CString& path)
{
    return path.q().toStdString();
}

// Opens (creating when missing, never truncating) a reservation file.
int OpenReservation(const CString& path)
{
    return ::open(Local(path).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
}

// The reservation file of a level: the cleaned name, then numbered names while `counter` is at most
// 100, then "Unknown" (the counter then starts again at 0). Empty when even "Unknown" cannot be opened.
CString ReserveLevelFile(ScanSession& session, const CString& folder, const CString& name, int& counter)
{
    CloseOutputFile(session);
    CString path = folder + name + u".dbx";
    session.m_nMboxFile = OpenReservation(path);
    while (session.m_nMboxFile < 0 && counter <= kMaxReservationNumber) {
        path = folder + name + CString(QString::number(counter++)) + u".dbx";
        session.m_nMboxFile = OpenReservation(path);
    }
    if (session.m_nMboxFile < 0) {
        counter = 0;
        path = folder + u"Unknown.dbx";
        session.m_nMboxFile = OpenReservation(path);
    }
    return session.m_nMboxFile < 0 ? CString() : path;
}

// A reservation whose folder could not be made holds nothing: it goes, and leaves no empty file.
void DropReservation(ScanSession& session, const CString& reservation)
{
    CloseOutputFile(session);
    struct stat st {};
    const std::string path = Local(reservation);
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

// The store folder name of a reservation file: its name without ".dbx", in the store's code page.
std::string StoreFolderName(const CString& reservation)
{
    QString name = reservation.q().section(u'/', -1);
    name.chop(4);
    return codepage::FromUtf16(CString(name).ToUtf16(), StoreAnsiCodePage()).value_or(name.toStdString());
}

// The names of the folder path, topmost first, as UTF-16 with the cleaned characters replaced.
std::vector<std::u16string> CleanedPath(const EngineState& engine, bool ansiSource)
{
    std::vector<std::u16string> path;
    for (const FolderPathNode& node : engine.m_pFolderPaths) {
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(node.name.data()), node.name.size());
        std::u16string name = ansiSource ? codepage::ToUtf16(bytes, StoreAnsiCodePage()).value_or(u"")
                                         : codepage::Utf8ToUtf16(node.name);
        path.push_back(dbx::ReplaceNameCharacters(std::move(name), kCleanedCharacters));
    }
    return path;
}

bool OpenNamespace(ScanSession& session, std::unique_ptr<IStoreNamespace>& store)
{
    if (IStoreNamespace::Create(&store) < 0) {
        ShowDbxMessage(session, IDS_CREATE_NAMESPACE_FAILED);
        return false;
    }
    if (store->Initialize(nullptr, 1) < 0) {
        ShowDbxMessage(session, IDS_INIT_NAMESPACE_FAILED);
        store.reset();
        return false;
    }
    return true;
}

// The folder that the namespace made for the identity `id`: the store directory cut before the id,
// with the id appended. Empty unless it is the identity's own folder inside the store's folder of
// identities, so nothing else can be deleted.
QString IdentityFolderToDelete(const QString& directory, const CString& id)
{
    const qsizetype at = directory.indexOf(id.q());
    if (at < 0)
        return {};
    const QString folder = QDir::cleanPath(directory.left(at) + id.q());
    const QString expected = QDir::cleanPath(StoreIdentitiesFolder().q() + u'/' + id.q());
    if (!QDir::isAbsolutePath(folder) || folder != expected || !IsIdentityId(id))
        return {};
    return folder;
}

} // namespace

void ShowDbxMessage(ScanSession& session, uint32_t stringId)
{
    if (++session.m_dbxOutput.messageCounts[stringId] > 1 || !session.m_dbxOutput.pfnSystemMessageBox)
        return;
    const CString text(res::FindString(stringId));
    const CString caption(res::FindString(IDS_DISPLAY_NAME));
    const auto show = session.m_dbxOutput.pfnSystemMessageBox;
    session.RunOnSessionThread([&] {
        show(text, caption);
        return LRESULT{0};
    });
}

bool SetUpDbxIdentity(ScanSession& session, const CString& storeRoot)
{
    // An identity left from an earlier save goes first, so the one kept is the user's own.
    RestoreDbxIdentity(session);
    DbxOutputState& state = session.m_dbxOutput;
    state.messageCounts.clear();
    state.chains.clear();

    const CString id = CString(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    session.m_strTempIdentityId = id;
    {
        CRegistry identities;
        if (identities.OpenCurrentUser(kIdentitiesKey)) {
            CString last;
            state.bSavedUserIdPresent = identities.ReadString(u"Last User ID", last) ? 1 : 0;
            session.m_szSavedDefaultUserId = last.ToUtf16();
            identities.WriteString(u"Last User ID", id);
            identities.Close();
            CRegistry identity;
            if (identity.OpenCurrentUser(CString(kIdentitiesKey) + u"\\" + id)) {
                identity.WriteString(u"User ID", id);
                identity.WriteString(u"Username", u"TempIdentity");
            }
            state.bIdentityMade = 1;
        }
    }

    std::unique_ptr<IStoreNamespace> store;
    if (!OpenNamespace(session, store)) {
        RestoreDbxIdentity(session);
        return false;
    }
    std::array<char, kDirectoryBufferSize> directory{};
    QString folder;
    if (store->GetDirectory(directory) >= 0)
        folder = IdentityFolderToDelete(QString::fromUtf8(directory.data()), id);
    store.reset();
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();

    CRegistry storeKey;
    if (storeKey.OpenCurrentUser(CString(kIdentitiesKey) + u"\\" + id + kStoreKeyTail))
        storeKey.WriteString(u"Store Root", storeRoot);
    return true;
}

void RestoreDbxIdentity(ScanSession& session)
{
    ReleaseDbxFolder(session);
    CloseOutputFile(session);
    DbxOutputState& state = session.m_dbxOutput;
    state.chains.clear();
    if (!state.bIdentityMade)
        return;
    CRegistry identities;
    if (identities.OpenCurrentUser(kIdentitiesKey)) {
        if (state.bSavedUserIdPresent)
            identities.WriteString(u"Last User ID", CString(session.m_szSavedDefaultUserId));
        else
            identities.DeleteValue(u"Last User ID");
        if (IsIdentityId(session.m_strTempIdentityId))
            identities.DeleteSubKeyTree(session.m_strTempIdentityId);
    }
    state.bIdentityMade = 0;
    state.bSavedUserIdPresent = 0;
}

bool StoreMessageInDbxFolder(ScanSession& session, std::span<const uint8_t> eml)
{
    const std::shared_ptr<IStoreFolder> folder = session.m_pDbxFolder;
    if (!folder)
        return false;
    std::unique_ptr<CStoreStream> stream;
    MESSAGEID id = 0;
    if (folder->CreateStream(nullptr, 0, &stream, &id) < 0 || !stream) {
        ShowDbxMessage(session, IDS_CREATE_STREAM_FAILED);
        return false;
    }
    ULONG written = 0;
    if (eml.size() > UINT32_MAX || stream->Write(eml.data(), static_cast<ULONG>(eml.size()), &written) < 0 ||
        written != eml.size()) {
        ShowDbxMessage(session, IDS_WRITE_MESSAGE_FAILED);
        return false;
    }
    if (folder->CommitStream(nullptr, 0, 0, stream.get(), id, nullptr) < 0) {
        // The folder's file says why (a full disk ends the save); the message is not in it.
        if (folder->LastError() != 0)
            recovery::NoteSystemFailure(folder->LastError());
        ShowDbxMessage(session, IDS_COMMIT_STREAM_FAILED);
        return false;
    }
    return true;
}

void EngineState::CreateDbxFolders()
{
    if (!m_pSession)
        return;
    ScanSession& session = *m_pSession;
    DbxOutputState& state = session.m_dbxOutput;
    const std::vector<std::u16string> path = CleanedPath(*this, session.m_nPstFormat == 1);
    if (path.empty())
        return;
    if (session.m_pDbxFolder && state.openPath == path)
        return;
    QString root = m_strOutputRoot.q();
    if (!root.endsWith(u'/'))
        root += u'/';
    m_strOutputFolder = CString(root);

    // The store folders of this save are kept by path: only the levels not made yet are made.
    ReleaseDbxFolder(session);
    std::unique_ptr<IStoreNamespace> store;
    if (!OpenNamespace(session, store))
        return;
    FOLDERID parent = FOLDERID_ROOT;
    CString reservation;
    bool madeDeepest = false;
    int counter = 1;
    std::vector<std::u16string> prefix;
    for (const std::u16string& name : path) {
        prefix.push_back(name);
        if (const auto cached = state.chains.find(prefix); cached != state.chains.end()) {
            parent = cached->second.folderId;
            reservation = CString(QString::fromStdString(cached->second.reservation));
            madeDeepest = false;
            continue;
        }
        reservation = ReserveLevelFile(session, m_strOutputFolder, CString(name), counter);
        if (reservation.IsEmpty()) {
            recovery::NoteSystemFailure(errno);
            return; // not even "Unknown.dbx": this level and those below it get no folder
        }
        FOLDERID id = 0;
        if (store->CreateFolder(parent, StoreFolderName(reservation).c_str(), 0, &id) < 0) {
            if (store->LastError() != 0)
                recovery::NoteSystemFailure(store->LastError());
            DropReservation(session, reservation);
            ShowDbxMessage(session, IDS_CREATE_FOLDER_FAILED);
            return; // the mail of this path goes nowhere rather than into another folder
        }
        state.chains[prefix] = {id, Local(reservation)};
        parent = id;
        madeDeepest = true;
    }
    // The deepest level's reservation stays open; it was made in an earlier call when it came cached.
    if (!madeDeepest) {
        CloseOutputFile(session);
        session.m_nMboxFile = OpenReservation(reservation);
    }
    if (store->OpenFolder(parent, 0, &session.m_pDbxFolder) < 0 || !session.m_pDbxFolder) {
        session.m_pDbxFolder.reset();
        ShowDbxMessage(session, IDS_OPEN_FOLDER_FAILED);
        return;
    }
    state.openPath = path;
}
