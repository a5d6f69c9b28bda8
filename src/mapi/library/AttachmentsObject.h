#pragma once
// The attachments of an item: counted, one by index, and added from a file, from bytes in memory,
// as a link, as an OLE object's storage or as a copy of another item of this library.
#include "ItemPart.h"

namespace mapilib::objects {

class AttachmentsObject : public ItemPart {
public:
    explicit AttachmentsObject(Item item) : ItemPart(std::move(item), "attachments") {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    // The attachment the add member's arguments describe.
    pstwriter::Attachment Made(DISPID id, const Arguments& args) const;
    // A deep copy of the item in argument 1, made now.
    pstwriter::Attachment EmbeddedCopy(DISPID id, const Arguments& args, const CString& display) const;
    // The file at the path in argument 1, by value (type 1) or as a link (type 4); by value, argument 1
    // may also be the bytes themselves (an ARRAY of UI1), named by the display name.
    pstwriter::Attachment FromFile(DISPID id, const Arguments& args, int32_t type, const CString& display) const;
    // Bytes in memory (argument 1 an ARRAY of UI1, type 1), by value, named by the display name.
    pstwriter::Attachment FromBytes(const std::vector<uint8_t>& bytes, const CString& display) const;
    // An OLE object (type 6) from its storage as a compound document in memory (an ARRAY of UI1).
    pstwriter::Attachment OleObject(DISPID id, const std::vector<uint8_t>& storage, const CString& display) const;
};

} // namespace mapilib::objects
