/*
 * Maps a property id to the field it fills: the lookup answers with a typed pointer to member,
 * wrapped in a variant, and not with a value or an object. One constant hash table holds the pairs
 * and is built when first asked for. FindPlainField looks an id up in it, and FillsFolderPart
 * draws from the same table the ids whose field belongs to the folder part, so a new row serves
 * both without a second list. Nothing here reads a property or writes to an item; the caller has
 * to apply the field to the right part. After the first use both functions only read.
 */
#include "PropertyFieldTable.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// Lets a table row name just the member: Part and T are deduced from the pointer, so a row cannot
// state a type that differs from the declaration. For F(&FolderPart::contentCount) Part is
// FolderPart and T is the declared type of contentCount. Part is the class that declares the
// member, so a field inherited from a base would deduce the base and no longer count as one of the
// derived part.
template <class Part, class T>
FieldRef F(T Part::*member)
{
    // The return converts the typed wrapper to the FieldRef variant, so the pair of part and value
    // type must be one of its alternatives. Giving a listed member a new type therefore either
    // picks another alternative or stops the build here; it cannot end in a field written with the
    // wrong type.
    return FieldOf<Part, T>{member};
}

// The table sits behind a function so that it is built on first use. Code that runs while other
// static objects are being set up can then ask for it without depending on the order in which
// source files are initialized.
const std::unordered_map<uint32_t, FieldRef>& Table()
{
    // The language guarantees that one thread builds this while others wait, and being const it
    // never rehashes afterwards, so pointers to its elements stay valid until the program shuts
    // down. Each id may stand in one row only: a second row with the same id would compile and one
    // of the two would be dropped silently. The reverse is allowed, as with 0x8700 and 0x8712,
    // which both lead to JournalPart::logType. The order of the rows and their grouping by part
    // have no effect on a lookup.
    static const std::unordered_map<uint32_t, FieldRef> table{
        // message core
        {0x0E02, F(&MessageCore::displayBcc)},
        {0x0E03, F(&MessageCore::displayCc)},
        {0x007D, F(&MessageCore::transportMessageHeaders)},
        {0x1042, F(&MessageCore::inReplyToId)},
        {0x1035, F(&MessageCore::internetMessageId)},
        {0x0051, F(&MessageCore::receivedBySearchKey)},
        {0x0052, F(&MessageCore::receivedRepresentingSearchKey)},
        {0x003B, F(&MessageCore::sentRepresentingSearchKey)},
        {0x0042, F(&MessageCore::sentRepresentingName)},
        {0x0C1A, F(&MessageCore::senderName)},
        {0x0026, F(&MessageCore::priority)},
        {0x0C1D, F(&MessageCore::senderSearchKey)},
        {0x0070, F(&MessageCore::conversationTopic)},
        {0x0075, F(&MessageCore::receivedByAddressType)},
        {0x0076, F(&MessageCore::receivedByEmailAddress)},
        {0x0077, F(&MessageCore::receivedRepresentingAddressType)},
        {0x0078, F(&MessageCore::receivedRepresentingEmailAddress)},
        {0x0050, F(&MessageCore::replyRecipientNames)},
        {0x1046, F(&MessageCore::originalMessageId)},
        {0x0064, F(&MessageCore::sentRepresentingAddressType)},
        {0x0065, F(&MessageCore::sentRepresentingEmailAddress)},
        {0x0C1E, F(&MessageCore::senderAddressType)},
        {0x0C1F, F(&MessageCore::senderEmailAddress)},
        {0x0E04, F(&MessageCore::displayTo)},
        {0x0072, F(&MessageCore::originalDisplayBcc)},
        {0x0073, F(&MessageCore::originalDisplayCc)},
        {0x0074, F(&MessageCore::originalDisplayTo)},
        {0x0049, F(&MessageCore::originalSubject)},
        {0x0039, F(&MessageCore::clientSubmitTime)},
        {0x0E06, F(&MessageCore::deliveryTime)},
        {0x0032, F(&MessageCore::reportTime)},
        {0x004E, F(&MessageCore::originalSubmitTime)},
        {0x0E07, F(&MessageCore::messageFlags)},
        {0x1090, F(&MessageCore::flagStatus)},
        {0x0017, F(&MessageCore::importance)},
        {0x1080, F(&MessageCore::iconIndex)},
        {0x0E08, F(&MessageCore::messageSize)},
        {0x0071, F(&MessageCore::conversationIndex)},
        // folder part
        {0x35E3, F(&FolderPart::wastebasketEntryId)},
        {0x35E7, F(&FolderPart::finderEntryId)},
        {0x35E0, F(&FolderPart::ipmSubtreeEntryId)},
        {0x3602, F(&FolderPart::contentCount)},
        {0x3603, F(&FolderPart::unreadCount)},
        // contact part
        {0x8048, F(&ContactPart::workAddressPostalCode)},
        {0x80CF, F(&ContactPart::text80CF)},
        {0x3A00, F(&ContactPart::account)},
        {0x8084, F(&ContactPart::email1OriginalDisplayName)},
        {0x8082, F(&ContactPart::email1AddressType)},
        {0x8093, F(&ContactPart::email2Address)},
        {0x8094, F(&ContactPart::email2OriginalDisplayName)},
        {0x8092, F(&ContactPart::email2AddressType)},
        {0x80A3, F(&ContactPart::email3Address)},
        {0x80A4, F(&ContactPart::email3OriginalDisplayName)},
        {0x80A2, F(&ContactPart::email3AddressType)},
        {0x3A30, F(&ContactPart::assistant)},
        {0x3A2E, F(&ContactPart::assistantTelephoneNumber)},
        {0x8535, F(&ContactPart::billing)},
        {0x3A42, F(&ContactPart::birthday)},
        {0x801B, F(&ContactPart::workAddress)},
        {0x3A26, F(&ContactPart::country)},
        {0x3A24, F(&ContactPart::businessFaxNumber)},
        {0x3A51, F(&ContactPart::businessHomePage)},
        {0x3A08, F(&ContactPart::businessTelephoneNumber)},
        {0x3A1B, F(&ContactPart::business2TelephoneNumber)},
        {0x3A2B, F(&ContactPart::postOfficeBox)},
        {0x3A2A, F(&ContactPart::postalCode)},
        {0x3A28, F(&ContactPart::stateOrProvince)},
        {0x3A29, F(&ContactPart::streetAddress)},
        {0x3A1E, F(&ContactPart::carTelephoneNumber)},
        {0x3A57, F(&ContactPart::companyMainTelephoneNumber)},
        {0x3A16, F(&ContactPart::companyName)},
        {0x8049, F(&ContactPart::workAddressCountry)},
        {0x8057, F(&ContactPart::number8057)},
        {0x8080, F(&ContactPart::email1DisplayName)},
        {0x8090, F(&ContactPart::email2DisplayName)},
        {0x80A0, F(&ContactPart::email3DisplayName)},
        {0x80A1, F(&ContactPart::text80A1)},
        {0x3A49, F(&ContactPart::computerNetworkName)},
        {0x3A4A, F(&ContactPart::customerId)},
        {0x3A02, F(&ContactPart::callbackTelephoneNumber)},
        {0x3A15, F(&ContactPart::postalAddress)},
        {0x3A18, F(&ContactPart::departmentName)},
        {0x3A45, F(&ContactPart::displayNamePrefix)},
        {0x3A06, F(&ContactPart::givenName)},
        {0x8530, F(&ContactPart::flagRequest)},
        {0x80D8, F(&ContactPart::freeBusyLocation)},
        {0x3A4C, F(&ContactPart::ftpSite)},
        {0x3A4D, F(&ContactPart::gender)},
        {0x3A07, F(&ContactPart::governmentIdNumber)},
        {0x3A43, F(&ContactPart::hobbies)},
        {0x801A, F(&ContactPart::homeAddress)},
        {0x3A59, F(&ContactPart::homeAddressCity)},
        {0x3A5A, F(&ContactPart::homeAddressCountry)},
        {0x3A25, F(&ContactPart::homeFaxNumber)},
        {0x3A09, F(&ContactPart::homeTelephoneNumber)},
        {0x3A2F, F(&ContactPart::home2TelephoneNumber)},
        {0x3A5E, F(&ContactPart::homeAddressPostOfficeBox)},
        {0x3A5B, F(&ContactPart::homeAddressPostalCode)},
        {0x3A5C, F(&ContactPart::homeAddressStateOrProvince)},
        {0x3A5D, F(&ContactPart::homeAddressStreet)},
        {0x8062, F(&ContactPart::instantMessagingAddress)},
        {0x3A0A, F(&ContactPart::initials)},
        {0x3A2D, F(&ContactPart::isdnNumber)},
        {0x3A17, F(&ContactPart::title)},
        {0x3A0B, F(&ContactPart::keyword)},
        {0x3A0C, F(&ContactPart::language)},
        {0x3A0D, F(&ContactPart::location)},
        {0x3A4E, F(&ContactPart::managerName)},
        {0x3A44, F(&ContactPart::middleName)},
        {0x8534, F(&ContactPart::mileage)},
        {0x3A1C, F(&ContactPart::mobileTelephoneNumber)},
        {0x3A4F, F(&ContactPart::nickname)},
        {0x3A19, F(&ContactPart::officeLocation)},
        {0x3A10, F(&ContactPart::organizationalIdNumber)},
        {0x801C, F(&ContactPart::otherAddress)},
        {0x3A60, F(&ContactPart::otherAddressCountry)},
        {0x3A1F, F(&ContactPart::otherTelephoneNumber)},
        {0x3A64, F(&ContactPart::otherAddressPostOfficeBox)},
        {0x3A61, F(&ContactPart::otherAddressPostalCode)},
        {0x3A62, F(&ContactPart::otherAddressStateOrProvince)},
        {0x3A63, F(&ContactPart::otherAddressStreet)},
        {0x3A21, F(&ContactPart::pagerTelephoneNumber)},
        {0x3A50, F(&ContactPart::personalHomePage)},
        {0x3A47, F(&ContactPart::preferredByName)},
        {0x3A23, F(&ContactPart::primaryFaxNumber)},
        {0x3A1A, F(&ContactPart::primaryTelephoneNumber)},
        {0x3A46, F(&ContactPart::profession)},
        {0x3A1D, F(&ContactPart::radioTelephoneNumber)},
        {0x3A48, F(&ContactPart::spouseName)},
        {0x3A05, F(&ContactPart::generation)},
        {0x3A11, F(&ContactPart::surname)},
        {0x3A2C, F(&ContactPart::telexNumber)},
        {0x3A20, F(&ContactPart::transmittableDisplayName)},
        {0x3A4B, F(&ContactPart::ttyTddTelephoneNumber)},
        {0x8050, F(&ContactPart::userField2)},
        {0x8051, F(&ContactPart::userField3)},
        {0x8052, F(&ContactPart::userField4)},
        {0x3A41, F(&ContactPart::weddingAnniversary)},
        // appointment part
        {0x8208, F(&AppointmentPart::location)},
        {0x8560, F(&AppointmentPart::reminderSignalTime)},
        {0x8234, F(&AppointmentPart::timeZoneDescription)},
        {0x8205, F(&AppointmentPart::busyStatus)},
        {0x8214, F(&AppointmentPart::color)},
        {0x8217, F(&AppointmentPart::stateFlags)},
        {0x8215, F(&AppointmentPart::subtype)},
        {0x8501, F(&AppointmentPart::reminderDelta)},
        {0x8503, F(&AppointmentPart::reminderSet)},
        {0x8240, F(&AppointmentPart::conferencingCheck)},
        {0x8241, F(&AppointmentPart::conferencingType)},
        {0x8243, F(&AppointmentPart::organizerAlias)},
        {0x8242, F(&AppointmentPart::directory)},
        {0x8506, F(&AppointmentPart::isPrivate)},
        {0x8248, F(&AppointmentPart::netShowUrl)},
        {0x8233, F(&AppointmentPart::timeZoneStruct)},
        {0x8260, F(&AppointmentPart::timeZoneDefinitionRecur)},
        {0x8228, F(&AppointmentPart::exceptionReplaceTime)},
        // journal part
        {0x8708, F(&JournalPart::logEnd)},
        {0x8706, F(&JournalPart::logStart)},
        {0x8700, F(&JournalPart::logType)},
        {0x8712, F(&JournalPart::logType)},
        {0x8707, F(&JournalPart::logDuration)},
        {0x8510, F(&JournalPart::sideEffects)},
        // note part
        {0x8B00, F(&NotePart::color)},
        {0x8B03, F(&NotePart::height)},
        {0x8B02, F(&NotePart::width)},
        {0x8B04, F(&NotePart::x)},
        {0x8B05, F(&NotePart::y)},
        // task part
        {0x8101, F(&TaskPart::status)},
        {0x8110, F(&TaskPart::actualEffort)},
        {0x8111, F(&TaskPart::estimatedEffort)},
        {0x811F, F(&TaskPart::owner)},
        {0x8105, F(&TaskPart::dueDate)},
        {0x8104, F(&TaskPart::startDate)},
        {0x810F, F(&TaskPart::dateCompleted)},
        {0x811C, F(&TaskPart::complete)},
        {0x8103, F(&TaskPart::teamTask)},
        {0x8502, F(&TaskPart::reminderTime)},
        {0x851F, F(&TaskPart::reminderFileParameter)},
        {0x851E, F(&TaskPart::reminderPlaySound)},
        {0x8102, F(&TaskPart::percentComplete)},
        {0x8116, F(&TaskPart::recurrence)},
        {0x8126, F(&TaskPart::recurring)},
        // the entry under the attachment cursor
        {0x3704, F(&AttachmentEntry::fileName)},
        {0x3707, F(&AttachmentEntry::longFileName)},
        {0x370E, F(&AttachmentEntry::mimeTag)},
        {0x3712, F(&AttachmentEntry::contentId)},
        {0x3713, F(&AttachmentEntry::contentLocation)},
    };
    // Returned by reference, since a copy would cost an allocation per row at every lookup and
    // leave FindPlainField with a pointer into a dead temporary.
    return table;
}

} // namespace

