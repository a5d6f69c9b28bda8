#pragma once
// NoteColor: a sticky note's colour index, which picks both its icon in the notes list and the
// background of its preview. An index outside 0 to 5 has neither.
#include <QColor>
#include <cstdint>

#include "WinTypes.h"

namespace notes {

enum NoteColor : int32_t {
    kNotePurple = 0,
    kNoteGreen = 1,
    kNotePink = 2,
    kNoteYellow = 3,
    kNoteBlue = 4,
    kNoteOrange = 5,
};

struct NoteColorLook {
    UINT bitmap;       // the resource number of the 32 by 32 list icon
    const char* art;   // its drawing
    QColor background; // the preview's background
};

// The look of `color`; null outside 0 to 5.
const NoteColorLook* LookOfNoteColor(int32_t color);

} // namespace notes
