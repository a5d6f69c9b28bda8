#pragma once
// What an item becomes at its save: the message as it is written, with what follows from its
// other properties filled in.
#include "MailObjectSupport.h"

namespace mapilib::objects {

// The item's message with its HTML encoded in its code page, the display lists made from its
// recipients, a list's members, the class, and a task's or an appointment's defaults.
pstwriter::Message FinishedMessage(const ItemState& s);

} // namespace mapilib::objects
