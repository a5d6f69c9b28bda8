#pragma once
// A folder of the cloud mailbox, or the waiting place that holds the copies of embedded items in
// memory (no folder).
#include "MailObjectSupport.h"

namespace mapilib::objects {

class CloudFolderObject : public MapiObject {
public:
    CloudFolderObject(Cloud cloud, std::optional<imap::CloudFolder> folder)
        : m_cloud(std::move(cloud)), m_folder(std::move(folder))
    {
    }
    QString Describe() const override
    {
        return m_folder ? QStringLiteral("cloud folder \"%1\"").arg(QString::fromStdU16String(m_folder->name))
                        : QStringLiteral("waiting place of embedded items");
    }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Cloud m_cloud;
    std::optional<imap::CloudFolder> m_folder;
};

} // namespace mapilib::objects
