#pragma once
// An item of any class, built in memory and written at its save: into the store, into its own
// file or into the cloud mailbox. Its members are a table of named member functions by dispatch
// id; the ids that get or put one property go through the property members' table.
#include <optional>
#include <span>

#include "MailObjectSupport.h"

namespace mapilib::objects {

struct PropertyMember;

class ItemObject : public MapiObject {
public:
    explicit ItemObject(Item state) : m_state(std::move(state)) {}
    QString Describe() const override { return QStringLiteral("item (%1)").arg(ClassText(*m_state)); }
    const Item& State() const { return m_state; }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    using Run = void (ItemObject::*)(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    struct Entry {
        DISPID id;
        const char16_t* classPrefix; // empty: every class; otherwise unknown to items of other classes
        Run run;
    };
    static std::span<const Entry> Members();

    // The members, by dispatch id (see MailDispatchIds.h).
    void IdsFromNames(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void Fields(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void Save(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void Delete(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void SaveAs(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void FileBytesOf(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void FileMaker(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void Attachments(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void Recipients(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void AttachmentsChanged(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void NoOperation(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void EntryId(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void SenderName(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void ContactPicture(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    void AddListMember(DISPID id, WORD kind, const Arguments& args, VARIANT& result);
    // The members of one property.
    void GetProperty(DISPID id, const PropertyMember& member, const Arguments& args, VARIANT& result);
    void PutProperty(DISPID id, const PropertyMember& member, const Arguments& args);
    void PutDate(DISPID id, const PropertyMember& member, uint32_t tag, const VARIANT& v);

    void Put(DISPID id, uint32_t tag, const VARIANT& value);
    uint16_t NamedId(DISPID id, const pstwriter::NamedTag& tag);
    std::optional<pstwriter::NamedTag> NameOf(uint16_t id) const;
    void Write(DISPID id);
    void WriteFile(DISPID id, const pstwriter::Message& m);
    void WriteToStore(DISPID id, const pstwriter::Message& m);
    void WriteToCloud(DISPID id, pstwriter::Message m);
    void WriteAs(DISPID id, const CString& path, int32_t format);
    // The bytes WriteAs writes for `format` (`path` names the file in an error).
    std::string FileBytes(DISPID id, int32_t format, const CString& path) const;

    Item m_state;
};

// The item `nid` of the store, read now.
DispatchRef OpenItem(const MapiObject& caller, DISPID id, const Ctx& ctx, Nid nid);

} // namespace mapilib::objects
