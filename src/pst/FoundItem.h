#pragma once
// FoundItem: one folder or message read from a mailbox file, as the property parser fills it and
// the post, write and export routines read it. Plain records with public fields; a part stays null
// until the parser meets one of its properties, and every field of a fresh record is 0 or empty.
//
// Field types:
//   Text    - UTF-16 text, or nullopt when the property was not met. Every text is decoded once, as
//             the parser reads it, by its property type and the item's code page (see TextDecode.h),
//             the same in Unicode and ANSI files; readers take it as it is. It is cut at its first
//             U+0000 and never holds one, and it is well-formed (an unpaired surrogate of the file
//             becomes U+FFFD).
//   Bytes   - a copy of a property's raw value, or nullopt when not met. The vector knows its own
//             length; where the value's byte count is part of the record it also sits in the
//             "...Size" field that follows, which the parser may set when the value has no data.
//   RawTime - a FILETIME (100-ns intervals since 1601-01-01 UTC) exactly as stored, unconverted;
//             0 when the property was not met. A stored FILETIME of 0 reads as "not met" too, which
//             is the same to every reader (no recovered date lies in 1601).
//   Integers and the one double hold the first bytes of the value, little-endian, unchanged; a
//   boolean property arrives as a 32-bit value and is kept as such.
// The comment on each field names the property that fills it: a property tag id, or "LID" and the
// long id of a numeric named property.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ItemKinds.h"

using Text = std::optional<std::u16string>;
using Bytes = std::optional<std::vector<uint8_t>>;
using RawTime = uint64_t;

// ---------------------------------------------------------------------------------------------
// Message records
// ---------------------------------------------------------------------------------------------

// The subject of a message, split into its prefix and its text. A subject whose first character is a
// control character (the stored prefix marker) keeps its first two characters out of the text.
struct SubjectRecord {
    int32_t prefixMarker = 0; // 0 when the first byte is printable, else that byte (signed)
    int32_t prefixLength = 0; // 0 when printable, else byte 2 (Unicode) or byte 1 (ANSI), signed
    Text text;                // the whole subject, or the subject after its first two characters
};