// Gives null for an id without a row, so the result must be tested before use. The id is matched
// exactly as passed: nothing is translated, not even from 0x8000 upward, where a mailbox's own
// name map decides what an id means. Such an id must already be in this table's numbering. The
// pointer belongs to the table and must not be freed.
const FieldRef* FindPlainField(uint32_t id)
{
    const auto& table = Table();
    const auto it = table.find(id);
    // Taking the address is sound because the element lives in the static table; the iterator
    // itself is gone on return.
    return it == table.end() ? nullptr : &it->second;
}

// Answers from the id alone, before any value has been read. An id without a row gives false, as
// does one whose field lies in another part.
bool FillsFolderPart(uint32_t id)
{
    // The ids of the table's folder fields, gathered once (a handful), sorted: most ids asked for lie
    // outside their range.
    static const std::vector<uint32_t> folderIds = [] {
        // Runs once, at the first call, and may build the main table on the way. That nesting
        // cannot loop, because Table() never calls back into this function.
        std::vector<uint32_t> ids;
        // The test looks at which alternative the variant holds, thus at the part and value type
        // and not at the id. It names the two value types Bytes and int32_t; a folder field of a
        // third type needs its own test here, or its id would be missing from the answer.
        for (const auto& [key, field] : Table())
            if (std::holds_alternative<FieldOf<FolderPart, Bytes>>(field) ||
                std::holds_alternative<FieldOf<FolderPart, int32_t>>(field))
                ids.push_back(key);
        // A hash table is walked in no useful order. Both the range check, which takes the first
        // and last elements as the lowest and highest id, and the binary search rely on this sort.
        std::sort(ids.begin(), ids.end());
        return ids;
    }();
    // The empty test must come first, since front() and back() are undefined on an empty vector.
    // The folder rows run from 0x35E0 to 0x3603, so the attachment id 0x3704 is turned away by the
    // upper bound and the subject id 0x0049 by the lower one, with no search.
    if (folderIds.empty() || id < folderIds.front() || id > folderIds.back())
        return false;
    // Lying in the range is not enough, as the ids have gaps: 0x3600 falls between 0x35E7 and
    // 0x3602, passes the range check and is rejected only here.
    return std::binary_search(folderIds.begin(), folderIds.end(), id);
}
