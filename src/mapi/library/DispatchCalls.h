#pragma once
// A dispatch driver with short forms of the calls a writer makes: an object by property get or by
// method, a method or a put without result, a text and a number.
#include <initializer_list>

#include "Automation.h"

namespace mapilib {

struct DispatchCalls : COleDispatchDriver {
    using COleDispatchDriver::COleDispatchDriver;
    DispatchCalls Get(DISPID id, std::initializer_list<VARIANT> args = {})
    {
        IDispatch* p = nullptr;
        InvokeHelper(id, DISPATCH_PROPERTYGET, VT_DISPATCH, &p, args);
        return DispatchCalls(p);
    }
    DispatchCalls Call(DISPID id, std::initializer_list<VARIANT> args = {})
    {
        IDispatch* p = nullptr;
        InvokeHelper(id, DISPATCH_METHOD, VT_DISPATCH, &p, args);
        return DispatchCalls(p);
    }
    void Do(DISPID id, std::initializer_list<VARIANT> args = {}) { InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, args); }
    void Put(DISPID id, std::initializer_list<VARIANT> args) { InvokeHelper(id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, args); }
    CString Text(DISPID id)
    {
        CString s;
        InvokeHelper(id, DISPATCH_PROPERTYGET, VT_BSTR, &s);
        return s;
    }
    int32_t Int(DISPID id, std::initializer_list<VARIANT> args = {}, WORD kind = DISPATCH_PROPERTYGET)
    {
        int32_t n = 0;
        InvokeHelper(id, kind, VT_I4, &n, args);
        return n;
    }
};

} // namespace mapilib
