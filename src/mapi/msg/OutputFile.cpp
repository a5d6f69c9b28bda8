// Item files written whole under their final names.
#include "OutputFile.h"

#include "LowFile.h"

namespace msgfile {

bool WriteBytesSafely(const std::string& path, std::span<const uint8_t> bytes, std::string& error)
{
    return lowio::WriteWholeFile(path, bytes, error) == 0;
}

} // namespace msgfile
