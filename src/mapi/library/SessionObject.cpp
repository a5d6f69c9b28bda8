/*
 * Keeps one log-on at a time, either a PST store in m_ctx or a cloud mailbox in m_cloud, and turns
 * calls by dispatch id into work on it. Each log-on method opens its store or mailbox first and
 * ends the earlier log-on only once that has worked. LogOff is the common way out, used by the
 * log-ons, the Logoff call and the destructor. Look-ups by entry id need a log-on, while new items
 * need none; every new item shares the session's m_names.
 */
#include "SessionObject.h"

#include <filesystem>

#include "FolderObject.h"
#include "ItemObject.h"
#include "MailDispatchIds.h"
#include "OneStoreObject.h"
#include "ProfileTable.h"
#include "StoreObject.h"

namespace mapilib::objects {

// Takes over an opened store and makes it the session's log-on. Since the earlier log-on ends
// first, a store refused here for its record key leaves the session logged off.
void SessionObject::LogOn(DISPID id, std::unique_ptr<pstwriter::PstStore> store, const std::string& path, bool unicode)
{
    std::string ignored; // a store logged on before is left whatever became of it
    LogOff(ignored);
    auto ctx = std::make_shared<StoreContext>();
    ctx->recordKey = store->RecordKey();
    if (ctx->recordKey.size() != 16)
        Fail(E_FAIL, id, QStringLiteral("the store has no record key"));
    ctx->store = std::move(store);
    ctx->path = path;
    ctx->unicode = unicode;
    // Set last, so the session never holds a context that is only partly filled.
    m_ctx = std::move(ctx);
}

// Ends whichever log-on there is and can be called again at once: with nothing logged on it
// returns true and leaves error alone. Even when the store's Close fails, the context is dropped,
// so false reports a loss and does not mean the session is still logged on.
bool SessionObject::LogOff(std::string& error)
{
    if (m_cloud) {
        if (m_cloud->mailbox)
            m_cloud->mailbox->LogOff();
        // Emptied before the pointer is let go, because the stores object made in Call is given
        // the same context and may outlive this log-on.
        m_cloud->waiting.clear();
        m_cloud.reset();
    }
    bool closed = true;
    if (m_ctx && m_ctx->store) {
        closed = m_ctx->store->Close(error);
        // Read after Close, so that the counts include what closing did, and before the store they
        // come from is released.
        m_closedChanges = StoreChanges{m_ctx->store->Changes(), m_ctx->store->CommittedChanges()};
        // The store is released inside the context as well, since store and folder objects are
        // given the same context and could otherwise keep the store in being.
        m_ctx->store.reset();
    }
    m_ctx.reset();
    return closed;
}

// Gives the context for calls that need an open PST. During a cloud log-on m_ctx is empty, so such
// calls fail here too. The reference is to the member itself and is of use only until the next
// LogOff.
const Ctx& SessionObject::Logged(DISPID id) const
{
    if (!m_ctx || !m_ctx->store)
        Fail(E_FAIL, id, QStringLiteral("the session is not logged on"));
    return m_ctx;
}

DispatchRef SessionObject::FileItem(DISPID id, const CString& path, const CString& cls)
{
    // Only a missing or empty file is taken: nothing the user has is overwritten.
    std::error_code ec;
    // With the error code overloads nothing is thrown: a failed exists counts as a missing file,
    // while a failed file_size returns the largest value, not 0, and so refuses the path. A folder
    // is refused as not being a regular file.
    const std::string target = path.ToUtf8();
    if (std::filesystem::exists(target, ec) &&
        (!std::filesystem::is_regular_file(target, ec) || std::filesystem::file_size(target, ec) != 0))
        Fail(E_FAIL, id, QStringLiteral("argument 1: %1 exists and is not empty").arg(path.q()));
    Item state = NewItem(cls);
    state->names = m_names;
    state->filePath = target;
    return MakeDispatch<ItemObject>(std::move(state));
}

// An item with no file: its SaveAs bytes are made from memory, and a save of it is refused.
DispatchRef SessionObject::HeldItem(const CString& cls)
{
    Item state = NewItem(cls);
    state->names = m_names;
    return MakeDispatch<ItemObject>(std::move(state));
}

// A new Unicode PST: path, (unused), display name, (unused), (unused).
void SessionObject::LogonPstStore(DISPID id, const Arguments& args, VARIANT& result)
{
    args.Count(1, 5);
    const std::string path = args.Text(0).ToUtf8();
    pstwriter::StoreOptions options;
    options.batched = true;
    if (!args.Missing(2))
        options.displayName = args.Text(2).ToUtf16();
    std::string error;
    // Created before LogOn is called, so a path that cannot be used leaves the earlier log-on in
    // place.
    auto store = pstwriter::PstStore::Create(path, options, error);
    if (!store)
        Fail(E_FAIL, id, QStringLiteral("argument 1: no new store at %1: %2")
                             .arg(QString::fromStdString(path), QString::fromStdString(error)));
    LogOn(id, std::move(store), path, true);
    result = ObjectResult(MakeDispatch<StoreObject>(m_ctx));
}

// A profile's PST: opened when it exists (only a store the writer can open), made when it does not.
void SessionObject::LogonProfile(DISPID id, const Arguments& args)
{
    args.Count(1, 6);
    const CString name = args.Text(0);
    const auto profile = FindProfileStore(name);
    if (!profile)
        Fail(E_FAIL, id, QStringLiteral("argument 1: no profile \"%1\" with a configured PST service").arg(name.q()));
    const std::string path = profile->path.ToUtf8();
    std::string error;
    std::error_code ec;
    std::unique_ptr<pstwriter::PstStore> store;
    // Format, display name and code page from the profile go only into a store made here; Open is
    // given nothing but the path.
    if (std::filesystem::exists(path, ec)) {
        store = pstwriter::PstStore::Open(path, error);
    } else {
        pstwriter::StoreOptions options;
        options.batched = true;
        options.format = profile->unicode ? pstwriter::Format::Unicode : pstwriter::Format::Ansi;
        if (!profile->displayName.IsEmpty())
            options.displayName = profile->displayName.ToUtf16();
        // A code page of 0 means the profile names none, and the default in StoreOptions stays.
        if (profile->codePage != 0)
            options.ansiCodePage = profile->codePage;
        store = pstwriter::PstStore::Create(path, options, error);
    }
    if (!store)
        Fail(E_FAIL, id, QStringLiteral("the profile's store %1 cannot be opened: %2")
                             .arg(QString::fromStdString(path), QString::fromStdString(error)));
    LogOn(id, std::move(store), path, profile->unicode);
}

// The cloud mailbox: mail id, mail id again, password.
void SessionObject::LogonCloud(DISPID id, const Arguments& args)
{
    args.Count(3, 3);
    const std::string user = args.Text(0).ToUtf8();
    std::u16string password = args.Text(2).ToUtf16();
    std::string problem;
    const imap::ServerSettings settings = imap::ReadServerSettings(problem);
    imap::Error error;
    std::unique_ptr<imap::CloudMailbox> mailbox;
    // Two things can go wrong, each with its own text: unusable settings fill problem and no
    // log-on is tried, while a refused log-on fills error. The message below picks whichever
    // applies.
    if (problem.empty())
        mailbox = imap::CloudMailbox::LogOn(settings, user, password, error);
    else
        error.failure = imap::Failure::Unreachable; // no server to reach
    // Wiped as soon as the attempt is over and before Fail can leave the method, so it happens on
    // success and failure alike.
    imap::WipeString(password);
    // Recorded before Fail, so that LastCloudFailure can tell the reason after the call has
    // failed.
    m_cloudFailure = mailbox ? imap::Failure::None : error.failure;
    if (!mailbox)
        Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the log-on: %1")
                             .arg(QString::fromStdString(problem.empty() ? error.text : problem)));
    std::string ignored;
    // Reached only with a mailbox in hand, so a refused log-on keeps the earlier one. It has to
    // come before m_cloud is set, or it would end the new log-on.
    LogOff(ignored);
    m_cloud = std::make_shared<CloudContext>();
    m_cloud->mailbox = std::move(mailbox);
    m_cloud->names = m_names;
}