// The message's own texts, times, bodies and addresses.
struct MessageCore {
    Text body;                  // 0x1000 PidTagBody; 0x6619 only while no body is set
    int32_t bodyLength = 0;     // stored characters of the value that filled body (bytes/2 in Unicode files)
    Text displayBcc;            // 0x0E02 PidTagDisplayBcc
    Text displayCc;             // 0x0E03 PidTagDisplayCc
    RawTime clientSubmitTime = 0; // 0x0039 PidTagClientSubmitTime
    Bytes conversationIndex;    // 0x0071 PidTagConversationIndex
    RawTime deliveryTime = 0;   // 0x0E06 PidTagMessageDeliveryTime
    int32_t messageFlags = 0;   // 0x0E07 PidTagMessageFlags
    int32_t flagStatus = 0;     // 0x1090 PidTagFlagStatus
    Text transportMessageHeaders; // 0x007D PidTagTransportMessageHeaders
    // 0x1013 PidTagBodyHtml wrapped as "<HTML><BODY>" value "</BODY></HTML>" (see MakeHtmlBody); the
    // value's bytes are not decoded (the internet code page tells how to read them).
    Bytes htmlBody;
    int32_t importance = 0;     // 0x0017 PidTagImportance
    bool importancePresent = false; // 0x0017 was met with a value (0, low importance, is a value)
    Bytes compressedRtf;        // 0x1009 PidTagRtfCompressed, still compressed
    int32_t compressedRtfSize = 0; // byte count of 0x1009 (set also when the value has no data)
    Text inReplyToId;           // 0x1042 PidTagInReplyToId
    Text internetMessageId;     // 0x1035 PidTagInternetMessageId
    int32_t iconIndex = 0;      // 0x1080 PidTagIconIndex
    Text receivedBySearchKey;   // 0x0051 PidTagReceivedBySearchKey (binary taken as text)
    Text receivedRepresentingSearchKey; // 0x0052 PidTagReceivedRepresentingSearchKey (taken as text)
    Text sentRepresentingSearchKey; // 0x003B PidTagSentRepresentingSearchKey (taken as text)
    Text sentRepresentingName;  // 0x0042 PidTagSentRepresentingName
    Text senderName;            // 0x0C1A PidTagSenderName
    int32_t priority = 0;       // 0x0026 PidTagPriority: 1 urgent, 0 normal, -1 not urgent
    bool priorityPresent = false; // 0x0026 was met with a value
    Text senderSearchKey;       // 0x0C1D PidTagSenderSearchKey (taken as text)
    Text conversationTopic;     // 0x0070 PidTagConversationTopic
    Text receivedByAddressType; // 0x0075 PidTagReceivedByAddressType
    Text receivedByEmailAddress; // 0x0076 PidTagReceivedByEmailAddress
    Text receivedRepresentingAddressType; // 0x0077 PidTagReceivedRepresentingAddressType
    Text receivedRepresentingEmailAddress; // 0x0078 PidTagReceivedRepresentingEmailAddress
    Text replyRecipientNames;   // 0x0050 PidTagReplyRecipientNames
    Text originalMessageId;     // 0x1046 PidTagOriginalMessageId
    Text sentRepresentingAddressType; // 0x0064 PidTagSentRepresentingAddressType
    Text sentRepresentingEmailAddress; // 0x0065 PidTagSentRepresentingEmailAddress
    Text senderAddressType;     // 0x0C1E PidTagSenderAddressType
    Text senderEmailAddress;    // 0x0C1F PidTagSenderEmailAddress
    Text displayTo;             // 0x0E04 PidTagDisplayTo
    std::optional<SubjectRecord> subject; // 0x0037 PidTagSubject; none when shorter than 3 bytes or no data
    Bytes keywords;             // string-named "Keywords": multi-valued string as stored (see SplitMultiValue)
    int32_t keywordsSize = 0;   // byte count of "Keywords" (set only when the bytes are kept)
    Bytes contacts;             // LID 0x853A PidLidContacts: multi-valued string as stored
    int32_t contactsSize = 0;   // byte count of LID 0x853A (set also when the value has no data)
    int32_t messageSize = 0;    // 0x0E08 PidTagMessageSize
    Text originalDisplayBcc;    // 0x0072 PidTagOriginalDisplayBcc
    Text originalDisplayCc;     // 0x0073 PidTagOriginalDisplayCc
    Text originalDisplayTo;     // 0x0074 PidTagOriginalDisplayTo
    RawTime reportTime = 0;     // 0x0032 PidTagReportTime
    RawTime originalSubmitTime = 0; // 0x004E PidTagOriginalSubmitTime
    Text originalSubject;       // 0x0049 PidTagOriginalSubject
    // 0x3FDE PidTagInternetCodepage. Filled by the normal scan only: the Advance Scan never sets it,
    // and readers of Advance Scan items take no code page from it.
    int32_t internetCodePage = 0;
};

// A folder's own properties.
struct FolderPart {
    Bytes wastebasketEntryId;   // 0x35E3 PidTagIpmWastebasketEntryId
    int32_t contentCount = 0;   // 0x3602 PidTagContentCount
    Bytes finderEntryId;        // 0x35E7 PidTagFinderEntryId
    Bytes ipmSubtreeEntryId;    // 0x35E0 PidTagIpmSubtreeEntryId
    int32_t unreadCount = 0;    // 0x3603 PidTagContentUnreadCount
};

// One attachment: filled in attachment mode from the attachment table's row, then from the
// attachment's own property context.
struct AttachmentEntry {
    Text fileName;              // 0x3704 PidTagAttachFilename
    Text longFileName;          // 0x3707 PidTagAttachLongFilename
    Text mimeTag;               // 0x370E PidTagAttachMimeTag
    Bytes data;                 // 0x3701 PidTagAttachDataBinary (never the size property)
    Text contentId;             // 0x3712 PidTagAttachContentId
    Text contentLocation;       // 0x3713 PidTagAttachContentLocation
    uint32_t dataSize = 0;      // byte count of data; 0x0E20 PidTagAttachSize while no data was taken
    uint32_t subnodeNid = 0;    // 0x67F2 PidTagLtpRowId: NID of the subnode holding the attachment's context
    bool isObject = false;      // 0x3701 held an embedded message, not bytes
    // 0x3701 held an OLE object: data is its storage as a compound document (none when its bytes were
    // not read, or could not be), dataSize the object's byte count.
    bool isStorage = false;
    int32_t method = 0;         // 0x3705 PidTagAttachMethod (6 an OLE object)
    Text displayName;           // 0x3001 PidTagDisplayName of the attachment
    Bytes attachTag;            // 0x370A PidTagAttachTag (the object's kind as an OID)
    std::optional<int32_t> renderingPosition; // 0x370B PidTagRenderingPosition
    RawTime exceptionStart = 0; // 0x7FFB PidTagExceptionStartTime (an occurrence a series changed)
    RawTime exceptionEnd = 0;   // 0x7FFC PidTagExceptionEndTime
    int32_t attachmentFlags = 0; // 0x7FFD PidTagAttachmentFlags
    int32_t hidden = 0;         // 0x7FFE PidTagAttachmentHidden
};

