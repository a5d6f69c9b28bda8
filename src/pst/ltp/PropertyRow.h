#pragma once
// The rows of properties that the heap-on-node, property-context and table-context readers build
// and that the property parser and the named-property map consume.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ndb/Index.h"

// The bytes of one value, or none; read like an optional of bytes (`if (v.data)`, `*v.data`,
// `v.data->size()`). The bytes are a view into what the row keeps (the heap or row matrix of the
// context the row was read from, see PropertyRow::keep), a copy of a fixed value of at most eight
// bytes held inline, or bytes owned here (a value read from a subnode, or given by a caller).
class ValueBytes {
public:
    ValueBytes() = default;
    ValueBytes(std::nullopt_t) {}
    ValueBytes(std::vector<uint8_t> bytes) : m_kind(Kind::Owned), m_owned(std::move(bytes)) {}
    ValueBytes(const ValueBytes& other) { CopyFrom(other); }
    ValueBytes(ValueBytes&& other) noexcept { MoveFrom(std::move(other)); }
    ValueBytes& operator=(const ValueBytes& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    ValueBytes& operator=(ValueBytes&& other) noexcept
    {
        if (this != &other)
            MoveFrom(std::move(other));
        return *this;
    }
    ValueBytes& operator=(std::vector<uint8_t> bytes) { return *this = ValueBytes(std::move(bytes)); }
    ValueBytes& operator=(std::nullopt_t)
    {
        reset();
        return *this;
    }

    // A view of bytes that outlive the value (the caller sees to it).
    static ValueBytes View(std::span<const uint8_t> bytes)
    {
        ValueBytes v;
        v.m_kind = Kind::View;
        v.m_view = bytes;
        return v;
    }
    // A copy of at most eight bytes, held inline.
    static ValueBytes Small(std::span<const uint8_t> bytes)
    {
        ValueBytes v;
        v.m_kind = Kind::Inline;
        v.m_nInline = static_cast<uint8_t>(std::min(bytes.size(), v.m_inline.size()));
        std::copy_n(bytes.begin(), v.m_nInline, v.m_inline.begin());
        return v;
    }

    bool has_value() const { return m_kind != Kind::None; }
    explicit operator bool() const { return has_value(); }
    void reset()
    {
        m_kind = Kind::None;
        m_view = {};
        m_owned = {};
    }

    // The bytes; empty when there are none.
    std::span<const uint8_t> bytes() const
    {
        switch (m_kind) {
        case Kind::View: return m_view;
        case Kind::Inline: return std::span<const uint8_t>(m_inline.data(), m_nInline);
        case Kind::Owned: return m_owned;
        default: return {};
        }
    }
    std::span<const uint8_t> operator*() const { return bytes(); }
    // `v.data->size()`, `v.data->data()`: the span, held for the expression.
    struct Arrow {
        std::span<const uint8_t> span;
        const std::span<const uint8_t>* operator->() const { return &span; }
    };
    Arrow operator->() const { return Arrow{bytes()}; }
    // A copy of the bytes.
    std::vector<uint8_t> ToVector() const
    {
        const std::span<const uint8_t> b = bytes();
        return std::vector<uint8_t>(b.begin(), b.end());
    }

    friend bool operator==(const ValueBytes& v, const std::vector<uint8_t>& bytes)
    {
        const std::span<const uint8_t> b = v.bytes();
        return v.has_value() && std::equal(b.begin(), b.end(), bytes.begin(), bytes.end());
    }

private:
    enum class Kind : uint8_t { None, View, Inline, Owned };

    void CopyFrom(const ValueBytes& other)
    {
        m_kind = other.m_kind;
        m_view = other.m_view;
        m_inline = other.m_inline;
        m_nInline = other.m_nInline;
        m_owned = other.m_owned;
    }
    void MoveFrom(ValueBytes&& other)
    {
        m_kind = other.m_kind;
        m_view = other.m_view;
        m_inline = other.m_inline;
        m_nInline = other.m_nInline;
        m_owned = std::move(other.m_owned); // a moved vector keeps its buffer
        other.reset();
    }

    Kind m_kind = Kind::None;
    uint8_t m_nInline = 0;
    std::array<uint8_t, 8> m_inline{};
    std::span<const uint8_t> m_view;
    std::vector<uint8_t> m_owned;
};

// One property.
struct PropertyValue {
    // wPropId or the high 16 bits of a column tag; for a named property (0x8000 and up) the LID of a
    // numeric-named one, or 0xFFFFFFFF for a string-named one.
    uint32_t id = 0;
    ValueBytes data; // the value's bytes, or none
    uint32_t type = 0;                        // wPropType or the low 16 bits of a column tag
    int32_t size = 0;                         // byte count of data
    // A PT_OBJECT value of an attachment whose subnode holds no message but an object's own bytes (an
    // OLE object's storage as a compound document): `data` holds those bytes, or none when they were
    // left for later or could not be read, and `size` the object's byte count.
    bool objectBytes = false;
    // For a named property: its entry in the file's named-property map (name, LID, property set).
    // The map belongs to the index and outlives every row read through it.
    const NamedPropEntry* pNamed = nullptr;

    const std::string* name() const { return pNamed && pNamed->name ? &*pNamed->name : nullptr; }
};

// One property context, or one row of a table context.
struct PropertyRow {
    int32_t rowCount = 1;               // 1 for a PC; the table's row count in every row of a TC
    std::vector<PropertyValue> values;  // the live values, in record or column order
    // What the values' views point into (the heap pages and row matrix of the read), shared by the
    // rows of one read; null when no value is a view.
    std::shared_ptr<const void> keep;
};

// The rows of one read. For a table context the rows stand in the reverse order of the row matrix
// (the first element is the last row).
using PropertyRowList = std::vector<PropertyRow>;

// Property types.
enum : uint32_t {
    PT_I2 = 0x0002,
    PT_LONG = 0x0003,
    PT_FLOAT = 0x0004,
    PT_DOUBLE = 0x0005,
    PT_BOOLEAN = 0x000B,
    PT_OBJECT = 0x000D,
    PT_I8 = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_CLSID = 0x0048,
    PT_BINARY = 0x0102,
    PT_MV_LONG = 0x1003,
    PT_MV_I8 = 0x1014,
    PT_MV_STRING8 = 0x101E,
    PT_MV_UNICODE = 0x101F,
    PT_MV_BINARY = 0x1102,
};
