#pragma once
// The recipients of an item: counted, and added by name or by name, address and type.
#include "ItemPart.h"

namespace mapilib::objects {

class RecipientsObject : public ItemPart {
public:
    explicit RecipientsObject(Item item) : ItemPart(std::move(item), "recipients") {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    // The new recipient `r` at the end of the item's recipients.
    VARIANT Added(pstwriter::Recipient r);
};

} // namespace mapilib::objects
