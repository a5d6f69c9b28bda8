#pragma once
// One recipient of an item: its name, and any property by tag.
#include "ItemPart.h"

namespace mapilib::objects {

class RecipientObject : public ItemPart {
public:
    RecipientObject(Item item, size_t index) : ItemPart(std::move(item), "recipient", index + 1) {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

} // namespace mapilib::objects
