#pragma once
// The members of an item that get or put one property: a dispatch id of an item class (or of every
// class) and the tag or named property it is stored under.
#include <optional>
#include <string>

#include "MailObjectSupport.h"

namespace mapilib::objects {

// How a member's value is stored.
enum class MemberValue { Text, Int, Flag, LocalDate, TaskDate, Percent, Html, Rtf, CodePage };

struct PropertyMember {
    DISPID id;
    const char16_t* classPrefix; // empty: every class
    uint32_t tag;                // the type half gives the stored type
    std::optional<pstwriter::NamedTag> named;
    MemberValue value;
    uint32_t commonLid = 0;      // task dates: the common start or end of PSETID_Common as well
};

// The member `id` of the item: the one of its class before the one of every class; null when there
// is none. The item's class is read only when a member of one class is in question.
const PropertyMember* FindPropertyMember(DISPID id, const ItemState& item);

} // namespace mapilib::objects
