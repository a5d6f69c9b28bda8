#pragma once
// Mails appended to an mbox file in the mboxrd form: a "From - " line with the mail's date, the
// message with every line that starts with ">*From " given one more ">", and an empty line.
#include <cstdint>
#include <span>
#include <string_view>

namespace exportfiles {

// Opens the mbox file `path` for appending (created when missing, never truncated, never through a
// link, only a regular file); the descriptor or -1. With a non-empty `root`, a path that does not
// lie under it gives -1 before anything is opened.
int OpenMboxFile(std::string_view path, std::string_view root = {});

// Closes `mboxFile` when it is open and leaves -1 in it: 0, or the errno of a close that failed
// (the system could not write the file's data back).
int CloseMboxFile(int& mboxFile);

// Appends one message: "From - " `dateText` (the ctime form, "Tue Feb 12 16:53:19 2013") CR LF, the
// quoted `message` bytes, CR LF. False when `mboxFile` is -1 or a write failed; a failed append is
// cut back, so the file ends as it did before.
bool AppendMboxMessage(int mboxFile, std::string_view dateText, std::span<const uint8_t> message);

} // namespace exportfiles