// One row of the recipient table.
struct RecipientEntry {
    Text addressType;           // 0x3002 PidTagAddressType
    Text displayName;           // 0x3001 PidTagDisplayName
    uint32_t recipientType = 0; // 0x0C15 PidTagRecipientType: 0 originator, 1 To, 2 Cc, 3 Bcc
    Text emailAddress;          // 0x3003 PidTagEmailAddress
    Text smtpAddress;           // 0x39FE PidTagSmtpAddress
    Text transmittableDisplayName; // 0x3A20 PidTagTransmittableDisplayName
};

// ---------------------------------------------------------------------------------------------
// Item-type parts. A part belongs to a family of properties, not to a kind of item: any item that
// carries one of its properties gets the part, so readers decide by the item's kind.
// ---------------------------------------------------------------------------------------------

// Contact and address properties.
struct ContactPart {
    Text workAddressPostalCode; // LID 0x8048 PidLidWorkAddressPostalCode
    Text text80CF;              // LID 0x80CF
    Text account;               // 0x3A00 PidTagAccount
    Text email1Address;         // 0x3003 PidTagEmailAddress or LID 0x8083 PidLidEmail1EmailAddress
    Text email1OriginalDisplayName; // LID 0x8084 PidLidEmail1OriginalDisplayName
    Text email1AddressType;     // LID 0x8082 PidLidEmail1AddressType
    Text email2Address;         // LID 0x8093 PidLidEmail2EmailAddress
    Text email2OriginalDisplayName; // LID 0x8094 PidLidEmail2OriginalDisplayName
    Text email2AddressType;     // LID 0x8092 PidLidEmail2AddressType
    Text email3Address;         // LID 0x80A3 PidLidEmail3EmailAddress
    Text email3OriginalDisplayName; // LID 0x80A4 PidLidEmail3OriginalDisplayName
    Text email3AddressType;     // LID 0x80A2 PidLidEmail3AddressType
    Text assistant;             // 0x3A30 PidTagAssistant
    Text assistantTelephoneNumber; // 0x3A2E PidTagAssistantTelephoneNumber
    Text billing;               // LID 0x8535 PidLidBilling
    RawTime birthday = 0;       // 0x3A42 PidTagBirthday
    Text workAddress;           // LID 0x801B PidLidWorkAddress
    Text workAddressCity;       // 0x3A27 PidTagLocality or LID 0x8046 PidLidWorkAddressCity
    Text country;               // 0x3A26 PidTagCountry
    Text businessFaxNumber;     // 0x3A24 PidTagBusinessFaxNumber
    Text businessHomePage;      // 0x3A51 PidTagBusinessHomePage
    Text businessTelephoneNumber; // 0x3A08 PidTagBusinessTelephoneNumber
    Text business2TelephoneNumber; // 0x3A1B PidTagBusiness2TelephoneNumber
    Text postOfficeBox;         // 0x3A2B PidTagPostOfficeBox
    Text postalCode;            // 0x3A2A PidTagPostalCode
    Text stateOrProvince;       // 0x3A28 PidTagStateOrProvince
    Text streetAddress;         // 0x3A29 PidTagStreetAddress
    Text carTelephoneNumber;    // 0x3A1E PidTagCarTelephoneNumber
    Text companyMainTelephoneNumber; // 0x3A57 PidTagCompanyMainTelephoneNumber
    Text companyName;           // 0x3A16 PidTagCompanyName
    Text workAddressCountry;    // LID 0x8049 PidLidWorkAddressCountry
    Bytes list8056;             // LID 0x8056: multi-valued string as stored
    int32_t list8056Size = 0;   // byte count of LID 0x8056 (set also when the value has no data)
    int32_t number8057 = 0;     // LID 0x8057
    Text email1DisplayName;     // LID 0x8080 PidLidEmail1DisplayName
    Text email2DisplayName;     // LID 0x8090 PidLidEmail2DisplayName
    Text email3DisplayName;     // LID 0x80A0 PidLidEmail3DisplayName
    Text text80A1;              // LID 0x80A1
    Text computerNetworkName;   // 0x3A49 PidTagComputerNetworkName
    Text customerId;            // 0x3A4A PidTagCustomerId
    Text callbackTelephoneNumber; // 0x3A02 PidTagCallbackTelephoneNumber
    Bytes childrensNames;       // 0x3A58 PidTagChildrensNames: multi-valued string as stored
    int32_t childrensNamesSize = 0; // byte count of 0x3A58 (set also when the value has no data)
    Text postalAddress;         // 0x3A15 PidTagPostalAddress
    Text departmentName;        // 0x3A18 PidTagDepartmentName
    Text displayNamePrefix;     // 0x3A45 PidTagDisplayNamePrefix
    Text givenName;             // 0x3A06 PidTagGivenName
    Text displayName;           // 0x3001 PidTagDisplayName in message mode; ANSI files only
    Text flagRequest;           // LID 0x8530 PidLidFlagRequest
    Text freeBusyLocation;      // LID 0x80D8 PidLidFreeBusyLocation
    Text ftpSite;               // 0x3A4C PidTagFtpSite
    Text fileUnder;             // LID 0x8005 PidLidFileUnder, message mode only
    int16_t gender = 0;         // 0x3A4D PidTagGender
    Text governmentIdNumber;    // 0x3A07 PidTagGovernmentIdNumber
    Text hobbies;               // 0x3A43 PidTagHobbies
    Text homeAddress;           // LID 0x801A PidLidHomeAddress
    Text homeAddressCity;       // 0x3A59 PidTagHomeAddressCity
    Text homeAddressCountry;    // 0x3A5A PidTagHomeAddressCountry
    Text homeFaxNumber;         // 0x3A25 PidTagHomeFaxNumber
    Text homeTelephoneNumber;   // 0x3A09 PidTagHomeTelephoneNumber
    Text home2TelephoneNumber;  // 0x3A2F PidTagHome2TelephoneNumber
    Text homeAddressPostOfficeBox; // 0x3A5E PidTagHomeAddressPostOfficeBox
    Text homeAddressPostalCode; // 0x3A5B PidTagHomeAddressPostalCode
    Text homeAddressStateOrProvince; // 0x3A5C PidTagHomeAddressStateOrProvince
    Text homeAddressStreet;     // 0x3A5D PidTagHomeAddressStreet
    Text instantMessagingAddress; // LID 0x8062 PidLidInstantMessagingAddress
    Text initials;              // 0x3A0A PidTagInitials
    Text isdnNumber;            // 0x3A2D PidTagIsdnNumber
    Text title;                 // 0x3A17 PidTagTitle
    Text keyword;               // 0x3A0B PidTagKeyword
    Text language;              // 0x3A0C PidTagLanguage
    Text location;              // 0x3A0D PidTagLocation
    int32_t mailPermission = 0; // 0x3A0E PidTagMailPermission: 1 when its first 16 bits are nonzero
    Text managerName;           // 0x3A4E PidTagManagerName
    Text middleName;            // 0x3A44 PidTagMiddleName
    Text mileage;               // LID 0x8534 PidLidMileage
    Text mobileTelephoneNumber; // 0x3A1C PidTagMobileTelephoneNumber
    Text nickname;              // 0x3A4F PidTagNickname
    Text officeLocation;        // 0x3A19 PidTagOfficeLocation
    Text organizationalIdNumber; // 0x3A10 PidTagOrganizationalIdNumber
    Text otherAddress;          // LID 0x801C PidLidOtherAddress
    Text otherAddressCity;      // 0x3A5F PidTagOtherAddressCity; the first value met stays
    Text otherAddressCountry;   // 0x3A60 PidTagOtherAddressCountry
    Text otherTelephoneNumber;  // 0x3A1F PidTagOtherTelephoneNumber
    Text otherAddressPostOfficeBox; // 0x3A64 PidTagOtherAddressPostOfficeBox
    Text otherAddressPostalCode; // 0x3A61 PidTagOtherAddressPostalCode
    Text otherAddressStateOrProvince; // 0x3A62 PidTagOtherAddressStateOrProvince
    Text otherAddressStreet;    // 0x3A63 PidTagOtherAddressStreet
    Text pagerTelephoneNumber;  // 0x3A21 PidTagPagerTelephoneNumber
    Text personalHomePage;      // 0x3A50 PidTagPersonalHomePage
    Text preferredByName;       // 0x3A47 PidTagPreferredByName
    Text primaryFaxNumber;      // 0x3A23 PidTagPrimaryFaxNumber
    Text primaryTelephoneNumber; // 0x3A1A PidTagPrimaryTelephoneNumber
    Text profession;            // 0x3A46 PidTagProfession
    Text radioTelephoneNumber;  // 0x3A1D PidTagRadioTelephoneNumber
    int32_t sendRichInfo = 0;   // 0x3A40 PidTagSendRichInfo: 1 when its first 16 bits are nonzero
    Text spouseName;            // 0x3A48 PidTagSpouseName
    Text generation;            // 0x3A05 PidTagGeneration
    Text surname;               // 0x3A11 PidTagSurname
    Text telexNumber;           // 0x3A2C PidTagTelexNumber
    Text transmittableDisplayName; // 0x3A20 PidTagTransmittableDisplayName
    Text ttyTddTelephoneNumber; // 0x3A4B PidTagTelecommunicationsDeviceForDeafTelephoneNumber
    Text userField1;            // LID 0x804F PidLidContactUserField1
    Text userField2;            // LID 0x8050 PidLidContactUserField2
    Text userField3;            // LID 0x8051 PidLidContactUserField3
    Text userField4;            // LID 0x8052 PidLidContactUserField4
    RawTime weddingAnniversary = 0; // 0x3A41 PidTagWeddingAnniversary
};

