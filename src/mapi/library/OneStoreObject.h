#pragma once
// The store collection of a session: its one store, the PST's or the cloud mailbox.
#include "CloudStoreObject.h"
#include "MailDispatchIds.h"
#include "StoreObject.h"

namespace mapilib::objects {

template <class Context, class Store>
class OneStoreObject : public MapiObject {
public:
    explicit OneStoreObject(Context ctx) : m_ctx(std::move(ctx)) {}
    QString Describe() const override { return QStringLiteral("stores"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        m_ctx->Get(*this, id);
        switch (id) {
        case dispid::stores::kCount:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::I4(1);
            return;
        case dispid::stores::kDefaultStore:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = ObjectResult(MakeDispatch<Store>(m_ctx));
            return;
        default: Unknown(id, kind);
        }
    }

private:
    Context m_ctx;
};
using StoresObject = OneStoreObject<Ctx, StoreObject>;
using CloudStoresObject = OneStoreObject<Cloud, CloudStoreObject>;

} // namespace mapilib::objects
