#pragma once
// The session: logged on to a new PST, a profile's store or the cloud mailbox; gives its stores,
// items and folders by entry id, and new items kept in files. Log-off closes the store.
#include <memory>
#include <optional>
#include <string>

#include "MailObjectSupport.h"

namespace mapilib::objects {

class SessionObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("session"); }
    ~SessionObject() override
    {
        std::string ignored;
        LogOff(ignored);
    }
    std::shared_ptr<imap::CloudMailbox> CloudMailbox() const { return m_cloud ? m_cloud->mailbox : nullptr; }
    imap::Failure LastCloudFailure() const { return m_cloudFailure; }
    // Commits the store's batch (see mapilib::CommitStore); nothing to do without a store.
    bool CommitStore(std::string& error) { return !m_ctx || !m_ctx->store || m_ctx->store->Commit(error); }
    // The store's changes and committed changes (see mapilib::StoreChangesOf): of the store logged
    // on to, else of the last one closed; none without a store.
    std::optional<StoreChanges> Changes() const
    {
        if (!m_ctx || !m_ctx->store)
            return m_closedChanges;
        return StoreChanges{m_ctx->store->Changes(), m_ctx->store->CommittedChanges()};
    }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    void LogonPstStore(DISPID id, const Arguments& args, VARIANT& result);
    void LogonProfile(DISPID id, const Arguments& args);
    void LogonCloud(DISPID id, const Arguments& args);
    VARIANT MessageFromId(DISPID id, const Arguments& args);
    VARIANT FolderFromId(DISPID id, const Arguments& args);
    void LogOn(DISPID id, std::unique_ptr<pstwriter::PstStore> store, const std::string& path, bool unicode);
    // Ends the session's log-on; false with why when its store could not be closed whole.
    bool LogOff(std::string& error);
    const Ctx& Logged(DISPID id) const;
    DispatchRef FileItem(DISPID id, const CString& path, const CString& cls);
    DispatchRef HeldItem(const CString& cls);

    Ctx m_ctx;
    std::optional<StoreChanges> m_closedChanges; // the last store closed, as its close left it
    Cloud m_cloud;
    imap::Failure m_cloudFailure = imap::Failure::None;
    std::shared_ptr<LocalNames> m_names = std::make_shared<LocalNames>();
};

} // namespace mapilib::objects
