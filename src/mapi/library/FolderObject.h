#pragma once
// A folder of the store: its name, entry id, class, items and subfolders, and its deletion.
#include "MailObjectSupport.h"

namespace mapilib::objects {

class FolderObject : public MapiObject {
public:
    FolderObject(Ctx ctx, Nid nid) : m_ctx(std::move(ctx)), m_nid(nid) {}
    QString Describe() const override;

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Ctx m_ctx;
    Nid m_nid;
};

} // namespace mapilib::objects
