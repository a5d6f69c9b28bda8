#pragma once
// The texts of a contact card: the header and the text lines that a contact or a distribution list
// shows on its tile. Names and lines are cut on whole characters, never inside a surrogate pair.
#include "CString.h"
#include "StagingRecords.h"

namespace contacts {

// How many characters (code points) `text` holds.
int CharacterCount(const CString& text);
// The first `count` characters of `text` (all of it when it has no more).
CString FirstCharacters(const CString& text, int count);

struct CardTexts {
    CString header;
    CString text;
};

// The header and text of the card of `record`: a contact (layout 0) or a distribution list (any
// other layout); the card lines that are set, in order, each on a line of its own.
CardTexts CardTextsOf(const ContactsDetailsData& record);

} // namespace contacts
