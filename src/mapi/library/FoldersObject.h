#pragma once
// The subfolders of a folder of the store: walked, counted, found by name and added.
#include "CursorObject.h"

namespace mapilib::objects {

class FoldersObject : public CursorObject {
public:
    FoldersObject(Ctx ctx, Nid parent) : m_ctx(std::move(ctx)), m_parent(parent) {}
    QString Describe() const override;

protected:
    std::vector<Nid> Members(DISPID id) override { return m_ctx->Get(*this, id).Subfolders(m_parent); }
    DispatchRef Make(Nid nid) override;
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Ctx m_ctx;
    Nid m_parent;
};

} // namespace mapilib::objects
