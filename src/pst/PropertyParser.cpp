/*
 * Turns the property values of one row into fields of a FoundItem. ParseProperties picks the code
 * page, builds a ParseSession for the call and hands it the values in row order; DispatchId first
 * maps a value to an id, replacing it when the value's property set or name does not fit. Handle
 * then offers that id to the handlers with special rules and last to the plain-field table. The
 * session holds what one call must remember, such as the class and the whole start and end times
 * already met, so precedence rules work whatever the order of the row. The outcome travels back to
 * ParseProperties, which releases the data of unhandled values.
 */
#include "PropertyParser.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <variant>

#include "NameMap.h"
#include "PropertyFieldTable.h"

namespace {

// Dispatch ids beyond the property ids: a value the parser recognises and leaves alone, a value whose
// property set does not define its LID, and the string-named properties.
constexpr uint32_t kIgnoredId = 0xFFFF0002;
// The dispatch ids written out here lie above 0xFFFF, so they cannot meet the 16-bit ids in the
// switches below. This one has no case in the Handle methods, unlike the ignored, keyword and
// other-name ids, which HandleMessage settles.
constexpr uint32_t kForeignId = 0xFFFF0000;
constexpr uint32_t kKeywordsId = 0xFFFF0001;
constexpr uint32_t kOtherNameId = propid::kStringNamed;

// The property set that defines a named LID, or null when any set is taken (a LID that no published
// set names). Every LID the parser fills lies in the block of its set.
const Guid* DefiningSet(uint32_t lid)
{
    // These LIDs must be picked out before the block switch: 0x8044 >> 8 is 0x80, which would
    // otherwise tie it to PSETID_Address.
    switch (lid) {
    case 0x8044:
    case 0x8056:
    case 0x8057:
    case 0x80A1:
    case 0x80CF:
    case 0x8085:
        return nullptr;
    default:
        break;
    }
    // The high byte names the block, so 0x820D gives 0x82 and must come from PSETID_Appointment,
    // while 0x8539 gives 0x85 and must come from PSETID_Common. A LID outside these blocks is
    // taken from any set.
    switch (lid >> 8) {
    case 0x80: return &PSETID_Address;
    case 0x81: return &PSETID_Task;
    case 0x82: return &PSETID_Appointment;
    case 0x85: return &PSETID_Common;
    case 0x87: return &PSETID_Log;
    case 0x8B: return &PSETID_Note;
    default: return nullptr;
    }
}

// The id the parser dispatches on (see PropertyParser.h for the matching rules).
uint32_t DispatchId(const PropertyValue& value)
{
    const NamedPropEntry* named = value.pNamed;
    // An entry with an empty set GUID counts as having no set; its id is then trusted to mean what
    // the number says, with no comparison of sets.
    const bool setKnown = named && named->propertySet != Guid{};
    // String names are settled before the numeric rules because their id carries no meaning; only
    // the name and the set decide.
    if (value.id == propid::kStringNamed || (named && named->kind == namemap::kNamedString)) {
        const std::string* name = value.name();
        if (!name || *name != "Keywords")
            return kOtherNameId;
        // "Keywords" counts with no set or with PS_PUBLIC_STRINGS. The same name in some other set
        // is another property and must not fill the keywords.
        return (!setKnown || named->propertySet == PS_PUBLIC_STRINGS) ? kKeywordsId : kOtherNameId;
    }
    if (!setKnown)
        return value.id;
    // An id below the named range is an ordinary property tag id, which a named entry may stand
    // for only through PS_MAPI. From another set, the equal number is a coincidence.
    if (value.id < namemap::kFirstNamedId)
        return named->propertySet == PS_MAPI ? value.id : kForeignId;
    // This test has to come before DefiningSet, which accepts 0x8085 from any set. Without it the
    // address property would be stored as the appointment's categories.
    if (value.id == 0x8085 && named->propertySet == PSETID_Address)
        return kIgnoredId; // PidLidEmail1OriginalEntryId
    const Guid* set = DefiningSet(value.id);
    return (!set || *set == named->propertySet) ? value.id : kForeignId;
}

// The gate for attachment mode: an id missing here never reaches the message handlers or the
// plain-field table in that mode. The file name, MIME tag and content ids have no case in the
// Handle methods, so they pass this gate to reach the table.
bool IsAttachmentProperty(uint32_t id)
{
    switch (id) {
    case propid::PidTagAttachSize:
    case propid::PidTagAttachDataBinary:
    case propid::PidTagAttachFilename:
    case propid::PidTagAttachLongFilename:
    case propid::PidTagAttachMimeTag:
    case propid::PidTagAttachContentId:
    case propid::PidTagAttachContentLocation:
    case propid::PidTagLtpRowId:
    case 0x7FFB: // PidTagExceptionStartTime
    case 0x7FFC: // PidTagExceptionEndTime
    case 0x7FFD: // PidTagAttachmentFlags
    case 0x7FFE: // PidTagAttachmentHidden
        return true;
    default:
        return false;
    }
}

// The first `n` bytes of a value as a little-endian number; bytes the value lacks read as zero.
uint64_t ReadLe(std::span<const uint8_t> data, size_t n)
{
    // The bytes 34 12 read with n = 4 give 0x1234. Callers pass 2, 4 or 8; n must not exceed 8, or
    // the shift would run past the 64-bit result.
    uint64_t v = 0;
    for (size_t i = 0; i < std::min(n, data.size()); ++i)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}

size_t ByteCount(const PropertyValue& value)
{
    // A value can know its size without carrying its bytes. A negative size counts as 0, so the
    // result is never a huge unsigned number.
    return value.data ? value.data->size() : static_cast<size_t>(std::max(value.size, 0));
}

bool IsTextType(uint32_t type)
{
    return type == PT_UNICODE || type == PT_STRING8;
}

// A multi-valued string kept only when it holds 1 to 49 values and at least 13 bytes.
bool KeepsMultiValue(std::span<const uint8_t> data)
{
    // The length test comes first so that the four-byte count below is read inside the data.
    // Thirteen bytes starting with 01 00 00 00 are kept; a count of 50 is refused at any length.
    if (data.size() < 13)
        return false;
    const uint32_t count = le::U32(data.data());
    return count >= 1 && count <= 49;
}

} // namespace

