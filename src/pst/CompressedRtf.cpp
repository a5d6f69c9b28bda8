#include "CompressedRtf.h"

#include <algorithm>
#include <array>

#include "PstTypes.h"
#include "ndb/Crc.h"

namespace compressedrtf {

namespace {

// The 4,096-byte window that references copy from: the preset text, zeros behind it, and every byte
// produced so far written on at the write position.
class Dictionary {
public:
    Dictionary() { std::copy(kPresetDictionary.begin(), kPresetDictionary.end(), m_bytes.begin()); }

    size_t WritePosition() const { return m_write; }
    uint8_t At(size_t offset) const { return m_bytes[offset % kDictionarySize]; }
    void Put(uint8_t byte)
    {
        m_bytes[m_write] = byte;
        m_write = (m_write + 1) % kDictionarySize;
    }

private:
    std::array<uint8_t, kDictionarySize> m_bytes{};
    size_t m_write = kPresetDictionary.size();
};

// The most text an LZFu stream of `contentBytes` bytes can give: a group of a control byte and eight
// two-byte references (17 bytes) gives 8 x 17 bytes, so never more than 8 bytes per input byte.
size_t MostOutput(size_t contentBytes)
{
    return contentBytes * 8;
}

// Decodes groups until the end reference, or until the contents end (a cut or damaged stream).
Status DecodeLzfu(std::span<const uint8_t> in, uint32_t rawSize, std::string& out)
{
    out.reserve(std::min<size_t>(rawSize, MostOutput(in.size())));
    Dictionary dict;
    const auto emit = [&](uint8_t byte) {
        out.push_back(static_cast<char>(byte));
        dict.Put(byte);
    };
    size_t pos = 0;
    while (pos < in.size()) {
        const uint8_t control = in[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= in.size())
                return Status::Truncated;
            if ((control & (1u << bit)) == 0) {
                emit(in[pos++]);
                continue;
            }
            if (in.size() - pos < 2)
                return Status::Truncated;
            const uint16_t ref = static_cast<uint16_t>((in[pos] << 8) | in[pos + 1]);
            pos += 2;
            const size_t offset = ref >> 4;
            const size_t length = (ref & 0x0Fu) + 2u;
            if (offset == dict.WritePosition())
                return Status::Complete;
            // Byte by byte: a reference may repeat what it has just written.
            for (size_t i = 0; i < length; ++i)
                emit(dict.At(offset + i));
        }
    }
    return Status::Truncated;
}

} // namespace

bool ReadHeader(std::span<const uint8_t> stream, Header& header)
{
    if (stream.size() < kHeaderSize)
        return false;
    header.compSize = le::U32(stream.data());
    header.rawSize = le::U32(stream.data() + 4);
    header.compType = le::U32(stream.data() + 8);
    header.crc = le::U32(stream.data() + 12);
    return true;
}

Result Decompress(std::span<const uint8_t> stream)
{
    Result result;
    Header header;
    if (!ReadHeader(stream, header) || (header.compType != kLzfu && header.compType != kMela))
        return result;

    // COMPSIZE counts from byte 4; the contents end there or where the bytes end, whichever is first.
    const size_t declaredEnd = size_t{4} + header.compSize;
    const size_t end = std::max(kHeaderSize, std::min(stream.size(), declaredEnd));
    const std::span<const uint8_t> contents = stream.subspan(kHeaderSize, end - kHeaderSize);

    if (header.compType == kMela) {
        const size_t take = std::min<size_t>(contents.size(), header.rawSize);
        result.text.assign(reinterpret_cast<const char*>(contents.data()), take);
        // Writers differ on RAWSIZE here (some give COMPSIZE): the contents are whole when COMPSIZE's
        // bytes are all there.
        result.status = declaredEnd <= stream.size() ? Status::Complete : Status::Truncated;
        result.crcMatches = result.status == Status::Complete && header.crc == 0;
        return result;
    }
    result.crcMatches = declaredEnd <= stream.size() && ComputeCrc32(contents) == header.crc;
    result.status = DecodeLzfu(contents, header.rawSize, result.text);
    return result;
}

} // namespace compressedrtf
