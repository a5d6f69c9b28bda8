#pragma once
// The property parser: turns one PropertyRow (a property context, or one row of a table context)
// into fields of a FoundItem, decides the item's kind from its message class or container class, and
// reads a distribution list's one-off members. One implementation serves the four engine variants
// (Unicode and ANSI files, normal scan and Advance Scan); the engines call it through their
// ParseProperties and DecodeStringProperty members.
//
// Rules beyond the field list of FoundItem.h:
//   - Named properties are matched by property set and LID (or name): a LID counts only in the set
//     that defines it (PSETID_Address, _Task, _Appointment, _Common, _Log, _Note), "Keywords" only
//     in PS_PUBLIC_STRINGS, and a numeric named property below 0x8000 only in PS_MAPI, where it is
//     the ordinary property of that id. A value without its map entry, or whose entry has no property
//     set, is matched by its LID alone. LIDs that no published property set names (0x8044, 0x8056,
//     0x8057, 0x80A1, 0x80CF, and 0x8085 outside PSETID_Address) are taken from any set.
//   - Texts are decoded to UTF-16 as they are read, by their property type (TextDecode.h), in Unicode
//     and ANSI files alike. 8-bit values are read in the row's code page (PidTagMessageCodepage, else
//     PidTagInternetCodepage, when the row gives a usable one, wherever it stands in the row), else in
//     the code page the caller gives: the file's legacy code page for a message, the message's own
//     for its recipient and attachment rows.
//   - Attachment mode (the attachment table's rows and each attachment's own context) fills only the
//     entry under the attachment cursor: an attachment's times, subject or display name never
//     replace the item's own.
//   - An attachment's size (0x0E20 PidTagAttachSize) is not its data: it never fills `data`, and it
//     goes to `dataSize` only while no 0x3701 PidTagAttachDataBinary data has been taken, so a
//     listing can still show the size of an attachment whose data is not read.
//   - A subject carries a prefix record only when its first character is a control character (the
//     stored marker U+0001); a subject starting with any other character, "É" or a CJK ideograph
//     included, is kept whole.
//   - One-off member lists read every entry that fits in the value.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "FoundItem.h"
#include "PstTypes.h"
#include "TextDecode.h"
#include "ltp/PropertyRow.h"

// The modes of ParseProperties.
constexpr int32_t PARSE_MODE_ATTACHMENT = 0;
constexpr int32_t PARSE_MODE_MESSAGE = 1;

// The scan an engine variant serves.
enum class ScanKind { Normal, Advance };

// Property tags and LIDs the parser and the message reader refer to by name.
namespace propid {
constexpr uint32_t PidTagMessageClass = 0x001A;
constexpr uint32_t PidTagSubject = 0x0037;
constexpr uint32_t PidTagBody = 0x1000;
constexpr uint32_t PidTagBodyAlternate = 0x6619;
constexpr uint32_t PidTagBodyHtml = 0x1013;
constexpr uint32_t PidTagRtfCompressed = 0x1009;
constexpr uint32_t PidTagRecipientType = 0x0C15;
constexpr uint32_t PidTagDisplayName = 0x3001;
constexpr uint32_t PidTagAddressType = 0x3002;
constexpr uint32_t PidTagEmailAddress = 0x3003;
constexpr uint32_t PidTagComment = 0x3004;
constexpr uint32_t PidTagCreationTime = 0x3007;
constexpr uint32_t PidTagLastModificationTime = 0x3008;
constexpr uint32_t PidTagContainerClass = 0x3613;
constexpr uint32_t PidTagSmtpAddress = 0x39FE;
constexpr uint32_t PidTagTransmittableDisplayName = 0x3A20;
constexpr uint32_t PidTagInternetCodepage = 0x3FDE;
constexpr uint32_t PidTagMessageCodepage = 0x3FFD;
constexpr uint32_t PidTagAttachSize = 0x0E20;
constexpr uint32_t PidTagAttachDataBinary = 0x3701;
constexpr uint32_t PidTagAttachFilename = 0x3704;
constexpr uint32_t PidTagAttachLongFilename = 0x3707;
constexpr uint32_t PidTagAttachMimeTag = 0x370E;
constexpr uint32_t PidTagAttachContentId = 0x3712;
constexpr uint32_t PidTagAttachContentLocation = 0x3713;
constexpr uint32_t PidTagLtpRowId = 0x67F2;
constexpr uint32_t PidLidDistributionListOneOffMembers = 0x8054;
constexpr uint32_t kStringNamed = 0xFFFFFFFF; // the id of every string-named property
} // namespace propid

