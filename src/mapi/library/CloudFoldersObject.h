#pragma once
// The subfolders of a folder of the cloud mailbox: counted, found by name, and opened (made when
// missing).
#include <vector>

#include "MailObjectSupport.h"

namespace mapilib::objects {

class CloudFoldersObject : public MapiObject {
public:
    CloudFoldersObject(Cloud cloud, imap::CloudFolder parent) : m_cloud(std::move(cloud)), m_parent(std::move(parent)) {}
    QString Describe() const override;

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    std::vector<imap::CloudFolder> Listed(DISPID id, imap::CloudMailbox& mailbox) const;

    Cloud m_cloud;
    imap::CloudFolder m_parent;
};

} // namespace mapilib::objects
