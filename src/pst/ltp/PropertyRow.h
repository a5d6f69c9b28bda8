#pragma once
// The rows of properties that the heap-on-node, property-context and table-context readers build
// and that the property parser and the named-property map consume.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ndb/Index.h"

// One property.
struct PropertyValue {
    // wPropId or the high 16 bits of a column tag; for a named property (0x8000 and up) the LID of a
    // numeric-named one, or 0xFFFFFFFF for a string-named one.
    uint32_t id = 0;
    std::optional<std::vector<uint8_t>> data; // the value's bytes, or none
    uint32_t type = 0;                        // wPropType or the low 16 bits of a column tag
    int32_t size = 0;                         // byte count of data
    // For a named property: its entry in the file's named-property map (name, LID, property set).
    // The map belongs to the index and outlives every row read through it.
    const NamedPropEntry* pNamed = nullptr;

    const std::string* name() const { return pNamed && pNamed->name ? &*pNamed->name : nullptr; }
};

// One property context, or one row of a table context.
struct PropertyRow {
    int32_t rowCount = 1;               // 1 for a PC; the table's row count in every row of a TC
    std::vector<PropertyValue> values;  // the live values, in record or column order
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
