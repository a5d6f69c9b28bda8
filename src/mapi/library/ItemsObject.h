#pragma once
// The items of a folder of the store: walked, counted, and a new one of a class added.
#include "CursorObject.h"

namespace mapilib::objects {

class ItemsObject : public CursorObject {
public:
    ItemsObject(Ctx ctx, Nid folder) : m_ctx(std::move(ctx)), m_folder(folder) {}
    QString Describe() const override;

protected:
    std::vector<Nid> Members(DISPID id) override { return m_ctx->Get(*this, id).Messages(m_folder); }
    DispatchRef Make(Nid nid) override;
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Ctx m_ctx;
    Nid m_folder;
};

} // namespace mapilib::objects
