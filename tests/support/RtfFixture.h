#pragma once
// Compressed-RTF values for tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rtffixture {

// A compressed-RTF value holding `text` uncompressed ("MELA").
inline std::vector<uint8_t> StoredRtf(const std::string& text)
{
    std::vector<uint8_t> out(16);
    const uint32_t compSize = static_cast<uint32_t>(12 + text.size()), rawSize = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(compSize >> (8 * i));
        out[4 + i] = static_cast<uint8_t>(rawSize >> (8 * i));
    }
    const char mela[] = "MELA";
    std::copy(mela, mela + 4, out.begin() + 8);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

} // namespace rtffixture
