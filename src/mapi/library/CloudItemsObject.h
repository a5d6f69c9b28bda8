#pragma once
// The items of a folder of the cloud mailbox, or of its waiting place: counted, and a new one of
// a class added.
#include "MailObjectSupport.h"

namespace mapilib::objects {

class CloudItemsObject : public MapiObject {
public:
    CloudItemsObject(Cloud cloud, std::optional<imap::CloudFolder> folder)
        : m_cloud(std::move(cloud)), m_folder(std::move(folder))
    {
    }
    QString Describe() const override;

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Cloud m_cloud;
    std::optional<imap::CloudFolder> m_folder;
};

} // namespace mapilib::objects
