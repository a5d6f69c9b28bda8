#pragma once
// Values as the library stores them: automation values turned into properties by tag, automation
// dates, the compressed form of RTF, entry ids as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Automation.h"
#include "PstStore.h"

namespace mapilib {

using pstwriter::Property;

enum : uint16_t {
    PT_SHORT = 0x0002,
    PT_LONG = 0x0003,
    PT_DOUBLE = 0x0005,
    PT_BOOLEAN = 0x000B,
    PT_I8 = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_BINARY = 0x0102,
    PT_MV_LONG = 0x1003,
    PT_MV_STRING8 = 0x101E,
    PT_MV_UNICODE = 0x101F,
    PT_MV_BINARY = 0x1102,
};

constexpr uint32_t PR_MESSAGE_CLASS = 0x001A001F;
constexpr uint32_t PR_IMPORTANCE = 0x00170003;
constexpr uint32_t PR_SUBJECT = 0x0037001F;
constexpr uint32_t PR_SENDER_NAME = 0x0C1A001F;
constexpr uint32_t PR_DISPLAY_BCC = 0x0E02001F;
constexpr uint32_t PR_DISPLAY_CC = 0x0E03001F;
constexpr uint32_t PR_DISPLAY_TO = 0x0E04001F;
constexpr uint32_t PR_RTF_IN_SYNC = 0x0E1F000B;
constexpr uint32_t PR_BODY = 0x1000001F;
constexpr uint32_t PR_RTF_COMPRESSED = 0x10090102;
constexpr uint32_t PR_HTML = 0x10130102;
constexpr uint32_t PR_FLAG_STATUS = 0x10900003;
constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
constexpr uint32_t PR_DISPLAY_NAME = 0x3001001F;
constexpr uint32_t PR_ADDRTYPE = 0x3002001F;
constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001F;
constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
constexpr uint32_t PR_ATTACH_FILENAME = 0x3704001F;
constexpr uint32_t PR_ATTACH_LONG_FILENAME = 0x3707001F;
constexpr uint32_t PR_ATTACH_METHOD = 0x37050003;
constexpr uint32_t PR_ATTACH_PATHNAME = 0x3708001F;
constexpr uint32_t PR_ATTACH_LONG_PATHNAME = 0x370D001F;
constexpr uint32_t PR_RENDERING_POSITION = 0x370B0003;
constexpr uint32_t PR_INTERNET_CPID = 0x3FDE0003;
constexpr uint32_t PR_MESSAGE_CODEPAGE = 0x3FFD0003;
constexpr uint32_t PR_START_DATE = 0x00600040;
constexpr uint32_t PR_END_DATE = 0x00610040;

constexpr uint16_t IdOf(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
constexpr uint16_t TypeOf(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }

// An automation DATE holding UTC fields, and back; FILETIME as 100-ns ticks since 1601.
uint64_t FileTimeFromDate(DATE date);
DATE DateFromFileTime(uint64_t fileTime);
// A DATE holding local time: the UTC FILETIME, the zone rules of that date applied.
uint64_t FileTimeFromLocalDate(DATE date);

// The property `tag` takes from `value`; nullopt with `why` empty when there is nothing to store
// (an empty array), nullopt with `why` set when the type cannot be stored under the tag.
// `codePage` is the code page BSTRs become when the property is binary HTML.
std::optional<Property> PropertyFromVariant(uint32_t tag, const VARIANT& value, uint32_t codePage, QString& why);

// A stored property as a VARIANT (texts as BSTR, numbers as I4, flags as BOOL, times as DATE,
// binaries as arrays of UI1).
VARIANT VariantFromProperty(const Property& p);

// The RTF text in the compressed form ("LZFu", the dictionary unused, CRC set).
std::vector<uint8_t> CompressRtf(const std::string& rtf);

// Upper-case hex, and back (nullopt for odd lengths or other characters).
QString HexText(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> HexBytes(const QString& text);

// A property-set GUID from its text in braces ("{00062008-0000-0000-C000-000000000046}").
std::optional<pstwriter::Guid> GuidFromText(const QString& text);

} // namespace mapilib
