#include "RdoWrappers.h"

#include "MailDispatchIds.h"

namespace {

namespace dispid = mapilib::dispid;

CString GetText(COleDispatchDriver& d, DISPID id)
{
    CString result;
    d.InvokeHelper(id, DISPATCH_PROPERTYGET, VT_BSTR, &result);
    return result;
}

IDispatch* GetObject(COleDispatchDriver& d, DISPID id)
{
    IDispatch* result = nullptr;
    d.InvokeHelper(id, DISPATCH_PROPERTYGET, VT_DISPATCH, &result);
    return result;
}

IDispatch* CallObject(COleDispatchDriver& d, DISPID id, std::initializer_list<VARIANT> args)
{
    IDispatch* result = nullptr;
    d.InvokeHelper(id, DISPATCH_METHOD, VT_DISPATCH, &result, args);
    return result;
}

void Put(COleDispatchDriver& d, DISPID id, std::initializer_list<VARIANT> args)
{
    d.InvokeHelper(id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, args);
}

void Do(COleDispatchDriver& d, DISPID id) { d.InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr); }

} // namespace

CString COutlookApplication::GetVersion() { return GetText(*this, dispid::outlook::kVersion); }

void CRdoSession::Logoff() { Do(*this, dispid::session::kLogoff); }

IDispatch* CRdoSession::LogonPstStore(const CString& path, const CString& displayName)
{
    return CallObject(*this, dispid::session::kLogonPstStore,
                      {VARIANT::Bstr(path), VARIANT::Missing(), VARIANT::Bstr(displayName), VARIANT::Missing(), VARIANT::Missing()});
}

void CRdoSession::Logon(const CString& profile)
{
    InvokeHelper(dispid::session::kLogon, DISPATCH_METHOD, VT_EMPTY, nullptr,
                 {VARIANT::Bstr(profile), VARIANT::Missing(), VARIANT::Missing(), VARIANT::Missing(), VARIANT::I4(0),
                  VARIANT::Missing()});
}

IDispatch* CRdoSession::GetStores() { return GetObject(*this, dispid::session::kStores); }

IDispatch* CRdoSession::GetMessageFromID(const CString& entryId, const VARIANT& storeId, const VARIANT& flags)
{
    return CallObject(*this, dispid::session::kMessageFromId, {VARIANT::Bstr(entryId), storeId, flags});
}

IDispatch* CRdoStores::GetDefaultStore() { return GetObject(*this, dispid::stores::kDefaultStore); }
IDispatch* CRdoStore::GetIPMRootFolder() { return GetObject(*this, dispid::store::kIpmRootFolder); }

IDispatch* CRdoFolders::Item(const VARIANT& name) { return CallObject(*this, dispid::collection::kItem, {name}); }
IDispatch* CRdoFolders::Add(const CString& name, const VARIANT& folderClass)
{
    return CallObject(*this, dispid::collection::kAdd, {VARIANT::Bstr(name), folderClass});
}

IDispatch* CRdoItems::Add(const VARIANT& messageClass) { return CallObject(*this, dispid::collection::kAdd, {messageClass}); }

IDispatch* CRdoAttachments::Add(VARIANT source, const VARIANT& type, const VARIANT& position, const VARIANT& displayName)
{
    // The source (an attachment's bytes) moves into the call rather than being copied.
    return CallObject(*this, dispid::attachments::kAdd, {std::move(source), type, position, displayName});
}

IDispatch* CRdoSession::CreateMsgFileMessage(const CString& path)
{
    IDispatch* result = nullptr;
    InvokeHelper(dispid::session::kCreateMsgFileMessage, DISPATCH_METHOD, VT_DISPATCH, &result, {VARIANT::Bstr(path), VARIANT::Bool(true)});
    return result;
}

IDispatch* CRdoSession::CreateHeldMessage()
{
    IDispatch* result = nullptr;
    InvokeHelper(dispid::session::kCreateHeldItem, DISPATCH_METHOD, VT_DISPATCH, &result, {});
    return result;
}

void CRdoSession::LogonOffice365(const CString& user, const CString& user2, const CString& password)
{
    InvokeHelper(dispid::session::kLogonCloud, DISPATCH_METHOD, VT_EMPTY, nullptr,
                 {VARIANT::Bstr(user), VARIANT::Bstr(user2), VARIANT::Bstr(password)});
}

CString CRdoStore::GetEntryID() { return GetText(*this, dispid::store::kEntryId); }

