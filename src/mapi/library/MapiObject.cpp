#include "MapiObject.h"

namespace mapilib {

QString DispidText(DISPID id)
{
    return QStringLiteral("0x") + QString::number(static_cast<uint32_t>(id), 16).toUpper();
}

QString KindText(WORD kind)
{
    switch (kind) {
    case DISPATCH_METHOD: return QStringLiteral("method");
    case DISPATCH_PROPERTYGET: return QStringLiteral("property get");
    case DISPATCH_PROPERTYPUT: return QStringLiteral("property put");
    default: return QStringLiteral("kind %1").arg(kind);
    }
}

void Arguments::Count(size_t min, size_t max) const
{
    if (m_args.size() < min || m_args.size() > max)
        m_object.Fail(DISP_E_BADPARAMCOUNT, m_id,
                      QStringLiteral("takes %1 to %2 arguments, not %3").arg(min).arg(max).arg(m_args.size()));
}

const VARIANT& Arguments::At(size_t i) const
{
    if (i >= m_args.size())
        m_object.Fail(DISP_E_BADPARAMCOUNT, m_id, QStringLiteral("argument %1 is missing").arg(i + 1));
    return m_args[i];
}

void Arguments::Mismatch(size_t i, const QString& expected) const
{
    const CString type = i < m_args.size() ? VariantTypeName(m_args[i]) : CString(u"nothing");
    m_object.Fail(m_args.size() <= i || m_args[i].IsMissing() ? DISP_E_PARAMNOTFOUND : DISP_E_TYPEMISMATCH, m_id,
                  QStringLiteral("argument %1 is %2, not %3").arg(i + 1).arg(type.q(), expected));
}

CString Arguments::Text(size_t i) const
{
    const VARIANT& v = At(i);
    if (v.vt != VT_BSTR)
        Mismatch(i, QStringLiteral("BSTR"));
    return v.bstrVal;
}

int32_t Arguments::Int(size_t i) const
{
    const VARIANT& v = At(i);
    if (v.vt != VT_I2 && v.vt != VT_I4)
        Mismatch(i, QStringLiteral("I2 or I4"));
    return v.lVal;
}

bool Arguments::Flag(size_t i) const
{
    const VARIANT& v = At(i);
    if (v.vt != VT_BOOL && v.vt != VT_I2 && v.vt != VT_I4)
        Mismatch(i, QStringLiteral("BOOL"));
    return v.lVal != 0;
}

IDispatch* Arguments::Object(size_t i) const
{
    const VARIANT& v = At(i);
    if (v.vt != VT_DISPATCH || !v.pdispVal)
        Mismatch(i, QStringLiteral("DISPATCH"));
    return v.pdispVal.get();
}

void MapiObject::Invoke(DISPID id, WORD kind, std::span<const VARIANT> args, VARIANT& result)
{
    const DispatchRef keep(this, true); // a member may drop the last other reference
    Call(id, kind, Arguments(*this, id, args), result);
}

void MapiObject::Fail(SCODE sc, DISPID id, const QString& what) const
{
    ThrowDispatchError(sc, CString(QStringLiteral("%1, %2: %3").arg(Describe(), DispidText(id), what)));
}

void MapiObject::Unknown(DISPID id, WORD kind) const
{
    Fail(DISP_E_MEMBERNOTFOUND, id, QStringLiteral("no such member (%1)").arg(KindText(kind)));
}

void MapiObject::ExpectKind(DISPID id, WORD kind, WORD expected) const
{
    if (kind != expected)
        Fail(DISP_E_MEMBERNOTFOUND, id, QStringLiteral("is a %1, not a %2").arg(KindText(expected), KindText(kind)));
}

} // namespace mapilib
