#pragma once
// Outlook's application object for the save tests: only its version (property 0x116), which may fail.
#include "Automation.h"

namespace framedoubles {

inline constexpr const char16_t* kOutlook = u"Outlook.Application";

class FakeOutlook : public IDispatch {
public:
    explicit FakeOutlook(CString version, bool fails = false) : m_version(std::move(version)), m_fails(fails) {}
    void Invoke(DISPID id, WORD, std::span<const VARIANT>, VARIANT& result) override
    {
        if (id != 0x116)
            ThrowDispatchError(DISP_E_MEMBERNOTFOUND, CString(u"no such member"));
        if (m_fails)
            ThrowDispatchError(E_FAIL, CString(u"version unreadable"));
        result = VARIANT::Bstr(m_version);
    }

private:
    CString m_version;
    bool m_fails;
};

} // namespace framedoubles