// Calendar properties.
struct AppointmentPart {
    RawTime end = 0;            // LID 0x820E PidLidAppointmentEndWhole, else LID 0x8236 PidLidClipEnd
    Text location;              // LID 0x8208 PidLidLocation
    RawTime reminderSignalTime = 0; // LID 0x8560 PidLidReminderSignalTime
    RawTime start = 0;          // LID 0x820D PidLidAppointmentStartWhole, else LID 0x8235 PidLidClipStart
    Text timeZoneDescription;   // LID 0x8234 PidLidTimeZoneDescription
    int32_t busyStatus = 0;     // LID 0x8205 PidLidBusyStatus
    int32_t color = 0;          // LID 0x8214 PidLidAppointmentColor
    int32_t stateFlags = 0;     // LID 0x8217 PidLidAppointmentStateFlags
    int32_t subtype = 0;        // LID 0x8215 PidLidAppointmentSubType (nonzero: all-day)
    int32_t reminderDelta = 0;  // LID 0x8501 PidLidReminderDelta
    int32_t reminderSet = 0;    // LID 0x8503 PidLidReminderSet
    int32_t duration = 0;       // LID 0x8213 PidLidAppointmentDuration; normal scan only
    int32_t conferencingCheck = 0; // LID 0x8240 PidLidConferencingCheck
    int32_t conferencingType = 0; // LID 0x8241 PidLidConferencingType
    Text organizerAlias;        // LID 0x8243 PidLidOrganizerAlias
    Text directory;             // LID 0x8242 PidLidDirectory
    int32_t isPrivate = 0;      // LID 0x8506 PidLidPrivate
    Text netShowUrl;            // LID 0x8248 PidLidNetShowUrl
    Bytes categories;           // LID 0x8085: multi-valued string as stored (a second source of categories)
    int32_t categoriesSize = 0; // byte count of LID 0x8085 (set only when the bytes are kept)
    int32_t recurring = 0;      // LID 0x8223 PidLidRecurring (only with data)
    int32_t recurrenceType = 0; // LID 0x8231 PidLidRecurrenceType (only with data)
    Text recurrencePattern;     // LID 0x8232 PidLidRecurrencePattern (only with data)
    Bytes recurrenceBlob;       // LID 0x8216 PidLidAppointmentRecur, as stored (only with data)
    int32_t recurrenceBlobSize = 0; // byte count of LID 0x8216 (only with data)
    RawTime clipStart = 0;      // LID 0x8235 PidLidClipStart
    RawTime clipEnd = 0;        // LID 0x8236 PidLidClipEnd
    RawTime exceptionReplaceTime = 0; // LID 0x8228 PidLidExceptionReplaceTime: the occurrence an exception replaces
    Bytes timeZoneStruct;       // LID 0x8233 PidLidTimeZoneStruct, as stored
    Bytes timeZoneDefinitionRecur; // LID 0x8260 PidLidAppointmentTimeZoneDefinitionRecur, as stored
};

