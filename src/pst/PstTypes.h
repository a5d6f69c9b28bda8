#pragma once
// The shared vocabulary of the reader: file flavour, block encoding, scan descriptor and the
// format traits that keep one implementation for the ANSI and Unicode layouts.
#include <cstddef>
#include <cstdint>

// 0 not a mailbox, 1 ANSI (32-bit ids and offsets), 2 Unicode (64-bit ids and offsets).
using PstFormat = int32_t;
constexpr PstFormat PST_FORMAT_NONE = 0;
constexpr PstFormat PST_FORMAT_ANSI = 1;
constexpr PstFormat PST_FORMAT_UNICODE = 2;

// bCryptMethod: how block data is encoded.
using CryptMethod = uint8_t;
constexpr CryptMethod NDB_CRYPT_NONE = 0;
constexpr CryptMethod NDB_CRYPT_PERMUTE = 1;
constexpr CryptMethod NDB_CRYPT_CYCLIC = 2;

// Kept with every scan and compared with a fresh detection before a saved scan is replayed.
struct ScanDescriptor {
    int64_t nFileSize = 0;
    PstFormat nFormat = PST_FORMAT_NONE;
    int32_t b4kPages = 0;
};
static_assert(sizeof(ScanDescriptor) == 16);

// dwMagic of the file header: "!BDN".
constexpr uint32_t kPstMagic = 0x4E444221;

// Page types (ptype) of [MS-PST] pages.
constexpr uint8_t ptypeBBT = 0x80;
constexpr uint8_t ptypeNBT = 0x81;
constexpr uint8_t ptypeFMap = 0x82;
constexpr uint8_t ptypePMap = 0x83;
constexpr uint8_t ptypeAMap = 0x84;
constexpr uint8_t ptypeFPMap = 0x85;
constexpr uint8_t ptypeDL = 0x86;

// ANSI files (wVer 14/15): 32-bit BIDs, NIDs and offsets.
struct AnsiFormat {
    using Id = uint32_t;
    static constexpr PstFormat kFormat = PST_FORMAT_ANSI;
    static constexpr size_t kIdSize = 4;
    static constexpr bool kCompressedBlocks = false; // zlib signatures are ordinary data here
};

// Unicode files (wVer 23, and 36 with 4 KB pages): 64-bit BIDs and offsets.
struct UnicodeFormat {
    using Id = uint64_t;
    static constexpr PstFormat kFormat = PST_FORMAT_UNICODE;
    static constexpr size_t kIdSize = 8;
    static constexpr bool kCompressedBlocks = true; // 0x78 0x9C blocks of 4 KB-page files
};

// Little-endian reads and writes of raw bytes; the caller has checked the bounds. The structures
// built from them are in ndb/Layout.h.
namespace le {
inline uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t U64(const uint8_t* p)
{
    return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}
template <class Id>
inline Id ReadId(const uint8_t* p)
{
    if constexpr (sizeof(Id) == 4)
        return U32(p);
    else
        return U64(p);
}
// An id of 4 or 8 bytes (ANSI or Unicode width), zero-extended.
inline uint64_t ReadId(const uint8_t* p, size_t width)
{
    return width == 4 ? U32(p) : U64(p);
}

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// An id of 4 or 8 bytes; a 4-byte id keeps the low 32 bits.
inline void PutId(uint8_t* p, uint64_t v, size_t width)
{
    if (width == 4)
        Put32(p, static_cast<uint32_t>(v));
    else
        Put64(p, v);
}
} // namespace le
