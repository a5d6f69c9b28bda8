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
    // A new item kept in an Outlook item file at `path`.
    IDispatch* CreateMsgFileMessage(const CString& path);
    void LogonOffice365(const CString& user, const CString& user2, const CString& password);
};

class CRdoStore : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetEntryID();
};

class CRdoFolder : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* GetItems();
    IDispatch* GetCleanupObject();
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
};

class CRdoAttachment : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    CString GetFileName();
};

class CRdoRecipients : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;
    IDispatch* Add(const VARIANT& name);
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