// Journal properties.
struct JournalPart {
    RawTime logEnd = 0;         // LID 0x8708 PidLidLogEnd
    RawTime logStart = 0;       // LID 0x8706 PidLidLogStart
    Text logType;               // LID 0x8700 PidLidLogType or LID 0x8712 PidLidLogTypeDesc, the later wins
    Bytes companies;            // LID 0x8539 PidLidCompanies: multi-valued string as stored
    int32_t companiesSize = 0;  // byte count of LID 0x8539 (set also when the value has no data)
    int32_t logDuration = 0;    // LID 0x8707 PidLidLogDuration
    int32_t sideEffects = 0;    // LID 0x8510 PidLidSideEffects
};

// Sticky-note properties.
struct NotePart {
    int32_t color = 0;          // LID 0x8B00 PidLidNoteColor
    bool colorPresent = false;  // 0x8B00 was met with a value (0 is blue)
    int32_t height = 0;         // LID 0x8B03 PidLidNoteHeight
    int32_t width = 0;          // LID 0x8B02 PidLidNoteWidth
    int32_t x = 0;              // LID 0x8B04 PidLidNoteX
    int32_t y = 0;              // LID 0x8B05 PidLidNoteY
};

// Task and reminder properties.
struct TaskPart {
    int32_t status = 0;         // LID 0x8101 PidLidTaskStatus
    int32_t actualEffort = 0;   // LID 0x8110 PidLidTaskActualEffort
    int32_t estimatedEffort = 0; // LID 0x8111 PidLidTaskEstimatedEffort
    Text owner;                 // LID 0x811F PidLidTaskOwner
    RawTime dueDate = 0;        // LID 0x8105 PidLidTaskDueDate
    RawTime startDate = 0;      // LID 0x8104 PidLidTaskStartDate
    RawTime dateCompleted = 0;  // LID 0x810F PidLidTaskDateCompleted
    int32_t complete = 0;       // LID 0x811C PidLidTaskComplete
    int32_t teamTask = 0;       // LID 0x8103 PidLidTeamTask
    RawTime reminderTime = 0;   // LID 0x8502 PidLidReminderTime (creates this part on any item)
    Text reminderFileParameter; // LID 0x851F PidLidReminderFileParameter
    int32_t reminderPlaySound = 0; // LID 0x851E PidLidReminderPlaySound
    double percentComplete = 0.0; // LID 0x8102 PidLidPercentComplete (all eight bytes)
    Bytes recurrence;           // LID 0x8116 PidLidTaskRecurrence, as stored
    int32_t recurring = 0;      // LID 0x8126 PidLidTaskFRecurring
};