// One call of the parser: the item, the cursor and the per-call state.
template <class Format, ScanKind Kind>
class ParseSession {
    using Parser = PropertyParser<Format, Kind>;
    static constexpr bool kUnicode = Parser::kUnicodeFile;
    static constexpr bool kAdvance = Parser::kAdvanceScan;
    // Picks the scan in which an address, city or user field follows rules of its own; see the
    // cases 0x8083, 0x8046 and 0x804F.
    static constexpr bool kNormalUnicode = kUnicode && !kAdvance;

public:
    // ParseProperties acts only on Unhandled, whose data it releases. Used and Kept both leave the
    // data with the row; Kept says that no field was filled from it.
    enum class Outcome { Used, Kept, Unhandled };

    // The cursor is copied once, so the whole call fills the same attachment entry. It may be
    // null, and the methods that use it test for that.
    ParseSession(FoundItem& item, bool messageMode, uint32_t codePage)
        : m_item(item), m_cursor(item.pAttachmentCursor), m_messageMode(messageMode),
          m_decoder(Parser::Decoder(codePage))
    {
    }

    // Each handler answers with an outcome, which ends the search, or with nullopt, which passes
    // the id on. A case in an earlier handler therefore hides both a later case and a plain-table
    // entry for the same id.
    Outcome Handle(PropertyValue& value)
    {
        const uint32_t id = DispatchId(value);
        // This must run before the gate below, since the attach method, display name, attach tag
        // and rendering position are not in IsAttachmentProperty and would be dropped there. Named
        // values skip it, as their numbers belong to a property set.
        if (!m_messageMode && !value.pNamed)
            if (auto outcome = HandleAttachmentOwn(id, value))
                return *outcome;
        if (!m_messageMode && !IsAttachmentProperty(id))
            return Outcome::Kept; // attachment mode fills only the attachment's entry
        if (auto outcome = HandleMessage(id, value))
            return *outcome;
        if (auto outcome = HandleContact(id, value))
            return *outcome;
        if (auto outcome = HandleAppointment(id, value))
            return *outcome;
        if (auto outcome = HandleOther(id, value))
            return *outcome;
        // The flags below are set through the part pointers with no test, relying on ApplyField
        // having just made the part. The table must therefore keep 0x0017 and 0x0026 in
        // MessageCore and 0x8B00 in NotePart.
        if (const FieldRef* field = FindPlainField(id)) {
            // The visitor is instantiated for each alternative of FieldRef, so the part and the
            // SetField overload are chosen by the types in the table entry.
            const Outcome outcome = std::visit([&](auto f) { return ApplyField(f, value); }, *field);
            // Values whose 0 means something (low importance, a blue note) note that they were met.
            if (value.data && id == 0x0017)
                m_item.messageCore->importancePresent = true;
            else if (value.data && id == 0x0026)
                m_item.messageCore->priorityPresent = true;
            else if (value.data && id == 0x8B00)
                m_item.notePart->colorPresent = true;
            return outcome;
        }
        return Outcome::Unhandled;
    }

private:
    // --- fields and parts

