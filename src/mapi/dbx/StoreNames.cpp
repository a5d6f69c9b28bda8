/*
 * Maps each unwanted character, and each pair of dots, of a name to one underscore in a single
 * left-to-right pass.
 */
#include "StoreNames.h"

namespace dbx {

std::u16string ReplaceNameCharacters(std::u16string name, std::u16string_view characters)
{
    std::u16string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == u'.' && i + 1 < name.size() && name[i + 1] == u'.') {
            out += u'_';
            // Takes both dots at once: "..." gives "_.".
            ++i;
        } else if (c < 0x20 || c == 0x7F || characters.find(c) != std::u16string_view::npos) {
            out += u'_';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace dbx