IDispatch* CRdoFolder::GetItems() { return GetObject(*this, dispid::folder::kItems); }
IDispatch* CRdoFolder::GetFolders() { return GetObject(*this, dispid::folder::kFolders); }
IDispatch* CRdoFolder::GetCleanupObject() { return GetObject(*this, dispid::folder::kCleanupObject); }
CString CRdoFolder::GetContainerClass() { return GetText(*this, dispid::folder::kContainerClass); }

CString CRdoMessage::GetSubject() { return GetText(*this, dispid::item::kSubject); }
CString CRdoMessage::GetBody() { return GetText(*this, dispid::item::kBody); }
CString CRdoMessage::GetCC() { return GetText(*this, dispid::item::kCc); }
CString CRdoMessage::GetSenderName() { return GetText(*this, dispid::item::kSenderName); }
CString CRdoMessage::GetTo() { return GetText(*this, dispid::item::kTo); }

void CRdoMessage::Delete(const VARIANT& flags) { InvokeHelper(dispid::item::kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, {flags}); }

IDispatch* CRdoMessage::GetAttachments() { return GetObject(*this, dispid::item::kAttachments); }
CString CRdoMessage::GetEntryID() { return GetText(*this, dispid::item::kEntryId); }
IDispatch* CRdoMessage::GetRecipients() { return GetObject(*this, dispid::item::kRecipients); }
void CRdoMessage::SetMessageClass(const CString& value) { Put(*this, dispid::item::kMessageClass, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetSubject(const CString& value) { Put(*this, dispid::item::kSubject, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetTo(const CString& value) { Put(*this, dispid::item::kTo, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetCC(const CString& value) { Put(*this, dispid::item::kCc, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetBCC(const CString& value) { Put(*this, dispid::item::kBcc, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetBody(const CString& value) { Put(*this, dispid::item::kBody, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetRTFBody(const CString& value) { Put(*this, dispid::item::kRtfBody, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetHTMLBody(const CString& value) { Put(*this, dispid::item::kHtmlBody, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetInternetCodepage(int32_t value) { Put(*this, dispid::item::kInternetCodepage, {VARIANT::I4(value)}); }
void CRdoMessage::SetImportance(int32_t value) { Put(*this, dispid::item::kImportance, {VARIANT::I4(value)}); }
void CRdoMessage::SetFlagStatus(int32_t value) { Put(*this, dispid::item::kFlagStatus, {VARIANT::I4(value)}); }
void CRdoMessage::SetAttachmentsChanged(BOOL value) { Put(*this, dispid::item::kAttachmentsChanged, {VARIANT::Bool(value != 0)}); }
void CRdoMessage::SetFields(int32_t tag, const VARIANT& value) { Put(*this, dispid::item::kFields, {VARIANT::I4(tag), value}); }
int32_t CRdoMessage::GetIDsFromNames(const CString& propertySet, const VARIANT& id)
{
    int32_t tag = 0;
    InvokeHelper(dispid::item::kIdsFromNames, DISPATCH_METHOD, VT_I4, &tag, {VARIANT::Bstr(propertySet), id});
    return tag;
}
void CRdoMessage::Save() { Do(*this, dispid::item::kSave); }

CString CRdoAttachment::GetFileName() { return GetText(*this, dispid::attachment::kFileName); }
void CRdoAttachment::SetFields(int32_t tag, const VARIANT& value) { Put(*this, dispid::attachment::kFields, {VARIANT::I4(tag), value}); }
void CRdoAttachment::Save() { Do(*this, dispid::attachment::kSave); }

IDispatch* CRdoRecipients::Add(const VARIANT& name)
{
    IDispatch* result = nullptr;
    InvokeHelper(dispid::recipients::kAdd, DISPATCH_METHOD, VT_DISPATCH, &result, {name});
    return result;
}

IDispatch* CRdoRecipients::AddEx(const CString& name, const VARIANT& address, const VARIANT& addressType,
                                  const VARIANT& type)
{
    return CallObject(*this, dispid::recipients::kAddEx, {VARIANT::Bstr(name), address, addressType, type});
}

CString CProfManProfile::GetName() { return GetText(*this, dispid::profile::kName); }

IDispatch* CProfManServices::Add(const CString& service, const CString&, BOOL, int32_t window)
{
    IDispatch* result = nullptr;
    InvokeHelper(dispid::services::kAdd, DISPATCH_METHOD, VT_DISPATCH, &result,
                 {VARIANT::Bstr(service), VARIANT::Bstr(u"Personal Folders"), VARIANT::Bool(false), VARIANT::I4(window)});
    return result;
}
