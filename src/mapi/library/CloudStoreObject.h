#pragma once
// The cloud mailbox as the session's one store: its root folder and the waiting place.
#include "MailObjectSupport.h"

namespace mapilib::objects {

class CloudStoreObject : public MapiObject {
public:
    explicit CloudStoreObject(Cloud cloud) : m_cloud(std::move(cloud)) {}
    QString Describe() const override { return QStringLiteral("cloud mailbox"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Cloud m_cloud;
};

} // namespace mapilib::objects
