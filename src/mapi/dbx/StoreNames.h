#pragma once
// Names that become file names: the characters a file name cannot hold become "_".
#include <string>
#include <string_view>

namespace dbx {

// `name` with each of `characters`, each control character and each ".." replaced by "_".
std::u16string ReplaceNameCharacters(std::u16string name, std::u16string_view characters);

} // namespace dbx
