#pragma once
// Late-bound automation, as the program uses it to reach the mail libraries: objects made by ProgID,
// reference counted, invoked by dispatch id with typed arguments, through dispatch drivers. The
// objects that exist here are registered by the layers that provide them; a ProgID that nothing
// provides cannot be created, as on a system where the library is not registered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

using HRESULT = int32_t;
using SCODE = HRESULT;
using DISPID = int32_t;
using VARTYPE = uint16_t;
using DATE = double; // days since 1899-12-30, the fraction the time of day
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UI1 = 17,
    VT_ARRAY = 0x2000,
};

class IDispatch;

// A reference to an automation object: copying adds a reference, destruction releases it.
class DispatchRef {
public:
    DispatchRef() = default;
    // Takes over the reference the caller holds (`addRef` false) or adds one of its own.
    explicit DispatchRef(IDispatch* p, bool addRef);
    DispatchRef(const DispatchRef& other);
    DispatchRef(DispatchRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    DispatchRef& operator=(DispatchRef other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~DispatchRef();
    IDispatch* get() const { return m_p; }
    IDispatch* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference to the caller.
    IDispatch* release() { return std::exchange(m_p, nullptr); }

private:
    IDispatch* m_p = nullptr;
};

// An automation value. Texts are BSTRs (`CString`); a DISPATCH value holds a reference of its own.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    int32_t lVal = 0;        // I2, I4, BOOL (-1 true), ERROR (the SCODE)
    double dblVal = 0;       // R8, DATE
    CString bstrVal;         // BSTR
    DispatchRef pdispVal;    // DISPATCH
    std::vector<uint8_t> bytes;        // ARRAY | UI1
    std::vector<VARIANT> elements;     // ARRAY | VARIANT

    static VARIANT I2(int16_t v);
    static VARIANT I4(int32_t v);
    static VARIANT R8(double v);
    static VARIANT Date(DATE v);
    static VARIANT Bstr(CString v);
    static VARIANT Bool(bool v);
    static VARIANT Dispatch(IDispatch* p); // adds a reference
    static VARIANT Missing();              // an omitted optional argument
    static VARIANT Bytes(std::vector<uint8_t> v);
    static VARIANT Array(std::vector<VARIANT> v);

    bool IsMissing() const { return vt == VT_ERROR && lVal == DISP_E_PARAMNOTFOUND; }
};

// The name of a value's type, for error texts ("I4", "BSTR", "ARRAY of UI1", ...).
CString VariantTypeName(const VARIANT& v);

// The framework's exception family; thrown by pointer, deleted by whoever catches it.
class CException {
public:
    virtual ~CException() = default;
    void Delete() { delete this; }
    virtual CString GetErrorMessage() const = 0;
};

// A failure code from outside an object's own error reporting (no such ProgID, a result of the
// wrong type, no memory).
class COleException : public CException {
public:
    explicit COleException(SCODE sc) : m_sc(sc) {}
    CString GetErrorMessage() const override;
    SCODE m_sc;
};

// The error an object reported from an invocation.
class COleDispatchException : public CException {
public:
    COleDispatchException(SCODE sc, CString description) : m_scError(sc), m_strDescription(std::move(description)) {}
    CString GetErrorMessage() const override { return m_strDescription; }
    SCODE m_scError;
    CString m_strDescription;
};

// Raises the object's error: `COleDispatchException` with the code and a text naming the failure.
[[noreturn]] void ThrowDispatchError(SCODE sc, const CString& description);

// An automation object: reference counted (it deletes itself at the last release) and invoked by
// (dispatch id, kind 1 method / 2 property get / 4 property put, arguments in their natural order).
// A failing invocation throws a `CException*`.
class IDispatch {
public:
    ULONG AddRef() { return ++m_refs; }
    ULONG Release();
    virtual void Invoke(DISPID id, WORD kind, std::span<const VARIANT> args, VARIANT& result) = 0;

protected:
    IDispatch() = default;
    virtual ~IDispatch() = default;
    IDispatch(const IDispatch&) = delete;
    IDispatch& operator=(const IDispatch&) = delete;

private:
    std::atomic<ULONG> m_refs{1};
};

// A new object with its one reference, in a DispatchRef.
template <class T, class... Args>
DispatchRef MakeDispatch(Args&&... args)
{
    return DispatchRef(new T(std::forward<Args>(args)...), false);
}

// Holds one object and invokes it. Copying adds a reference; an empty driver does nothing when
// invoked and leaves the result empty.
class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    // Attaches `p` (its reference passes to the driver when `autoRelease` is set).
    explicit COleDispatchDriver(IDispatch* p, BOOL autoRelease = TRUE) { AttachDispatch(p, autoRelease); }
    COleDispatchDriver(const COleDispatchDriver& other);
    COleDispatchDriver& operator=(const COleDispatchDriver& other);
    COleDispatchDriver(COleDispatchDriver&& other) noexcept;
    COleDispatchDriver& operator=(COleDispatchDriver&& other) noexcept;
    ~COleDispatchDriver() { ReleaseDispatch(); }

    // Creates the object of `progId`; false (nothing thrown) when no such object can be made.
    BOOL CreateDispatch(const CString& progId, COleException* error = nullptr);
    void AttachDispatch(IDispatch* p, BOOL autoRelease = TRUE);
    IDispatch* DetachDispatch();
    void ReleaseDispatch();

    // Invokes the object; the result is converted to `vtRet` into `pvRet`: VT_EMPTY none,
    // VT_BSTR CString, VT_I4 int32_t, VT_I2 int16_t, VT_BOOL BOOL, VT_R8/VT_DATE double,
    // VT_DISPATCH IDispatch* (one reference, for the caller to attach), VT_VARIANT VARIANT.
    void InvokeHelper(DISPID id, WORD kind, VARTYPE vtRet, void* pvRet, std::initializer_list<VARIANT> args = {});
    // The same, with the result as it came.
    VARIANT Invoke(DISPID id, WORD kind, std::span<const VARIANT> args = {});

    IDispatch* m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;
};

using DispatchFactory = std::function<DispatchRef()>;

// Registers (or, with an empty factory, removes) the maker of `progId`'s objects.
void RegisterDispatchFactory(const CString& progId, DispatchFactory factory);
// A new object of `progId`, or null when nothing provides it or its maker fails.
DispatchRef CreateDispatchObject(const CString& progId);

// COM needs no set-up on this platform; kept so that callers bracket their use as they would.
inline HRESULT CoInitialize(void* = nullptr) { return S_OK; }
inline void CoUninitialize() {}

// The automation names under which the program's mail library and profile library register.
inline constexpr const char16_t* kMailSessionProgId = u"TaldrinDll.RDOSession";
inline constexpr const char16_t* kProfilesProgId = u"ProfMan.Profiles";