    template <class Part>
    Part* PartFor()
    {
        // The last branch serves AttachmentEntry, the one part that is not made on demand. A new
        // part type in FieldRef needs a branch of its own here, or it falls through to the
        // attachment cursor.
        if constexpr (std::is_same_v<Part, MessageCore>) return &m_item.EnsureMessageCore();
        else if constexpr (std::is_same_v<Part, FolderPart>) return &m_item.EnsureFolderPart();
        else if constexpr (std::is_same_v<Part, ContactPart>) return &m_item.EnsureContactPart();
        else if constexpr (std::is_same_v<Part, AppointmentPart>) return &m_item.EnsureAppointmentPart();
        else if constexpr (std::is_same_v<Part, JournalPart>) return &m_item.EnsureJournalPart();
        else if constexpr (std::is_same_v<Part, NotePart>) return &m_item.EnsureNotePart();
        else if constexpr (std::is_same_v<Part, TaskPart>) return &m_item.EnsureTaskPart();
        else return m_cursor;
    }

    template <class Part, class T>
    Outcome ApplyField(FieldOf<Part, T> field, const PropertyValue& value)
    {
        // The part is obtained before the value is examined, so a property without data still
        // gives the item its part.
        Part* part = PartFor<Part>();
        if (!part)
            return Outcome::Kept; // an attachment property without an entry to fill
        SetField(part->*field.member, value);
        return Outcome::Used;
    }

    // In every overload a value without data leaves the field as it was. Callers build on this: a
    // later empty value does not erase what an earlier one filled.
    void SetField(Text& field, const PropertyValue& value)
    {
        if (value.data)
            field = m_decoder.Decode(*value.data, value.type);
    }
    void SetField(Bytes& field, const PropertyValue& value)
    {
        if (value.data)
            field = value.data.ToVector();
    }
    void SetField(RawTime& field, const PropertyValue& value)
    {
        if (value.data)
            field = ReadLe(*value.data, 8);
    }
    // Short values are widened with zeros, not with their sign: the two bytes FF FF become 65535,
    // and only FF FF FF FF becomes -1. Of a longer value the first four bytes count.
    void SetField(int32_t& field, const PropertyValue& value)
    {
        if (value.data)
            field = static_cast<int32_t>(ReadLe(*value.data, 4));
    }
    void SetField(int16_t& field, const PropertyValue& value)
    {
        if (value.data)
            field = static_cast<int16_t>(ReadLe(*value.data, 2));
    }
    // ReadLe assembles the number first, so the cast does not depend on the machine's byte order.
    // The bytes 00 00 00 00 00 00 E0 3F form 0x3FE0000000000000, which is 0.5.
    void SetField(double& field, const PropertyValue& value)
    {
        if (value.data)
            field = std::bit_cast<double>(ReadLe(*value.data, 8));
    }

    // Bytes with a size field that is set also when the value has no data.
    void SetSizedBytes(Bytes& field, int32_t& size, const PropertyValue& value)
    {
        // The two fields can differ: a value with no data but a size of 300 sets the size to 300
        // and leaves the bytes untouched. Test the bytes themselves before reading them by this
        // size.
        SetField(field, value);
        size = static_cast<int32_t>(ByteCount(value));
    }

    Text DecodeText(std::span<const uint8_t> bytes, uint32_t type) const { return m_decoder.Decode(bytes, type); }

    // --- message core, classes, subject, bodies, keywords

    std::optional<Outcome> HandleMessage(uint32_t id, const PropertyValue& value);
    void TakeMessageClass(const PropertyValue& value);
    void TakeContainerClass(const PropertyValue& value);
    void TakeSubject(const PropertyValue& value);
    void TakeBody(const PropertyValue& value);
    Outcome TakeKeywords(const PropertyValue& value);