VARIANT SessionObject::MessageFromId(DISPID id, const Arguments& args)
{
    args.Count(1, 3);
    if (m_cloud) { // only the waiting copies are found again
        const auto it = m_cloud->waiting.find(args.Text(0).ToUtf8());
        if (it == m_cloud->waiting.end())
            Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of a waiting item"));
        return ObjectResult(MakeDispatch<ItemObject>(it->second));
    }
    const Ctx& ctx = Logged(id);
    const auto nid = ctx->NidOf(args.Text(0).q());
    // The low five bits of the node id must be 4: 0x200024 passes, as 0x24 & 0x1F is 4, while
    // 0x8022 gives 2 and is refused.
    if (!nid || (*nid & 0x1F) != 0x04)
        Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of an item in this store"));
    return ObjectResult(OpenItem(*this, id, ctx, *nid));
}

VARIANT SessionObject::FolderFromId(DISPID id, const Arguments& args)
{
    args.Count(1, 3);
    const Ctx& ctx = Logged(id);
    const auto nid = ctx->NidOf(args.Text(0).q());
    // The store itself is asked whether the folder exists, so an id of the right form for a folder
    // that is not there is refused here.
    if (!nid || !ctx->store->GetFolder(*nid))
        Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of a folder in this store"));
    return ObjectResult(MakeDispatch<FolderObject>(ctx, *nid));
}

void SessionObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    namespace session = dispid::session;
    // Handled ahead of the switch as the one property among methods. Without a cloud log-on,
    // Logged refuses the call when no store is open.
    if (id == session::kStores) {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = m_cloud ? ObjectResult(MakeDispatch<CloudStoresObject>(m_cloud))
                         : ObjectResult(MakeDispatch<StoresObject>(Logged(id)));
        return;
    }
    // Called inside each case and not once before the switch, so that an unknown id still reaches
    // Unknown with its own kind.
    const auto method = [&] { ExpectKind(id, kind, DISPATCH_METHOD); }; // every other member
    switch (id) {
    case session::kLogonPstStore:
        method();
        LogonPstStore(id, args, result);
        return;
    case session::kLogon:
        method();
        LogonProfile(id, args);
        return;
    case session::kLogoff: {
        method();
        args.Count(0, 0);
        std::string error;
        // The log-on is over even when this fails, and a second Logoff then succeeds with nothing
        // left to close.
        if (!LogOff(error))
            Fail(E_FAIL, id, QStringLiteral("the store could not be closed whole: %1").arg(QString::fromStdString(error)));
        return;
    }
    case session::kMessageFromId:
        method();
        result = MessageFromId(id, args);
        return;
    case session::kFolderFromId:
        method();
        result = FolderFromId(id, args);
        return;
    case session::kCreateMsgFileMessage:
        method();
        args.Count(1, 2);
        result = ObjectResult(FileItem(id, args.Text(0), u"IPM.Note"));
        return;
    case session::kCreateItemFile: {
        method();
        args.Count(1, 3);
        const CString cls = args.Missing(1) ? CString(u"IPM.Note") : args.Text(1);
        result = ObjectResult(FileItem(id, args.Text(0), cls));
        return;
    }
    case session::kCreateHeldItem:
        method();
        args.Count(0, 1);
        result = ObjectResult(HeldItem(args.Missing(0) ? CString(u"IPM.Note") : args.Text(0)));
        return;
    case session::kLogonCloud:
        method();
        LogonCloud(id, args);
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
