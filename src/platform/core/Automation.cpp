#include "Automation.h"

#include <map>
#include <mutex>
#include <new>

DispatchRef::DispatchRef(IDispatch* p, bool addRef) : m_p(p)
{
    if (m_p && addRef)
        m_p->AddRef();
}

DispatchRef::DispatchRef(const DispatchRef& other) : m_p(other.m_p)
{
    if (m_p)
        m_p->AddRef();
}

DispatchRef::~DispatchRef()
{
    if (m_p)
        m_p->Release();
}

ULONG IDispatch::Release()
{
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

VARIANT VARIANT::I2(int16_t v)
{
    VARIANT r;
    r.vt = VT_I2;
    r.lVal = v;
    return r;
}

VARIANT VARIANT::I4(int32_t v)
{
    VARIANT r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT VARIANT::R8(double v)
{
    VARIANT r;
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}

VARIANT VARIANT::Date(DATE v)
{
    VARIANT r;
    r.vt = VT_DATE;
    r.dblVal = v;
    return r;
}

VARIANT VARIANT::Bstr(CString v)
{
    VARIANT r;
    r.vt = VT_BSTR;
    r.bstrVal = std::move(v);
    return r;
}

VARIANT VARIANT::Bool(bool v)
{
    VARIANT r;
    r.vt = VT_BOOL;
    r.lVal = v ? -1 : 0;
    return r;
}

VARIANT VARIANT::Dispatch(IDispatch* p)
{
    VARIANT r;
    r.vt = VT_DISPATCH;
    r.pdispVal = DispatchRef(p, true);
    return r;
}

VARIANT VARIANT::Missing()
{
    VARIANT r;
    r.vt = VT_ERROR;
    r.lVal = DISP_E_PARAMNOTFOUND;
    return r;
}

VARIANT VARIANT::Bytes(std::vector<uint8_t> v)
{
    VARIANT r;
    r.vt = VT_ARRAY | VT_UI1;
    r.bytes = std::move(v);
    return r;
}

VARIANT VARIANT::Array(std::vector<VARIANT> v)
{
    VARIANT r;
    r.vt = VT_ARRAY | VT_VARIANT;
    r.elements = std::move(v);
    return r;
}

CString VariantTypeName(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return u"EMPTY";
    case VT_NULL: return u"NULL";
    case VT_I2: return u"I2";
    case VT_I4: return u"I4";
    case VT_R8: return u"R8";
    case VT_DATE: return u"DATE";
    case VT_BSTR: return u"BSTR";
    case VT_DISPATCH: return u"DISPATCH";
    case VT_ERROR: return v.IsMissing() ? CString(u"omitted") : CString(u"ERROR");
    case VT_BOOL: return u"BOOL";
    case VT_ARRAY | VT_UI1: return u"ARRAY of UI1";
    case VT_ARRAY | VT_VARIANT: return u"ARRAY of VARIANT";
    default: return CString(QStringLiteral("type %1").arg(v.vt));
    }
}

CString COleException::GetErrorMessage() const
{
    return CString(QStringLiteral("automation error 0x%1").arg(static_cast<uint32_t>(m_sc), 8, 16, QLatin1Char('0')));
}

void ThrowDispatchError(SCODE sc, const CString& description)
{
    throw new COleDispatchException(sc, description);
}

// --- the driver

COleDispatchDriver::COleDispatchDriver(const COleDispatchDriver& other)
{
    *this = other;
}

COleDispatchDriver& COleDispatchDriver::operator=(const COleDispatchDriver& other)
{
    if (this == &other)
        return *this;
    ReleaseDispatch();
    if (other.m_lpDispatch) {
        other.m_lpDispatch->AddRef();
        m_lpDispatch = other.m_lpDispatch;
        m_bAutoRelease = TRUE;
    }
    return *this;
}

COleDispatchDriver::COleDispatchDriver(COleDispatchDriver&& other) noexcept
    : m_lpDispatch(std::exchange(other.m_lpDispatch, nullptr)), m_bAutoRelease(other.m_bAutoRelease)
{
}

COleDispatchDriver& COleDispatchDriver::operator=(COleDispatchDriver&& other) noexcept
{
    if (this != &other) {
        ReleaseDispatch();
        m_lpDispatch = std::exchange(other.m_lpDispatch, nullptr);
        m_bAutoRelease = other.m_bAutoRelease;
    }
    return *this;
}

BOOL COleDispatchDriver::CreateDispatch(const CString& progId, COleException* error)
{
    ReleaseDispatch();
    DispatchRef object = CreateDispatchObject(progId);
    if (!object) {
        if (error)
            error->m_sc = REGDB_E_CLASSNOTREG;
        return FALSE;
    }
    AttachDispatch(object.release(), TRUE);
    return TRUE;
}

void COleDispatchDriver::AttachDispatch(IDispatch* p, BOOL autoRelease)
{
    ReleaseDispatch();
    m_lpDispatch = p;
    m_bAutoRelease = autoRelease;
}

IDispatch* COleDispatchDriver::DetachDispatch()
{
    return std::exchange(m_lpDispatch, nullptr);
}

void COleDispatchDriver::ReleaseDispatch()
{
    IDispatch* p = std::exchange(m_lpDispatch, nullptr);
    if (p && m_bAutoRelease)
        p->Release();
}

VARIANT COleDispatchDriver::Invoke(DISPID id, WORD kind, std::span<const VARIANT> args)
{
    VARIANT result;
    if (!m_lpDispatch)
        return result;
    // Keep the object alive for the call, whatever the call does to this driver.
    const DispatchRef keep(m_lpDispatch, true);
    try {
        keep->Invoke(id, kind, args, result);
    } catch (const std::bad_alloc&) {
        throw new COleException(E_OUTOFMEMORY);
    }
    return result;
}

namespace {

[[noreturn]] void ResultMismatch()
{
    throw new COleException(DISP_E_TYPEMISMATCH);
}

} // namespace

void COleDispatchDriver::InvokeHelper(DISPID id, WORD kind, VARTYPE vtRet, void* pvRet,
                                      std::initializer_list<VARIANT> args)
{
    if (!m_lpDispatch)
        return; // an empty driver leaves the result as it was
    VARIANT r = Invoke(id, kind, std::span<const VARIANT>(args.begin(), args.size()));
    if (vtRet == VT_EMPTY || !pvRet)
        return;
    const bool numeric = r.vt == VT_I2 || r.vt == VT_I4 || r.vt == VT_BOOL || r.vt == VT_EMPTY;
    switch (vtRet) {
    case VT_BSTR:
        if (r.vt != VT_BSTR && r.vt != VT_EMPTY)
            ResultMismatch();
        *static_cast<CString*>(pvRet) = r.bstrVal;
        break;
    case VT_I4:
    case VT_I2:
    case VT_BOOL:
        if (!numeric)
            ResultMismatch();
        if (vtRet == VT_I4)
            *static_cast<int32_t*>(pvRet) = r.lVal;
        else if (vtRet == VT_I2)
            *static_cast<int16_t*>(pvRet) = static_cast<int16_t>(r.lVal);
        else
            *static_cast<BOOL*>(pvRet) = r.lVal != 0 ? TRUE : FALSE;
        break;
    case VT_R8:
    case VT_DATE:
        if (r.vt == VT_R8 || r.vt == VT_DATE)
            *static_cast<double*>(pvRet) = r.dblVal;
        else if (numeric)
            *static_cast<double*>(pvRet) = r.lVal;
        else
            ResultMismatch();
        break;
    case VT_DISPATCH:
        if (r.vt != VT_DISPATCH && r.vt != VT_EMPTY && r.vt != VT_NULL)
            ResultMismatch();
        *static_cast<IDispatch**>(pvRet) = r.pdispVal.release();
        break;
    case VT_VARIANT:
        *static_cast<VARIANT*>(pvRet) = std::move(r);
        break;
    default:
        ResultMismatch();
    }
}

// --- the registry of ProgIDs

namespace {
std::mutex g_factoriesMutex;
std::map<CString, DispatchFactory>& Factories()
{
    static std::map<CString, DispatchFactory> factories;
    return factories;
}
} // namespace

void RegisterDispatchFactory(const CString& progId, DispatchFactory factory)
{
    std::lock_guard lock(g_factoriesMutex);
    if (factory)
        Factories()[progId] = std::move(factory);
    else
        Factories().erase(progId);
}

DispatchRef CreateDispatchObject(const CString& progId)
{
    DispatchFactory factory;
    {
        std::lock_guard lock(g_factoriesMutex);
        const auto it = Factories().find(progId);
        if (it == Factories().end())
            return {};
        factory = it->second;
    }
    try {
        return factory();
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return {};
}