    // --- contact, appointment, attachments and the rest

    std::optional<Outcome> HandleContact(uint32_t id, const PropertyValue& value);
    std::optional<Outcome> HandleAppointment(uint32_t id, const PropertyValue& value);
    std::optional<Outcome> HandleOther(uint32_t id, const PropertyValue& value);
    Outcome TakeAttachment(uint32_t id, const PropertyValue& value);
    std::optional<Outcome> HandleAttachmentOwn(uint32_t id, const PropertyValue& value);

    FoundItem& m_item;
    AttachmentEntry* m_cursor;
    bool m_messageMode;
    TextDecoder m_decoder;
    // These three flags live for one call only. A later ParseProperties on the same item starts
    // without them and may replace the class, start or end it finds there.
    bool m_classSeen = false;
    bool m_startSeen = false;
    bool m_endSeen = false;
};

// Besides the message's own properties, this ends the search for the synthetic ids of string names
// and ignored values, so they never reach the table.
template <class Format, ScanKind Kind>
std::optional<typename ParseSession<Format, Kind>::Outcome>
ParseSession<Format, Kind>::HandleMessage(uint32_t id, const PropertyValue& value)
{
    switch (id) {
    case propid::PidTagMessageClass:
        // The first message class that yields a text wins for the rest of the call. The container
        // class below has no such guard and overwrites both the class and the kind.
        if (m_classSeen)
            return Outcome::Kept;
        TakeMessageClass(value);
        return Outcome::Used;
    case propid::PidTagContainerClass:
        TakeContainerClass(value);
        return Outcome::Used;
    case propid::PidTagSubject:
        TakeSubject(value);
        return Outcome::Used;
    case propid::PidTagBody:
        TakeBody(value);
        return Outcome::Used;
    case propid::PidTagBodyAlternate: {
        // A second source of the plain body, taken only as text and only while no body is set.
        const MessageCore& core = m_item.EnsureMessageCore();
        // In a Unicode file a body of length 0 counts as missing and gives way to the alternate;
        // in an ANSI file only an unset body does. PidTagBody makes no such test, so one with data
        // replaces an alternate met before it.
        const bool noBody = !core.body || (kUnicode && core.bodyLength == 0);
        if (noBody && IsTextType(value.type))
            TakeBody(value);
        return Outcome::Used;
    }
    case propid::PidTagBodyHtml:
        if (value.data)
            m_item.EnsureMessageCore().htmlBody = MakeHtmlBody(*value.data);
        else
            m_item.EnsureMessageCore();
        return Outcome::Used;
    case propid::PidTagRtfCompressed: {
        MessageCore& core = m_item.EnsureMessageCore();
        SetSizedBytes(core.compressedRtf, core.compressedRtfSize, value);
        return Outcome::Used;
    }
    case 0x853A: { // PidLidContacts
        MessageCore& core = m_item.EnsureMessageCore();
        SetSizedBytes(core.contacts, core.contactsSize, value);
        return Outcome::Used;
    }
    case propid::PidTagInternetCodepage:
        if constexpr (kAdvance)
            return Outcome::Unhandled; // the Advance Scan's record has no such field
        // Only recorded here. The session's decoder was fixed in the constructor, so this does not
        // change how later texts are decoded.
        SetField(m_item.EnsureMessageCore().internetCodePage, value);
        return Outcome::Used;
    case kKeywordsId:
        return TakeKeywords(value);
    case kOtherNameId:
    case kIgnoredId:
        return Outcome::Kept;
    default:
        return std::nullopt;
    }
}

// Without a class text the kind becomes ITEM_KIND_OTHER and m_classSeen stays false, so a later
// class value in the row still gets its chance.
template <class Format, ScanKind Kind>
void ParseSession<Format, Kind>::TakeMessageClass(const PropertyValue& value)
{
    SetField(m_item.messageClass, value);
    if (!m_item.messageClass) {
        m_item.kind = ITEM_KIND_OTHER;
        return;
    }
    m_classSeen = true;
    m_item.kind = KindFromMessageClass(m_item.messageClass);
}