// One member of a distribution list, from one one-off entry of LID 0x8054. The entry stores 8-bit
// strings (in the item's code page) or UTF-16LE strings; both are decoded like every other text. A
// string the entry does not give, or one too short to keep, is nullopt.
struct MemberEntry {
    Text displayName;           // the one-off entry's display name
    Text addressType;           // the one-off entry's address type (such as SMTP)
    Text emailAddress;          // the one-off entry's e-mail address
};

// The members of a distribution list, LID 0x8054 PidLidDistributionListOneOffMembers; each list
// keeps the order of its entries in the value, and both only grow while the item is read.
struct MemberList {
    std::vector<MemberEntry> members8Bit;  // entries that store 8-bit strings
    std::vector<MemberEntry> membersUtf16; // entries that store UTF-16LE strings
};

// ---------------------------------------------------------------------------------------------
// The item
// ---------------------------------------------------------------------------------------------

// One folder or message. Owns every part, list and value reachable from it except through the
// attachment cursor. Movable, not copyable (moving keeps the attachment entries where they are, so
// the cursor stays valid). Released with PstReadHelper::FreeFoundItem or by its owning pointer.
struct FoundItem {
    std::unique_ptr<MessageCore> messageCore;  // the message part; null when no message property was met
    std::unique_ptr<FolderPart> folderPart;
    std::unique_ptr<ContactPart> contactPart;
    std::unique_ptr<AppointmentPart> appointmentPart;
    std::unique_ptr<JournalPart> journalPart;
    std::unique_ptr<NotePart> notePart;
    std::unique_ptr<TaskPart> taskPart;
    std::unique_ptr<MemberList> memberList;    // the distribution list's members
    std::deque<AttachmentEntry> attachments;   // one entry per row of the attachment table
    AttachmentEntry* pAttachmentCursor = nullptr; // entry filled in attachment mode; not owned
    ItemKind kind = ITEM_KIND_NONE;            // from 0x001A PidTagMessageClass or 0x3613 PidTagContainerClass
    Text messageClass;          // 0x001A PidTagMessageClass (the first met) or 0x3613 PidTagContainerClass, the later
    Text displayName;           // 0x3001 PidTagDisplayName, message mode only
    Text comment;               // 0x3004 PidTagComment
    RawTime creationTime = 0;   // 0x3007 PidTagCreationTime (the item's own; attachments do not touch it)
    RawTime lastModificationTime = 0; // 0x3008 PidTagLastModificationTime (likewise)
    std::vector<RecipientEntry> recipients; // the recipient table's rows, in table order
    // The code page the message declares for its 8-bit texts (0x3FFD PidTagMessageCodepage, else
    // 0x3FDE PidTagInternetCodepage, when it is one that can read them); 0 when it declares none.
    // Both scans fill it, the texts above being decoded in it already.
    uint32_t declaredCodePage = 0;

