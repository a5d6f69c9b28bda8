#include "NoteColors.h"

#include <array>

namespace notes {

namespace {

const std::array<NoteColorLook, 6> kLooks{{
    {330, "note-purple", QColor(204, 187, 232)},
    {321, "note-green", QColor(195, 232, 189)},
    {332, "note-pink", QColor(242, 178, 179)},
    {317, "note-yellow", QColor(255, 253, 179)},
    {319, "note-blue", QColor(183, 201, 241)},
    {325, "note-orange", QColor(249, 203, 167)},
}};

} // namespace

const NoteColorLook* LookOfNoteColor(int32_t color)
{
    return color >= 0 && color < static_cast<int32_t>(kLooks.size()) ? &kLooks[static_cast<size_t>(color)] : nullptr;
}

} // namespace notes