template <class Format, ScanKind Kind>
void ParseSession<Format, Kind>::TakeContainerClass(const PropertyValue& value)
{
    SetField(m_item.messageClass, value);
    m_item.kind = KindFromContainerClass(m_item.messageClass);
}

// Stores the subject as a record that separates an optional prefix marker and length from the
// text. The old subject is cleared first, so the last subject value decides, even when it is too
// short to keep.
template <class Format, ScanKind Kind>
void ParseSession<Format, Kind>::TakeSubject(const PropertyValue& value)
{
    MessageCore& core = m_item.EnsureMessageCore();
    core.subject.reset();
    // At least three bytes are required, which also makes the reads of the first unit and of the
    // length at index 2 or 1 below stay in range.
    if (!value.data || value.data->size() <= 2)
        return;
    const std::span<const uint8_t> bytes = *value.data;
    // Units of the stored text: UTF-16 when the type says so (or, in a Unicode file, does not say).
    const bool wide = kUnicode && value.type != PT_STRING8;
    // Text starts at 0x20 or above; a lower first unit is a prefix marker. Wide bytes 48 00 69 00
    // start with 0x48 and are all text, while 01 00 05 00 52 00 give marker 1, prefix length 5 and
    // text from byte 4. The 8-bit form 01 05 52 has its text from byte 2.
    const uint32_t first = wide ? le::U16(bytes.data()) : bytes[0];
    SubjectRecord record;
    if (first >= 0x20) {
        record.text = DecodeText(bytes, value.type);
    } else {
        // A prefix record: the marker character, then a character holding the prefix length.
        record.prefixMarker = static_cast<int8_t>(bytes[0]);
        record.prefixLength = static_cast<int8_t>(bytes[wide ? 2 : 1]);
        const size_t skip = wide ? 4 : 2;
        // A record holding nothing after the length keeps its marker and length, with no text.
        if (bytes.size() > skip)
            record.text = DecodeText(bytes.subspan(skip), value.type);
    }
    core.subject = std::move(record);
}

template <class Format, ScanKind Kind>
void ParseSession<Format, Kind>::TakeBody(const PropertyValue& value)
{
    MessageCore& core = m_item.EnsureMessageCore();
    SetField(core.body, value);
    // A count of stored characters: UTF-16 units for a UTF-16 value, bytes for an 8-bit one.
    const bool wide = value.type == PT_UNICODE || (kUnicode && value.type != PT_STRING8);
    // Ten bytes of UTF-16 give a length of 5, ten 8-bit bytes give 10. A body without data still
    // gets its length from the value's stated size.
    const size_t bytes = ByteCount(value);
    core.bodyLength = static_cast<int32_t>(wide ? bytes / 2 : bytes);
}

template <class Format, ScanKind Kind>
typename ParseSession<Format, Kind>::Outcome ParseSession<Format, Kind>::TakeKeywords(const PropertyValue& value)
{
    MessageCore& core = m_item.EnsureMessageCore();
    // The first list that passes the checks stays, also across calls on the same item. It is
    // stored as raw bytes, count included, and not decoded here.
    if (value.data && !core.keywords && KeepsMultiValue(*value.data)) {
        core.keywords = value.data.ToVector();
        core.keywordsSize = static_cast<int32_t>(value.data->size());
    }
    return Outcome::Used;
}

