#pragma once
// One attachment of an item: its method and file name, and any unnamed property by tag.
#include "ItemPart.h"

namespace mapilib::objects {

class AttachmentObject : public ItemPart {
public:
    AttachmentObject(Item item, size_t index) : ItemPart(std::move(item), "attachment", index + 1) {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

} // namespace mapilib::objects