    // A new item with every part null and every field 0.
    static std::unique_ptr<FoundItem> Create() { return std::make_unique<FoundItem>(); }

    // The part, created zero-filled on first need; never replaced once it exists.
    MessageCore& EnsureMessageCore() { return Ensure(messageCore); }
    FolderPart& EnsureFolderPart() { return Ensure(folderPart); }
    ContactPart& EnsureContactPart() { return Ensure(contactPart); }
    AppointmentPart& EnsureAppointmentPart() { return Ensure(appointmentPart); }
    JournalPart& EnsureJournalPart() { return Ensure(journalPart); }
    NotePart& EnsureNotePart() { return Ensure(notePart); }
    TaskPart& EnsureTaskPart() { return Ensure(taskPart); }
    MemberList& EnsureMemberList() { return Ensure(memberList); }

private:
    template <typename Part>
    static Part& Ensure(std::unique_ptr<Part>& part)
    {
        if (!part)
            part = std::make_unique<Part>();
        return *part;
    }
};

// ---------------------------------------------------------------------------------------------
// Value helpers shared by the parsers and the readers
// ---------------------------------------------------------------------------------------------

// The HTML body as the message core keeps it: "<HTML><BODY>", the value's bytes unchanged,
// "</BODY></HTML>".
std::vector<uint8_t> MakeHtmlBody(std::span<const uint8_t> value);

// The values of a multi-valued string as stored (a 32-bit count, one 32-bit byte offset per value
// from the start of the value, then the values back to back without terminators), as views of their
// raw bytes: UTF-16LE in Unicode files, 8-bit in ANSI files. Value i runs from its offset to the
// next one, the last to the end of the value. Damage is bounded, never read past: a count larger
// than the offsets that fit is cut to them, and a value whose offsets lie inside the offset table,
// beyond the end or after the next offset is left out; the other values are returned in order.
std::vector<std::string_view> SplitMultiValue(std::span<const uint8_t> value);

