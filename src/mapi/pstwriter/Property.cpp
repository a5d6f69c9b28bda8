// Property values in the byte form that the property context stores.
#include "PstStore.h"

namespace pstwriter {
namespace {
// Widening to uint64_t sign-extends a negative value, so its low `size` bytes are the two's
// complement form: Int16 of -2 becomes FE FF. `size` must not exceed 8, as a shift by 64 or more
// is undefined.
template <typename T>
std::vector<uint8_t> LittleEndian(T v, size_t size)
{
    std::vector<uint8_t> out(size);
    auto u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(u >> (8 * i));
    return out;
}
Property Make(uint16_t id, uint16_t type, std::vector<uint8_t> data)
{
    Property p;
    p.id = id;
    p.type = type;
    p.data = std::move(data);
    return p;
}
} // namespace

Property Property::Int16(uint16_t id, int16_t v) { return Make(id, 0x0002, LittleEndian(v, 2)); }
Property Property::Int32(uint16_t id, int32_t v) { return Make(id, 0x0003, LittleEndian(v, 4)); }
Property Property::Int64(uint16_t id, int64_t v) { return Make(id, 0x0014, LittleEndian(v, 8)); }
Property Property::Bool(uint16_t id, bool v) { return Make(id, 0x000B, LittleEndian(v ? 1 : 0, 1)); }
Property Property::Time(uint16_t id, uint64_t fileTime) { return Make(id, 0x0040, LittleEndian(fileTime, 8)); }
// Each UTF-16 code unit becomes two bytes, low byte first, and no terminator is added: u"A" gives
// 41 00, and empty text gives empty data. Surrogate pairs pass through as two units.
Property Property::Unicode(uint16_t id, std::u16string_view text)
{
    std::vector<uint8_t> data(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        data[2 * i] = static_cast<uint8_t>(text[i]);
        data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    return Make(id, 0x001F, std::move(data));
}
Property Property::String8(uint16_t id, const std::string& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return Make(id, 0x001E, std::vector<uint8_t>(data, data + bytes.size()));
}
Property Property::Binary(uint16_t id, std::vector<uint8_t> bytes) { return Make(id, 0x0102, std::move(bytes)); }

// Callable only on an rvalue, so it chains onto a factory call and moves the value bytes out
// instead of copying them. The numeric id given to the factory stays in place beside the name.
Property Property::Named(const Guid& set, uint32_t lid) &&
{
    named = NamedTag{set, lid, {}};
    return std::move(*this);
}
Property Property::Named(const Guid& set, std::u16string name) &&
{
    named = NamedTag{set, std::nullopt, std::move(name)};
    return std::move(*this);
}

// The first unnamed 0x3705 property with at least four bytes decides, read low byte first; its
// type is not checked. An attachment with an embedded message or without data is ruled out before
// that.
bool IsOleObject(const Attachment& a)
{
    if (a.embedded || a.data.empty())
        return false;
    for (const Property& p : a.props)
        if (!p.named && p.id == 0x3705 && p.data.size() >= 4)
            return (p.data[0] | p.data[1] << 8 | p.data[2] << 16 | p.data[3] << 24) == kAttachOle;
    return false;
}

} // namespace pstwriter
