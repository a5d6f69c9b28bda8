#pragma once
// The common ground of the library's objects: each names itself, and every refusal (an unknown
// dispatch id, a wrong kind, a missing or mistyped argument, an index out of range, a value the
// store refuses) raises the object's error with a text naming the object, the dispatch id and the
// argument. Nothing succeeds silently.
#include <QString>
#include <span>

#include "Automation.h"

namespace mapilib {

class MapiObject;

// The arguments of one invocation, read with their types checked.
class Arguments {
public:
    Arguments(const MapiObject& object, DISPID id, std::span<const VARIANT> args)
        : m_object(object), m_id(id), m_args(args)
    {
    }
    size_t Size() const { return m_args.size(); }
    // At least `min` and at most `max` arguments (omitted ones count).
    void Count(size_t min, size_t max) const;
    // Absent or omitted.
    bool Missing(size_t i) const { return i >= m_args.size() || m_args[i].IsMissing(); }
    const VARIANT& At(size_t i) const;
    CString Text(size_t i) const;                 // BSTR
    int32_t Int(size_t i) const;                  // I2 or I4
    bool Flag(size_t i) const;                    // BOOL, I2 or I4 (non-zero)
    IDispatch* Object(size_t i) const;            // DISPATCH, not null
    [[noreturn]] void Mismatch(size_t i, const QString& expected) const;

private:
    const MapiObject& m_object;
    DISPID m_id;
    std::span<const VARIANT> m_args;
};

class MapiObject : public IDispatch {
public:
    void Invoke(DISPID id, WORD kind, std::span<const VARIANT> args, VARIANT& result) final;
    // "session", "folder \"Inbox\"", "item (IPM.Note)", ...
    virtual QString Describe() const = 0;
    [[noreturn]] void Fail(SCODE sc, DISPID id, const QString& what) const;

protected:
    // Runs one member; unknown members call Unknown.
    virtual void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) = 0;
    [[noreturn]] void Unknown(DISPID id, WORD kind) const;
    // The member exists with another kind: DISP_E_MEMBERNOTFOUND naming the kind.
    void ExpectKind(DISPID id, WORD kind, WORD expected) const;
};

QString DispidText(DISPID id);
QString KindText(WORD kind);

} // namespace mapilib
