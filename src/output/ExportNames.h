#pragma once
// The names and dates that a mail's export files take from the mail: its file name under the naming
// convention of a normal-scan export, the subject name of an Advance Scan export, and the date of
// its "From - " line in an mbox file.
#include <cstddef>
#include <string>

#include "FoundItem.h"

namespace recovery {

// The file name (UTF-8, no extension) of a mail under NamingConvention `convention`: its subject
// (else its conversation topic, else "Unknown"), its sender name and its date, in the convention's
// order; "Unknown" when the convention joins nothing. `exportDirLength`: the export folder's length
// in UTF-16 units.
std::string MailExportName(const FoundItem& item, int convention, size_t exportDirLength);

// The file name of an Advance Scan export: the mail's subject alone, " Unknown" without one.
std::string AdvanceMailExportName(const FoundItem& item, size_t exportDirLength);

// The date of the mail's "From - " line in the ctime form: the mail's own date, else the time now.
std::string MboxDateText(const FoundItem& item);

} // namespace recovery
