/*
 * Looks one recipient up anew in the item's list at every call, then sets a property by tag
 * through Fields or reads the display name through Name.
 */
#include "RecipientObject.h"

#include "MailDispatchIds.h"

namespace mapilib::objects {

void RecipientObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    // m_index counts from 1: with two recipients 2 passes and 3 fails. Without this test the
    // subscript below could run past the list.
    if (m_index > s.msg.recipients.size())
        Fail(E_FAIL, id, QStringLiteral("the recipient is gone"));
    auto& props = s.msg.recipients[m_index - 1].props;
    switch (id) {
    case dispid::recipient::kFields:
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        if (auto p = PropertyByTag(*this, id, args))
            SetProperty(props, std::move(*p));
        return;
    case dispid::recipient::kName:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(TextOf(props, IdOf(PR_DISPLAY_NAME))));
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
