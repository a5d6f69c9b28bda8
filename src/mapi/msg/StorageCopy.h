#pragma once
// An OLE object's storage, held as a compound document, copied into a storage of an item file: its
// streams and substorages (with their classes) under the storage the file gives the object.
#include <cstdint>
#include <span>
#include <string>

#include "CompoundWriter.h"

namespace msgfile {

// Adds to `file` the storage `name` under `parent`, holding what the root storage of the compound
// document `document` holds, with the root's class. False with `error` when the document cannot be
// read as a compound file (nothing is added then), or a stream of it cannot be written.
bool CopyStorage(std::span<const uint8_t> document, CompoundWriter& file, CompoundWriter::Entry parent,
                 std::string_view name, std::string& error);

} // namespace msgfile