// 1 when the first n characters of `cls` match `literal`: each class character equals the literal's
// byte or lies exactly 32 below it (the literal's bytes taken as signed values), so a lower-case
// letter of the literal also accepts its capital. 0 when the class is null or shorter than n, or the
// literal is.
int32_t MatchClassPrefix(const Text& cls, std::string_view literal, size_t n);

// The item kind of a message class (1 mail, 8 appointment, 9 contact, 10 journal, 11 sticky note,
// 12 task, 14 distribution list, 13 anything else or no class).
ItemKind KindFromMessageClass(const Text& cls);

// The item kind a folder's container class names: "IPF.Note" and "IPF.Imap" 1, "IPF.Contact" 9,
// "IPF.Journal" 10, "IPF.Appointment" 8, "IPF.StickyNote" 11, "IPF.Task" 12 (compared with case, by
// prefix), a class matching "ipm.distlist" 14, else 13. FolderKindForItemKind gives the folder kind.
ItemKind KindFromContainerClass(const Text& cls);

// Appends the members of a PidLidDistributionListOneOffMembers value (a multi-valued binary of
// one-off entry ids) to `list`: every entry whose header lies in the value and whose provider is the
// one-off provider, in value order, to the 8-bit or the UTF-16 list as its flags say. 8-bit strings
// are read in `codePage`.
void ParseOneOffEntryList(std::span<const uint8_t> value, MemberList& list, uint32_t codePage);

// The code page of a row's PT_STRING8 values: PidTagMessageCodepage, else PidTagInternetCodepage,
// when one of them names an 8-bit code page known here; else `fallback`.
uint32_t RowCodePage(const PropertyRow& row, uint32_t fallback);

template <class Format, ScanKind Kind>
class PropertyParser {
public:
    static constexpr bool kUnicodeFile = Format::kFormat == PST_FORMAT_UNICODE;
    static constexpr bool kAdvanceScan = Kind == ScanKind::Advance;

    // Fills `item` from `row` in message mode (1) or attachment mode (0). Returns -1, changing
    // nothing, when the row or the item is null; else 0. Unhandled values have their data released
    // in the row. `codePage` is the code page of 8-bit texts when the row names none.
    static int32_t ParseProperties(PropertyRow* row, FoundItem* item, int32_t mode, uint32_t codePage);

    // The engine's text decoder for values in `codePage`.
    static TextDecoder Decoder(uint32_t codePage)
    {
        return TextDecoder{kUnicodeFile, kAdvanceScan ? TextGuess::Utf16Statistics : TextGuess::AsciiElseUtf16,
                           codePage};
    }

    // Sets `field` to the text of a value of property type `type`; a value without data leaves the
    // field as it is.
    static void DecodeStringProperty(const ValueBytes& data, Text& field, uint32_t type, uint32_t codePage)
    {
        if (data)
            field = Decoder(codePage).Decode(*data, type);
    }
};

extern template class PropertyParser<UnicodeFormat, ScanKind::Normal>;
extern template class PropertyParser<AnsiFormat, ScanKind::Normal>;
extern template class PropertyParser<UnicodeFormat, ScanKind::Advance>;
extern template class PropertyParser<AnsiFormat, ScanKind::Advance>;