template <class Format, ScanKind Kind>
std::optional<typename ParseSession<Format, Kind>::Outcome>
ParseSession<Format, Kind>::HandleContact(uint32_t id, const PropertyValue& value)
{
    switch (id) {
    case propid::PidTagDisplayName:
        if (!m_messageMode)
            return Outcome::Kept;
        // In a Unicode file the name is stored on the item alone, though both parts are made. In
        // an ANSI file the contact part gets a copy and no message core is made.
        if constexpr (kUnicode) {
            m_item.EnsureMessageCore();
            m_item.EnsureContactPart();
        } else {
            SetField(m_item.EnsureContactPart().displayName, value);
        }
        SetField(m_item.displayName, value);
        return Outcome::Used;
    case 0x8005: // PidLidFileUnder
        if (m_messageMode)
            SetField(m_item.EnsureContactPart().fileUnder, value);
        return Outcome::Used;
    case propid::PidTagEmailAddress: {
        Text& field = m_item.EnsureContactPart().email1Address;
        // A value whose type is not a text type cannot tell the decoder its encoding, so it goes
        // through DecodeOwnBytes instead.
        if (value.data)
            field = IsTextType(value.type) ? DecodeText(*value.data, value.type) : m_decoder.DecodeOwnBytes(*value.data);
        return Outcome::Used;
    }
    case 0x8083: { // PidLidEmail1EmailAddress: the normal Unicode scan keeps PidTagEmailAddress
        Text& field = m_item.EnsureContactPart().email1Address;
        // As PidTagEmailAddress always overwrites, it wins here in either order in the normal
        // Unicode scan. In the other scans the later of the two with data wins.
        if (!kNormalUnicode || !field)
            SetField(field, value);
        return Outcome::Used;
    }
    case 0x3A27: { // PidTagLocality
        Text& field = m_item.EnsureContactPart().workAddressCity;
        if (!field)
            SetField(field, value);
        return Outcome::Used;
    }
    case 0x8046: { // PidLidWorkAddressCity
        Text& field = m_item.EnsureContactPart().workAddressCity;
        // PidTagLocality fills the same field only when it is empty. With locality "Oslo" followed
        // by "Bergen" here, the normal Unicode scan keeps "Oslo" and the others end with "Bergen";
        // in the reverse order all of them keep "Bergen".
        if (!kNormalUnicode || !field)
            SetField(field, value);
        return Outcome::Used;
    }
    case 0x3A5F: { // PidTagOtherAddressCity
        Text& field = m_item.EnsureContactPart().otherAddressCity;
        if (!field)
            SetField(field, value);
        return Outcome::Used;
    }
    case 0x804F: // PidLidContactUserField1
        if constexpr (kNormalUnicode)
            m_item.EnsureMessageCore();
        SetField(m_item.EnsureContactPart().userField1, value);
        return Outcome::Used;
    default:
        return std::nullopt;
    }
}

template <class Format, ScanKind Kind>
std::optional<typename ParseSession<Format, Kind>::Outcome>
ParseSession<Format, Kind>::HandleAppointment(uint32_t id, const PropertyValue& value)
{
    switch (id) {
    // The whole start and end win over the clip times wherever they stand in the row: a series'
    // clip start is the midnight of its first day, not the time of its occurrences.
    case 0x820D: // PidLidAppointmentStartWhole
        // Only a value with data counts as seen. An empty whole start must not block the clip
        // start from serving as the start.
        if (value.data) {
            SetField(m_item.EnsureAppointmentPart().start, value);
            m_startSeen = true;
        }
        return Outcome::Used;
    case 0x8235: // PidLidClipStart
        SetField(m_item.EnsureAppointmentPart().clipStart, value);
        // With a clip start of 00:00 and a whole start of 09:00, either order ends at 09:00: the
        // flag stops a later clip, and an earlier clip is overwritten. The part pointer is valid
        // because the line above has just made the part.
        if (!m_startSeen)
            SetField(m_item.appointmentPart->start, value);
        return Outcome::Used;
    case 0x820E: // PidLidAppointmentEndWhole
        if (value.data) {
            SetField(m_item.EnsureAppointmentPart().end, value);
            m_endSeen = true;
        }
        return Outcome::Used;
    case 0x8236: // PidLidClipEnd
        SetField(m_item.EnsureAppointmentPart().clipEnd, value);
        if (!m_endSeen)
            SetField(m_item.appointmentPart->end, value);
        return Outcome::Used;
    case 0x8223: // PidLidRecurring
        // The recurrence properties make the appointment part only when they have data, unlike the
        // clip times and the duration, which make it regardless.
        if (value.data)
            SetField(m_item.EnsureAppointmentPart().recurring, value);
        return Outcome::Used;
    case 0x8231: // PidLidRecurrenceType
        if (value.data)
            SetField(m_item.EnsureAppointmentPart().recurrenceType, value);
        return Outcome::Used;
    case 0x8232: // PidLidRecurrencePattern
        if (value.data)
            SetField(m_item.EnsureAppointmentPart().recurrencePattern, value);
        return Outcome::Used;
    case 0x8216: // PidLidAppointmentRecur
        if (value.data) {
            AppointmentPart& appointment = m_item.EnsureAppointmentPart();
            SetSizedBytes(appointment.recurrenceBlob, appointment.recurrenceBlobSize, value);
        }
        return Outcome::Used;
    case 0x8213: // PidLidAppointmentDuration
        SetField(m_item.EnsureAppointmentPart().duration, value);
        return Outcome::Used;
    case 0x8085: { // categories, under the same checks as the keywords
        AppointmentPart& appointment = m_item.EnsureAppointmentPart();
        // The first list that passes stays. Values of PSETID_Address were already turned away in
        // DispatchId, so they cannot take this place.
        if (value.data && !appointment.categories && KeepsMultiValue(*value.data)) {
            appointment.categories = value.data.ToVector();
            appointment.categoriesSize = static_cast<int32_t>(value.data->size());
        }
        return Outcome::Used;
    }
    default:
        return std::nullopt;
    }
}

