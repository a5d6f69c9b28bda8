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
inline constexpr DISPID kAttachments = 0x49;        // get
inline constexpr DISPID kRecipients = 0x4D;         // get
inline constexpr DISPID kAttachmentsChanged = 0x4E; // put after each attachment
inline constexpr DISPID kEntryId = 0xC9;            // get
inline constexpr DISPID kNoOperation = 0x60040001;  // method the item accepts and has nothing to do for
// Members of one item class: the same id names another member on another class.
inline constexpr DISPID kDistListName = 0x60040002; // put, IPM.DistList: the list's name (and subject)
inline constexpr DISPID kDistListAddMember = 0x6004000B; // method, IPM.DistList: name, address, type
inline constexpr DISPID kContactPicture = 0x600400E0;    // method, IPM.Contact: an image file
} // namespace item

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
