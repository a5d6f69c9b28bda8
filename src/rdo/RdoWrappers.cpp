#include "RdoWrappers.h"

namespace {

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

CString COutlookApplication::GetVersion() { return GetText(*this, 0x116); }

void CRdoSession::Logoff() { Do(*this, 0x12); }

IDispatch* CRdoSession::LogonPstStore(const CString& path, const CString& displayName)
{
    return CallObject(*this, 0x6002001F,
                      {VARIANT::Bstr(path), VARIANT::Missing(), VARIANT::Bstr(displayName), VARIANT::Missing(), VARIANT::Missing()});
}

void CRdoSession::Logon(const CString& profile)
{
    InvokeHelper(0x4, DISPATCH_METHOD, VT_EMPTY, nullptr,
                 {VARIANT::Bstr(profile), VARIANT::Missing(), VARIANT::Missing(), VARIANT::Missing(), VARIANT::I4(0),
                  VARIANT::Missing()});
}

IDispatch* CRdoSession::GetStores() { return GetObject(*this, 0x6); }

IDispatch* CRdoSession::GetMessageFromID(const CString& entryId, const VARIANT& storeId, const VARIANT& flags)
{
    return CallObject(*this, 0x9, {VARIANT::Bstr(entryId), storeId, flags});
}

IDispatch* CRdoStores::GetDefaultStore() { return GetObject(*this, 0x4); }
IDispatch* CRdoStore::GetIPMRootFolder() { return GetObject(*this, 0x68); }

IDispatch* CRdoFolders::Item(const VARIANT& name) { return CallObject(*this, 0x9, {name}); }
IDispatch* CRdoFolders::Add(const CString& name, const VARIANT& folderClass)
{
    return CallObject(*this, 0x4, {VARIANT::Bstr(name), folderClass});
}

IDispatch* CRdoItems::Add(const VARIANT& messageClass) { return CallObject(*this, 0x4, {messageClass}); }

IDispatch* CRdoAttachments::Add(const VARIANT& source, const VARIANT& type, const VARIANT& position,
                                const VARIANT& displayName)
{
    return CallObject(*this, 0x65, {source, type, position, displayName});
}

IDispatch* CRdoSession::CreateMsgFileMessage(const CString& path)
{
    IDispatch* result = nullptr;
    InvokeHelper(0x14, DISPATCH_METHOD, VT_DISPATCH, &result, {VARIANT::Bstr(path), VARIANT::Bool(true)});
    return result;
}

void CRdoSession::LogonOffice365(const CString& user, const CString& user2, const CString& password)
{
    InvokeHelper(0x6002003E, DISPATCH_METHOD, VT_EMPTY, nullptr,
                 {VARIANT::Bstr(user), VARIANT::Bstr(user2), VARIANT::Bstr(password)});
}

CString CRdoStore::GetEntryID() { return GetText(*this, 0x9); }

IDispatch* CRdoFolder::GetItems() { return GetObject(*this, 0x11); }
IDispatch* CRdoFolder::GetFolders() { return GetObject(*this, 0x12); }
IDispatch* CRdoFolder::GetCleanupObject() { return GetObject(*this, 0xE); }
CString CRdoFolder::GetContainerClass() { return GetText(*this, 0x15); }

CString CRdoMessage::GetSubject() { return GetText(*this, 0x0); }
CString CRdoMessage::GetBody() { return GetText(*this, 0xB); }
CString CRdoMessage::GetCC() { return GetText(*this, 0xE); }
CString CRdoMessage::GetSenderName() { return GetText(*this, 0x34); }
CString CRdoMessage::GetTo() { return GetText(*this, 0x40); }

void CRdoMessage::Delete(const VARIANT& flags) { InvokeHelper(0x37, DISPATCH_METHOD, VT_EMPTY, nullptr, {flags}); }

IDispatch* CRdoMessage::GetAttachments() { return GetObject(*this, 0x49); }
CString CRdoMessage::GetEntryID() { return GetText(*this, 0xC9); }
IDispatch* CRdoMessage::GetRecipients() { return GetObject(*this, 0x4D); }
void CRdoMessage::SetMessageClass(const CString& value) { Put(*this, 0x1E, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetSubject(const CString& value) { Put(*this, 0x0, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetTo(const CString& value) { Put(*this, 0x40, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetCC(const CString& value) { Put(*this, 0xE, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetBCC(const CString& value) { Put(*this, 0x9, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetBody(const CString& value) { Put(*this, 0xB, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetRTFBody(const CString& value) { Put(*this, 0x45, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetHTMLBody(const CString& value) { Put(*this, 0x1A, {VARIANT::Bstr(value)}); }
void CRdoMessage::SetInternetCodepage(int32_t value) { Put(*this, 0x1C, {VARIANT::I4(value)}); }
void CRdoMessage::SetImportance(int32_t value) { Put(*this, 0x1B, {VARIANT::I4(value)}); }
void CRdoMessage::SetFlagStatus(int32_t value) { Put(*this, 0x19, {VARIANT::I4(value)}); }
void CRdoMessage::SetAttachmentsChanged(BOOL value) { Put(*this, 0x4E, {VARIANT::Bool(value != 0)}); }
void CRdoMessage::SetFields(int32_t tag, const VARIANT& value) { Put(*this, 0x3, {VARIANT::I4(tag), value}); }
int32_t CRdoMessage::GetIDsFromNames(const CString& propertySet, const VARIANT& id)
{
    int32_t tag = 0;
    InvokeHelper(0x2, DISPATCH_METHOD, VT_I4, &tag, {VARIANT::Bstr(propertySet), id});
    return tag;
}
void CRdoMessage::Save() { Do(*this, 0x6); }

CString CRdoAttachment::GetFileName() { return GetText(*this, 0x67); }
void CRdoAttachment::SetFields(int32_t tag, const VARIANT& value) { Put(*this, 0x3, {VARIANT::I4(tag), value}); }
void CRdoAttachment::Save() { Do(*this, 0x6); }

IDispatch* CRdoRecipients::Add(const VARIANT& name)
{
    IDispatch* result = nullptr;
    InvokeHelper(0x65, DISPATCH_METHOD, VT_DISPATCH, &result, {name});
    return result;
}

IDispatch* CRdoRecipients::AddEx(const CString& name, const VARIANT& address, const VARIANT& addressType,
                                  const VARIANT& type)
{
    return CallObject(*this, 0x3, {VARIANT::Bstr(name), address, addressType, type});
}

CString CProfManProfile::GetName() { return GetText(*this, 0x1); }

IDispatch* CProfManServices::Add(const CString& service, const CString&, BOOL, int32_t window)
{
    IDispatch* result = nullptr;
    InvokeHelper(0x3, DISPATCH_METHOD, VT_DISPATCH, &result,
                 {VARIANT::Bstr(service), VARIANT::Bstr(u"Personal Folders"), VARIANT::Bool(false), VARIANT::I4(window)});
    return result;
}
