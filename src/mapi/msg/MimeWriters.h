#pragma once
// The two ways a message becomes MIME text (MimeBytes picks the first that takes the message): the
// direct writer, and GMime's object model. Both give the same bytes for every message the direct
// writer takes; the tests compare them.
#include <cstdint>
#include <optional>
#include <string>

#include "MsgWriter.h"

namespace msgfile::mime {

// The message written directly, or none when it holds anything the direct writer leaves to GMime
// (headers beyond printable ASCII, an address GMime would rewrite, a name alone that is no address...).
std::optional<std::string> DirectText(const pstwriter::Message& message, MimeCharset charset);
// The message built as GMime objects and written by them.
std::string GMimeText(const pstwriter::Message& message, MimeCharset charset);
// Seeds this thread's draw of multipart boundaries, so that two writings of a message draw the same ones.
void SeedBoundaries(uint64_t seed);

} // namespace msgfile::mime
