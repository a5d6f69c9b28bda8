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

} // namespace

CString COutlookApplication::GetVersion() { return GetText(*this, 0x116); }

void CRdoSession::Logoff() { InvokeHelper(0x12, DISPATCH_METHOD, VT_EMPTY, nullptr); }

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
IDispatch* CRdoFolder::GetCleanupObject() { return GetObject(*this, 0xE); }

CString CRdoMessage::GetSubject() { return GetText(*this, 0x0); }
CString CRdoMessage::GetBody() { return GetText(*this, 0xB); }
CString CRdoMessage::GetCC() { return GetText(*this, 0xE); }
CString CRdoMessage::GetSenderName() { return GetText(*this, 0x34); }
CString CRdoMessage::GetTo() { return GetText(*this, 0x40); }

void CRdoMessage::Delete(const VARIANT& flags) { InvokeHelper(0x37, DISPATCH_METHOD, VT_EMPTY, nullptr, {flags}); }

IDispatch* CRdoMessage::GetAttachments() { return GetObject(*this, 0x49); }
CString CRdoMessage::GetEntryID() { return GetText(*this, 0xC9); }

CString CRdoAttachment::GetFileName() { return GetText(*this, 0x67); }

IDispatch* CRdoRecipients::Add(const VARIANT& name)
{
    IDispatch* result = nullptr;
    InvokeHelper(0x65, DISPATCH_METHOD, VT_DISPATCH, &result, {name});
    return result;
}

CString CProfManProfile::GetName() { return GetText(*this, 0x1); }

IDispatch* CProfManServices::Add(const CString& service, const CString&, BOOL, int32_t window)
{
    IDispatch* result = nullptr;
    InvokeHelper(0x3, DISPATCH_METHOD, VT_DISPATCH, &result,
                 {VARIANT::Bstr(service), VARIANT::Bstr(u"Personal Folders"), VARIANT::Bool(false), VARIANT::I4(window)});
    return result;
}
