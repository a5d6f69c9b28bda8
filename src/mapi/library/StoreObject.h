#pragma once
// The store a session is logged on to: its entry id and the root of the user's folders.
#include "MailObjectSupport.h"

namespace mapilib::objects {

class StoreObject : public MapiObject {
public:
    explicit StoreObject(Ctx ctx) : m_ctx(std::move(ctx)) {}
    QString Describe() const override { return QStringLiteral("store %1").arg(QString::fromStdString(m_ctx->path)); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Ctx m_ctx;
};

} // namespace mapilib::objects
