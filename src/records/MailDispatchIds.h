#pragma once
// The dispatch ids of the mail library's and the profile library's objects, by object: the libraries
// answer them and the save side's wrappers and writers call them, both from this one list. An id
// names a member of one kind of object only (0x9 is an item's BCC line but a folder's entry id).
#include "Automation.h"

namespace mapilib::dispid {

namespace session {
inline constexpr DISPID kLogon = 0x4;                    // method: a profile's store
inline constexpr DISPID kStores = 0x6;                   // get
inline constexpr DISPID kMessageFromId = 0x9;            // method: an item by entry id
inline constexpr DISPID kFolderFromId = 0xA;             // method: a folder by entry id
inline constexpr DISPID kLogoff = 0x12;                  // method
inline constexpr DISPID kCreateMsgFileMessage = 0x14;    // method: a new item kept in a file
inline constexpr DISPID kCreateItemFile = 0x6002001E;    // method: the same, of a given class
inline constexpr DISPID kLogonPstStore = 0x6002001F;     // method: a new Unicode PST
inline constexpr DISPID kLogonCloud = 0x6002003E;        // method: the cloud mailbox
inline constexpr DISPID kCreateHeldItem = 0x6002003F;    // method: a new item held in memory only
} // namespace session

// The store collection of a session.
namespace stores {
inline constexpr DISPID kCount = 0x1;        // get
inline constexpr DISPID kDefaultStore = 0x4; // get
} // namespace stores

namespace store {
inline constexpr DISPID kEntryId = 0x9;          // get
inline constexpr DISPID kIpmRootFolder = 0x68;   // get: the root of the user's folders
inline constexpr DISPID kWaitingPlace = 0x60040010; // get, cloud store only: see MailObjects.h
} // namespace store

namespace folder {
inline constexpr DISPID kName = 0x0;           // get
inline constexpr DISPID kEntryId = 0x9;        // get
inline constexpr DISPID kCleanupObject = 0xE;  // get
inline constexpr DISPID kItems = 0x11;         // get
inline constexpr DISPID kFolders = 0x12;       // get
inline constexpr DISPID kDelete = 0x14;        // method
inline constexpr DISPID kContainerClass = 0x15; // get
} // namespace folder

// The collections of a folder: its items and its subfolders.
namespace collection {
inline constexpr DISPID kCount = 0x1;    // get
inline constexpr DISPID kAdd = 0x4;      // method: a new item of a class, a subfolder made when missing
inline constexpr DISPID kGetFirst = 0x5; // method
inline constexpr DISPID kGetNext = 0x7;  // method
inline constexpr DISPID kItem = 0x9;     // method, subfolders only: one by name
} // namespace collection

// What a root folder gives for the removal of empty folders.
namespace cleanup {
inline constexpr DISPID kRun = 0x60040001; // method, after the deletions
} // namespace cleanup

namespace item {
inline constexpr DISPID kSubject = 0x0;
inline constexpr DISPID kIdsFromNames = 0x2;        // method: a named property's tag, type half zero
inline constexpr DISPID kFields = 0x3;              // put: any property by tag
inline constexpr DISPID kSave = 0x6;                // method
inline constexpr DISPID kBcc = 0x9;
inline constexpr DISPID kBillingInformation = 0xA;
inline constexpr DISPID kBody = 0xB;
inline constexpr DISPID kCc = 0xE;
inline constexpr DISPID kFlagStatus = 0x19;
inline constexpr DISPID kHtmlBody = 0x1A;
inline constexpr DISPID kImportance = 0x1B;
inline constexpr DISPID kInternetCodepage = 0x1C;
inline constexpr DISPID kMessageClass = 0x1E;
inline constexpr DISPID kMileage = 0x1F;
inline constexpr DISPID kReminderPlaySound = 0x2C;
inline constexpr DISPID kReminderSet = 0x2D;
inline constexpr DISPID kReminderSoundFile = 0x2E;
inline constexpr DISPID kReminderTime = 0x2F;
inline constexpr DISPID kSenderName = 0x34;         // get
inline constexpr DISPID kDelete = 0x37;             // method: a hard delete
inline constexpr DISPID kTo = 0x40;
inline constexpr DISPID kRtfBody = 0x45;
inline constexpr DISPID kSaveAs = 0x48;             // method: path, file format
// Method of this library alone: a SaveAs file format; the bytes SaveAs would write (ARRAY of UI1).
inline constexpr DISPID kFileBytes = 0x6000F048;
// Method of this library alone: a SaveAs file format; an object (DISPATCH) that makes, when asked
// (filemaker::kBytes), the bytes SaveAs would write of the item as it is now.
inline constexpr DISPID kFileMaker = 0x6000F049;
inline constexpr DISPID kAttachments = 0x49;        // get
inline constexpr DISPID kRecipients = 0x4D;         // get
inline constexpr DISPID kAttachmentsChanged = 0x4E; // put after each attachment
inline constexpr DISPID kEntryId = 0xC9;            // get
inline constexpr DISPID kNoOperation = 0x60040001;  // method the item accepts and has nothing to do for
} // namespace item

// The members of one item class each: the same id names another member on another class (0x60040004
// is a contact's assistant, a task's complete mark and a sticky note's top edge), and an item of
// another class does not have it. All are puts unless marked.

// IPM.Contact. The texts are kept under the contact property of the same name, the address-set
// named properties for the ones marked.
namespace contact {
inline constexpr DISPID kAssistant = 0x60040004;
inline constexpr DISPID kAssistantTelephoneNumber = 0x60040006;
inline constexpr DISPID kCountry = 0x60040010;
inline constexpr DISPID kBusinessFaxNumber = 0x6004001A;
inline constexpr DISPID kPrimaryFaxNumber = 0x600400B2;
inline constexpr DISPID kBusinessHomePage = 0x6004001C;
inline constexpr DISPID kBusinessTelephoneNumber = 0x6004001E;
inline constexpr DISPID kBusiness2TelephoneNumber = 0x6004000A;
inline constexpr DISPID kPostOfficeBox = 0x60040014;
inline constexpr DISPID kPostalCode = 0x60040012;
inline constexpr DISPID kStateOrProvince = 0x60040016;
inline constexpr DISPID kStreetAddress = 0x60040018;
inline constexpr DISPID kCarTelephoneNumber = 0x60040022;
inline constexpr DISPID kCompanyMainTelephoneNumber = 0x6004002B;
inline constexpr DISPID kCompanyName = 0x6004002D;
inline constexpr DISPID kComputerNetworkName = 0x6004002F;
inline constexpr DISPID kCustomerId = 0x60040031;
inline constexpr DISPID kTtyTddTelephoneNumber = 0x600400CC;
inline constexpr DISPID kPostalAddress = 0x60040086;
inline constexpr DISPID kDepartmentName = 0x60040033;
inline constexpr DISPID kFtpSite = 0x6004004F;
inline constexpr DISPID kSurname = 0x60040083;
inline constexpr DISPID kDisplayName = 0x6004004B;
inline constexpr DISPID kGovernmentIdNumber = 0x60040056;
inline constexpr DISPID kHobbies = 0x60040059;
inline constexpr DISPID kHomeAddressCity = 0x6004005F;
inline constexpr DISPID kHomeAddressCountry = 0x60040061;
inline constexpr DISPID kHomeFaxNumber = 0x6004006B;
inline constexpr DISPID kHomeTelephoneNumber = 0x6004006D;
inline constexpr DISPID kHome2TelephoneNumber = 0x6004005B;
inline constexpr DISPID kHomeAddressPostOfficeBox = 0x60040065;
inline constexpr DISPID kHomeAddressPostalCode = 0x60040063;
inline constexpr DISPID kHomeAddressStateOrProvince = 0x60040067;
inline constexpr DISPID kHomeAddressStreet = 0x60040069;
inline constexpr DISPID kInitials = 0x60040071;
inline constexpr DISPID kIsdnNumber = 0x60040075;
inline constexpr DISPID kTitle = 0x60040077;
inline constexpr DISPID kLanguage = 0x6004007B;
inline constexpr DISPID kManagerName = 0x60040094;
inline constexpr DISPID kMiddleName = 0x60040096;
inline constexpr DISPID kMobileTelephoneNumber = 0x60040098;
inline constexpr DISPID kNickname = 0x6004009E;
inline constexpr DISPID kOfficeLocation = 0x600400A0;
inline constexpr DISPID kOrganizationalIdNumber = 0x600400A2;
inline constexpr DISPID kOtherAddressCity = 0x600400A6;
inline constexpr DISPID kOtherAddressCountry = 0x600400A8;
inline constexpr DISPID kOtherTelephoneNumber = 0x600400B4;
inline constexpr DISPID kOtherAddressPostOfficeBox = 0x600400AC;
inline constexpr DISPID kOtherAddressPostalCode = 0x600400AA;
inline constexpr DISPID kOtherAddressStateOrProvince = 0x600400AE;
inline constexpr DISPID kOtherAddressStreet = 0x600400B0;
inline constexpr DISPID kPagerTelephoneNumber = 0x600400B6;
inline constexpr DISPID kPersonalHomePage = 0x600400B8;
inline constexpr DISPID kPrimaryTelephoneNumber = 0x600400BA;
inline constexpr DISPID kProfession = 0x600400BC;
inline constexpr DISPID kRadioTelephoneNumber = 0x600400BE;
inline constexpr DISPID kPreferredByName = 0x600400C0;
inline constexpr DISPID kGeneration = 0x600400C6;
inline constexpr DISPID kSpouseName = 0x600400C4;
inline constexpr DISPID kTelexNumber = 0x600400C8;
inline constexpr DISPID kGivenName = 0x6004004D;
inline constexpr DISPID kDisplayNamePrefix = 0x600400CA;
// Texts kept under named properties of the address set.
inline constexpr DISPID kWorkAddress = 0x6004000C;
inline constexpr DISPID kWorkAddressCity = 0x6004000E;
inline constexpr DISPID kFileUnder = 0x60040051;
inline constexpr DISPID kHomeAddress = 0x6004005D;
inline constexpr DISPID kInstantMessagingAddress = 0x6004006F;
inline constexpr DISPID kText80A1 = 0x600400DA;   // the text under LID 0x80A1
inline constexpr DISPID kOtherAddress = 0x600400A4;
inline constexpr DISPID kFreeBusyLocation = 0x60040073;
inline constexpr DISPID kEmail1Address = 0x60040035;
inline constexpr DISPID kEmail1AddressType = 0x60040037;
inline constexpr DISPID kEmail2Address = 0x6004003B;
inline constexpr DISPID kEmail2AddressType = 0x6004003D;
inline constexpr DISPID kEmail3Address = 0x60040043;
inline constexpr DISPID kEmail3AddressType = 0x60040045;
inline constexpr DISPID kEmail1DisplayName = 0x600400E3;
inline constexpr DISPID kEmail2DisplayName = 0x6004003F;
inline constexpr DISPID kEmail3DisplayName = 0x60040047;
inline constexpr DISPID kUserField1 = 0x600400CE;
inline constexpr DISPID kUserField2 = 0x600400D0;
inline constexpr DISPID kUserField3 = 0x600400D2;
inline constexpr DISPID kUserField4 = 0x600400D4;
inline constexpr DISPID kBirthday = 0x60040008;          // a local date, kept as that day's instant
inline constexpr DISPID kWeddingAnniversary = 0x60040002; // the same
inline constexpr DISPID kGender = 0x60040054;             // an integer, kept in 16 bits
inline constexpr DISPID kPicture = 0x600400E0;            // method: an image file
} // namespace contact

// IPM.DistList.
namespace distlist {
inline constexpr DISPID kName = 0x60040002;      // the list's name (and its subject)
inline constexpr DISPID kAddMember = 0x6004000B; // method: name, address, address type
} // namespace distlist

// IPM.Task. The dates are days, kept as their midnight.
namespace task {
inline constexpr DISPID kDueDate = 0x60040011;         // also the common end
inline constexpr DISPID kStartDate = 0x60040020;       // also the common start
inline constexpr DISPID kDateCompleted = 0x6004000A;
inline constexpr DISPID kOwner = 0x60040016;
inline constexpr DISPID kStatus = 0x60040022;
inline constexpr DISPID kPercentComplete = 0x60040019; // a whole percentage, kept as the fraction
inline constexpr DISPID kTeamTask = 0x60040028;
inline constexpr DISPID kEstimatedEffort = 0x6004002A; // kept as the estimated effort (LID 0x8111)
inline constexpr DISPID kActualEffort = 0x60040000;    // kept as the actual effort (LID 0x8110)
inline constexpr DISPID kComplete = 0x60040004;
} // namespace task

// IPM.StickyNote: the colour, the place and the size.
namespace note {
inline constexpr DISPID kColor = 0x60040008;
inline constexpr DISPID kLeft = 0x60040006;
inline constexpr DISPID kTop = 0x60040004;
inline constexpr DISPID kHeight = 0x60040002;
inline constexpr DISPID kWidth = 0x60040000;
} // namespace note

namespace recipients {
inline constexpr DISPID kCount = 0x1; // get
inline constexpr DISPID kAddEx = 0x3; // method: name, address, address type, recipient type
inline constexpr DISPID kAdd = 0x65;  // method: by name
} // namespace recipients

namespace recipient {
inline constexpr DISPID kName = 0x0;   // get
inline constexpr DISPID kFields = 0x3; // put: any property by tag
} // namespace recipient

namespace attachments {
inline constexpr DISPID kItem = 0x0;   // get: by index from 1
inline constexpr DISPID kCount = 0x50; // get
inline constexpr DISPID kAdd = 0x65;   // method: source, type, position, display name
} // namespace attachments

// The object of item::kFileMaker.
namespace filemaker {
inline constexpr DISPID kBytes = 0x1; // method: the file's bytes (ARRAY of UI1)
} // namespace filemaker

namespace attachment {
inline constexpr DISPID kFields = 0x3;    // put: any property by tag
inline constexpr DISPID kSave = 0x6;      // method: saved with its item
inline constexpr DISPID kType = 0x9;      // get
inline constexpr DISPID kFileName = 0x67; // get
} // namespace attachment

// The profile library: its profiles, a profile's services, a service's configuration from a
// property bag; and Outlook's application object.
namespace profiles {
inline constexpr DISPID kCount = 0x1;  // get
inline constexpr DISPID kItem = 0x2;   // get: by index from 1
inline constexpr DISPID kAdd = 0x3;    // method: name, (unused), (unused), (unused)
inline constexpr DISPID kRemove = 0x4; // method: by index from 1
} // namespace profiles

namespace profile {
inline constexpr DISPID kName = 0x1;     // get
inline constexpr DISPID kServices = 0x5; // get
} // namespace profile

namespace services {
inline constexpr DISPID kAdd = 0x3; // method: service name, display name, (unused), (unused)
} // namespace services

namespace service {
inline constexpr DISPID kConfigure = 0x7; // method: (unused), (unused), property bag
} // namespace service

namespace bag {
inline constexpr DISPID kAdd = 0x3; // method: tag, text
} // namespace bag

namespace outlook {
inline constexpr DISPID kVersion = 0x116; // get
} // namespace outlook

} // namespace mapilib::dispid
