#pragma once
// One small dispatch driver per outside object the saves reach: the mail library's session, store,
// folder, item, attachment and recipient collection, the profile library's profile and service
// collection, and Outlook's application object. Each member is one invocation by a fixed dispatch
// id; failures raise the framework's exceptions out of the wrapper, and an empty wrapper does
// nothing and returns an empty result.
#include "Automation.h"

class COutlookApplication : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetVersion();
};

class CRdoSession : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    void Logoff();
    // Logs on to a new PST store at `path` shown as `displayName`; the store.
    IDispatch* LogonPstStore(const CString& path, const CString& displayName);
    // Logs on to the MAPI profile `profile`.
    void Logon(const CString& profile);
    IDispatch* GetStores();
    // The item of `entryId` in the store of `storeId`, opened with `flags`.
    IDispatch* GetMessageFromID(const CString& entryId, const VARIANT& storeId, const VARIANT& flags);
    // A new item kept in an Outlook item file at `path`.
    IDispatch* CreateMsgFileMessage(const CString& path);
    // A new item of this library held in memory only (no file; see MailObjects.h).
    IDispatch* CreateHeldMessage();
    void LogonOffice365(const CString& user, const CString& user2, const CString& password);
};

class CRdoStores : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* GetDefaultStore();
};

class CRdoStore : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetEntryID();
    IDispatch* GetIPMRootFolder();
};

// A folder's subfolders.
class CRdoFolders : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    // The subfolder named `name`, or null when there is none.
    IDispatch* Item(const VARIANT& name);
    IDispatch* Add(const CString& name, const VARIANT& folderClass);
};

// A folder's items.
class CRdoItems : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    // A new, unsaved item of the class in `messageClass`.
    IDispatch* Add(const VARIANT& messageClass);
};

class CRdoAttachments : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    // type 1 by value from the file `source`, 4 a link to it, 5 the item in `source` embedded.
    IDispatch* Add(VARIANT source, const VARIANT& type, const VARIANT& position, const VARIANT& displayName);
};

class CRdoFolder : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* GetItems();
    IDispatch* GetFolders();
    IDispatch* GetCleanupObject();
    // The class of the items the folder holds ("IPF.Appointment"); empty when the store keeps none.
    CString GetContainerClass();
};

class CRdoMessage : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetSubject();
    CString GetBody();
    CString GetCC();
    CString GetSenderName();
    CString GetTo();
    void Delete(const VARIANT& flags);
    IDispatch* GetAttachments();
    CString GetEntryID();
    IDispatch* GetRecipients();
    void SetMessageClass(const CString& value);
    void SetSubject(const CString& value);
    void SetTo(const CString& value);
    void SetCC(const CString& value);
    void SetBCC(const CString& value);
    void SetBody(const CString& value);
    void SetRTFBody(const CString& value);
    void SetHTMLBody(const CString& value);
    void SetInternetCodepage(int32_t value);
    void SetImportance(int32_t value);
    void SetFlagStatus(int32_t value);
    // Asked after each attachment is added; always given FALSE.
    void SetAttachmentsChanged(BOOL value);
    // A property by its tag.
    void SetFields(int32_t tag, const VARIANT& value);
    // The tag (type half zero) of the named property `id` (a number or a name) of `propertySet`.
    int32_t GetIDsFromNames(const CString& propertySet, const VARIANT& id);
    void Save();
};

class CRdoAttachment : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetFileName();
    void SetFields(int32_t tag, const VARIANT& value);
    void Save();
};

class CRdoRecipients : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* Add(const VARIANT& name);
    // A recipient of `type` (0 originator, 1 To, 2 Cc, 3 Bcc).
    IDispatch* AddEx(const CString& name, const VARIANT& address, const VARIANT& addressType, const VARIANT& type);
};

class CProfManProfile : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetName();
};

class CProfManServices : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    // Adds `service` with the display name "Personal Folders"; `displayName` and `showDialog` are
    // taken for the call's shape only: the wrapper always passes that name and FALSE.
    IDispatch* Add(const CString& service, const CString& displayName, BOOL showDialog, int32_t window);
};
