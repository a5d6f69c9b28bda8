#pragma once
// Recipes for the items a mailbox holds: a plain description of a mail, appointment, contact,
// distribution list, task, journal entry or sticky note becomes a pstwriter::Message carrying the
// properties Outlook needs to show it (message class, subject, sender and recipients, times, flags,
// code page, bodies, the named properties of its kind) and its attachments and embedded messages.
// Texts are UTF-16; times are FILETIME values (100-ns intervals since 1601-01-01 UTC).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PstStore.h"

namespace pstwriter {

enum class ItemKind { Mail, Appointment, Contact, DistList, Task, Journal, Note };

// Property sets of the named properties the recipes write, as stored.
extern const Guid kPsetidAppointment; // {00062002-0000-0000-C000-000000000046}
extern const Guid kPsetidTask;        // {00062003-0000-0000-C000-000000000046}
extern const Guid kPsetidAddress;     // {00062004-0000-0000-C000-000000000046}
extern const Guid kPsetidCommon;      // {00062008-0000-0000-C000-000000000046}
extern const Guid kPsetidLog;         // {0006200A-0000-0000-C000-000000000046}
extern const Guid kPsetidNote;        // {0006200E-0000-0000-C000-000000000046}

// A person: display name and SMTP address.
struct ItemAddress {
    std::u16string name;
    std::u16string email;
};

struct ItemRecipient {
    enum Type : int32_t { To = 1, Cc = 2, Bcc = 3 };
    ItemAddress address;
    Type type = To;
};

struct ItemDescription;

// An attachment by value (fileName and data), or an embedded message when `embedded` is set.
struct ItemAttachment {
    std::u16string fileName;           // the long file name; the short one and the extension follow from it
    std::u16string mimeTag;            // empty: guessed from the extension
    std::vector<uint8_t> data;
    std::shared_ptr<ItemDescription> embedded;
    std::u16string contentId{};        // empty: none written (an HTML body names it as cid:)
    std::u16string contentLocation{};  // empty: none written
};

struct AppointmentFields {
    uint64_t start = 0;
    uint64_t end = 0;
    std::u16string location;
    bool allDay = false;
    int32_t busyStatus = 2;            // 0 free, 1 tentative, 2 busy, 3 out of office
    bool recurring = false;
    int32_t conferencingType = -1;     // -1 none written; 0 NetMeeting, 1 NetShow, 2 Exchange
    int32_t dailyOccurrences = 0;      // above 0: a daily series of that many (recurring, with its pattern)
    // Of a daily series: occurrences (0 the first) deleted, and occurrences moved (each kept as an
    // exception embedded in the series, with its own times and location).
    struct ChangedOccurrence {
        int32_t occurrence = 0;
        uint64_t start = 0, end = 0;
        std::u16string location;
    };
    std::vector<int32_t> deletedOccurrences;
    std::vector<ChangedOccurrence> changedOccurrences;
};

// A postal address of a contact.
struct ContactAddress {
    std::u16string street, city, state, postalCode, country;
    bool Empty() const { return street.empty() && city.empty() && state.empty() && postalCode.empty() && country.empty(); }
};

struct ContactFields {
    std::u16string givenName;
    std::u16string surname;
    std::u16string fileAs;             // empty: "Surname, Given name"
    std::u16string email;
    std::u16string businessPhone;
    std::u16string companyName;
    std::u16string email2, email3;
    std::u16string homePhone, mobilePhone;
    ContactAddress businessAddress, homeAddress;
    uint64_t birthday = 0;             // 0: none
};

struct TaskFields {
    uint64_t start = 0;
    uint64_t due = 0;
    int32_t status = 0;                // 0 not started, 1 in progress, 2 complete, 3 waiting, 4 deferred
    double percentComplete = 0.0;      // 0.0 to 1.0
    std::u16string owner;
};

struct JournalFields {
    std::u16string type = u"Phone call";
    uint64_t start = 0;
    uint64_t end = 0;
};

// One item. The fields of the other kinds are ignored.
struct ItemDescription {
    ItemKind kind = ItemKind::Mail;
    std::u16string subject;            // see DisplayedSubject
    ItemAddress sender;
    std::vector<ItemRecipient> recipients;
    uint64_t deliveryTime = 0;         // 0: none (also for the submit, creation and modification times,
    uint64_t submitTime = 0;           //    which then take the delivery time)
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    bool read = true;
    int32_t importance = 1;            // 0 low, 1 normal, 2 high
    uint32_t codePage = 1252;          // PR_MESSAGE_CODEPAGE
    std::u16string body;               // PR_BODY_W
    std::string html;                  // PR_HTML, UTF-8 (PR_INTERNET_CPID 65001)
    std::string rtf;                   // an RTF document, stored as PR_RTF_COMPRESSED
    std::optional<int32_t> reminderMinutes; // PSETID_Common reminder, minutes before the start or due date
    AppointmentFields appointment;
    ContactFields contact;
    std::vector<ItemAddress> members;  // a distribution list's one-off members
    TaskFields task;
    JournalFields journal;
    int32_t noteColor = 3;             // 0 blue, 1 green, 2 pink, 3 yellow, 4 white
    std::vector<ItemAttachment> attachments;
};

// The message of the item. Embedded messages deeper than kMaxEmbeddingDepth are left out.
constexpr int kMaxEmbeddingDepth = 16;
Message BuildMessage(const ItemDescription& item);

// "IPM.Note", "IPM.Appointment", "IPM.Contact", "IPM.DistList", "IPM.Task", "IPM.Activity",
// "IPM.StickyNote".
std::u16string MessageClassOf(ItemKind kind);
// "IPF.Note", "IPF.Appointment", "IPF.Contact", "IPF.Task", "IPF.Journal", "IPF.StickyNote" (a
// distribution list lives in a contacts folder).
std::u16string ContainerClassOf(ItemKind kind);
// "mail", "appointment", "contact", "distlist", "task", "journal", "note", and back.
std::string_view KindName(ItemKind kind);
std::optional<ItemKind> KindFromName(std::string_view name);

// The subject a sticky note shows: its body's first line.
std::u16string NoteTitle(const std::u16string& body);
// The subject the item is written with: its own; for a sticky note without one its body's first
// line, for a contact without one its display name.
std::u16string DisplayedSubject(const ItemDescription& item);

// A one-off entry id (UTF-16 strings) naming an SMTP address, or an address of another type.
std::vector<uint8_t> OneOffEntryId(const ItemAddress& address);
std::vector<uint8_t> OneOffEntryId(const ItemAddress& address, std::u16string_view addressType);
// A distribution list's checksum: the CRC-32 of its member entry ids, back to back.
uint32_t MemberChecksum(const std::vector<std::vector<uint8_t>>& entries);
// Values in the variable-size multi-value layout: a count, one offset per value, the values.
std::vector<uint8_t> MultiValueBinary(const std::vector<std::vector<uint8_t>>& values);
// The RTF document as a PR_RTF_COMPRESSED value in its uncompressed form ("MELA").
std::vector<uint8_t> UncompressedRtf(std::string_view rtf);
// The RTF document of a plain text (what a body without its own RTF looks like in rich text).
std::string RtfFromPlainText(const std::u16string& text);

// A FILETIME from seconds since 1970-01-01 UTC.
constexpr uint64_t FileTimeFromUnix(int64_t seconds)
{
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

} // namespace pstwriter
