#include "MailObjects.h"

#include "SessionObject.h"

namespace mapilib {

DispatchRef MakeSession() { return MakeDispatch<objects::SessionObject>(); }

std::shared_ptr<imap::CloudMailbox> CloudMailboxOf(IDispatch* session)
{
    auto* s = dynamic_cast<objects::SessionObject*>(session);
    return s ? s->CloudMailbox() : nullptr;
}

bool CommitStore(IDispatch* session, std::string& error)
{
    auto* s = dynamic_cast<objects::SessionObject*>(session);
    if (!s) {
        error = "not a session of this library";
        return false;
    }
    return s->CommitStore(error);
}

std::optional<StoreChanges> StoreChangesOf(IDispatch* session)
{
    auto* s = dynamic_cast<objects::SessionObject*>(session);
    return s ? s->Changes() : std::nullopt;
}

imap::Failure CloudLogOnFailure(IDispatch* session)
{
    auto* s = dynamic_cast<objects::SessionObject*>(session);
    return s ? s->LastCloudFailure() : imap::Failure::None;
}

} // namespace mapilib