template <class Format, ScanKind Kind>
std::optional<typename ParseSession<Format, Kind>::Outcome>
ParseSession<Format, Kind>::HandleOther(uint32_t id, const PropertyValue& value)
{
    switch (id) {
    case propid::PidTagComment:
    case propid::PidTagCreationTime:
    case propid::PidTagLastModificationTime:
        // The comment and times are stored on the item itself; a Unicode file makes the message
        // core as well, even though nothing is written to it here.
        if constexpr (kUnicode)
            m_item.EnsureMessageCore();
        if (id == propid::PidTagComment)
            SetField(m_item.comment, value);
        else
            SetField(id == propid::PidTagCreationTime ? m_item.creationTime : m_item.lastModificationTime, value);
        return Outcome::Used;
    case 0x3A0E: // PidTagMailPermission
        // A missing value resets this flag to false, whereas PidTagSendRichInfo below keeps its
        // earlier state when it has no data.
        m_item.EnsureContactPart().mailPermission = value.data && ReadLe(*value.data, 2) != 0;
        return Outcome::Used;
    case 0x3A40: // PidTagSendRichInfo
        if (value.data)
            m_item.EnsureContactPart().sendRichInfo = ReadLe(*value.data, 2) != 0;
        return Outcome::Used;
    case 0x8056: {
        ContactPart& contact = m_item.EnsureContactPart();
        SetSizedBytes(contact.list8056, contact.list8056Size, value);
        return Outcome::Used;
    }
    case 0x3A58: { // PidTagChildrensNames
        ContactPart& contact = m_item.EnsureContactPart();
        SetSizedBytes(contact.childrensNames, contact.childrensNamesSize, value);
        return Outcome::Used;
    }
    case 0x8539: { // PidLidCompanies
        JournalPart& journal = m_item.EnsureJournalPart();
        SetSizedBytes(journal.companies, journal.companiesSize, value);
        return Outcome::Used;
    }
    case 0x8044:
        // The property's presence alone matters: it gives the item a contact part, and the value
        // stays with the row.
        m_item.EnsureContactPart();
        return Outcome::Kept;
    case 0x8112: // PidLidTaskVersion
        if constexpr (!kUnicode)
            return Outcome::Unhandled;
        m_item.EnsureTaskPart();
        return Outcome::Kept;
    case 0x80A5: // PidLidEmail3OriginalEntryId
        return Outcome::Kept;
    case propid::PidLidDistributionListOneOffMembers: {
        // The list is made even without data, so an empty member property still leaves its mark.
        // Member names are decoded in the same code page as the row's other texts.
        MemberList& members = m_item.EnsureMemberList();
        if (value.data)
            ParseOneOffEntryList(*value.data, members, m_decoder.codePage);
        return Outcome::Used;
    }
    case propid::PidTagAttachSize:
    case propid::PidTagAttachDataBinary:
    case propid::PidTagLtpRowId:
    case 0x7FFB: // PidTagExceptionStartTime
    case 0x7FFC: // PidTagExceptionEndTime
    case 0x7FFD: // PidTagAttachmentFlags
    case 0x7FFE: // PidTagAttachmentHidden
        return TakeAttachment(id, value);
    default:
        return std::nullopt;
    }
}

// The properties an attachment keeps that a message has under the same ids or not at all: how it
// is attached, its own display name, its kind as an OID and where it is rendered.
template <class Format, ScanKind Kind>
std::optional<typename ParseSession<Format, Kind>::Outcome>
ParseSession<Format, Kind>::HandleAttachmentOwn(uint32_t id, const PropertyValue& value)
{
    // With no entry to fill, the id goes back to Handle, whose attachment gate then answers Kept.
    if (!m_cursor)
        return std::nullopt;
    AttachmentEntry& entry = *m_cursor;
    switch (id) {
    case 0x3705: SetField(entry.method, value); return Outcome::Used; // PidTagAttachMethod
    case propid::PidTagDisplayName: SetField(entry.displayName, value); return Outcome::Used;
    case 0x370A: SetField(entry.attachTag, value); return Outcome::Used; // PidTagAttachTag
    case 0x370B: // PidTagRenderingPosition
        if (value.data)
            entry.renderingPosition = static_cast<int32_t>(ReadLe(*value.data, 4));
        return Outcome::Used;
    default: return std::nullopt;
    }
}

// Message mode can come here too, since HandleOther does not look at the mode; what matters is
// whether the item has a cursor.
template <class Format, ScanKind Kind>
typename ParseSession<Format, Kind>::Outcome ParseSession<Format, Kind>::TakeAttachment(uint32_t id,
                                                                                      const PropertyValue& value)
{
    if (!m_cursor)
        return Outcome::Kept;
    AttachmentEntry& entry = *m_cursor;
    switch (id) {
    case 0x7FFB: SetField(entry.exceptionStart, value); return Outcome::Used;
    case 0x7FFC: SetField(entry.exceptionEnd, value); return Outcome::Used;
    case 0x7FFD: SetField(entry.attachmentFlags, value); return Outcome::Used;
    case 0x7FFE: SetField(entry.hidden, value); return Outcome::Used;
    default: break;
    }
    if (id == propid::PidTagLtpRowId) {
        if (value.data)
            entry.subnodeNid = static_cast<uint32_t>(ReadLe(*value.data, 4));
    } else if (id == propid::PidTagAttachDataBinary) {
        // The data and its byte count; a value without data keeps a size taken earlier unless it
        // knows its own.
        SetField(entry.data, value);
        // Example: a declared size of 70000 followed by 65000 bytes of data ends as 65000, and in
        // the reverse order the declared size is ignored. A value without data but with a size of
        // 65000 also sets 65000, yet a declared size met later replaces it, because the entry
        // still has no data.
        if (value.data || value.size > 0)
            entry.dataSize = static_cast<uint32_t>(ByteCount(value));
        entry.isStorage = value.objectBytes;
        // At most one of the two flags is set: a PT_OBJECT value counts as an object only when it
        // is not already marked as storage.
        entry.isObject = value.type == 0x000D && !value.objectBytes; // PT_OBJECT
    } else if (value.data && !entry.data) {
        // PidTagAttachSize: the declared size, kept only while no data has been taken.
        entry.dataSize = static_cast<uint32_t>(ReadLe(*value.data, 4));
    }
    return Outcome::Used;
}

// Returns -1 for a null row or item and 0 otherwise, however many values were used. Every mode but
// PARSE_MODE_ATTACHMENT is treated as message mode.
template <class Format, ScanKind Kind>
int32_t PropertyParser<Format, Kind>::ParseProperties(PropertyRow* row, FoundItem* item, int32_t mode,
                                                      uint32_t codePage)
{
    if (!row || !item)
        return -1;
    // The whole row is read for its code page first, so a text before the code page property is
    // decoded in it too.
    ParseSession<Format, Kind> session(*item, mode != PARSE_MODE_ATTACHMENT, RowCodePage(*row, codePage));
    // Zero is passed in place of the caller's code page so that a mere default is not recorded as
    // declared by the row. A page already recorded is kept.
    if (mode != PARSE_MODE_ATTACHMENT && !item->declaredCodePage)
        item->declaredCodePage = RowCodePage(*row, 0);
    // The row is changed by this loop: a second pass over it would find the unhandled values
    // without their data.
    for (PropertyValue& value : row->values) {
        if (session.Handle(value) == ParseSession<Format, Kind>::Outcome::Unhandled)
            value.data.reset(); // released early; the row's own release skips it
    }
    return 0;
}

// The member definitions live in this source file, so other files can link only to the
// combinations instantiated here. A new format or scan kind needs its own line.
template class PropertyParser<UnicodeFormat, ScanKind::Normal>;
template class PropertyParser<AnsiFormat, ScanKind::Normal>;
template class PropertyParser<UnicodeFormat, ScanKind::Advance>;
template class PropertyParser<AnsiFormat, ScanKind::Advance>;
