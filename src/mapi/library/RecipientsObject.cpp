/*
 * Counts an item's recipients and adds new ones. Add and AddEx both build a property list and pass
 * it to Added, the one place that changes the list. CheckAlive comes before either, and the
 * arguments are read and checked before the append, so a refused call leaves the list as it was.
 */
#include "RecipientsObject.h"

#include "MailDispatchIds.h"
#include "RecipientObject.h"

namespace mapilib::objects {

VARIANT RecipientsObject::Added(pstwriter::Recipient r)
{
    m_item->msg.recipients.push_back(std::move(r));
    // The zero-based index of the entry just appended; RecipientObject adds 1 to it for its own
    // count.
    return ObjectResult(MakeDispatch<RecipientObject>(m_item, m_item->msg.recipients.size() - 1));
}

void RecipientsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    switch (id) {
    case dispid::recipients::kCount:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::I4(static_cast<int32_t>(s.msg.recipients.size()));
        return;
    case dispid::recipients::kAdd: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 1);
        const CString name = args.Text(0);
        pstwriter::Recipient r;
        r.props = {Property::Int32(IdOf(PR_RECIPIENT_TYPE), 1), Property::Unicode(IdOf(PR_DISPLAY_NAME), name.ToUtf16())};
        result = Added(std::move(r));
        return;
    }
    case dispid::recipients::kAddEx: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(4, 4);
        const CString name = args.Text(0);
        const CString address = args.Missing(1) ? CString() : args.Text(1);
        // An omitted type becomes SMTP, so PR_ADDRTYPE is left out below only when the type read
        // is empty text.
        const CString type = args.Missing(2) ? CString(u"SMTP") : args.Text(2);
        const int32_t recipientType = args.Missing(3) ? 1 : args.Int(3);
        // 0 to 3 pass, -1 and 4 are refused; an omitted argument has already become 1, the type
        // Add gives.
        if (recipientType < 0 || recipientType > 3)
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 4: no recipient type %1").arg(recipientType));
        pstwriter::Recipient r;
        r.props = {Property::Int32(IdOf(PR_RECIPIENT_TYPE), recipientType),
                   Property::Unicode(IdOf(PR_DISPLAY_NAME), name.ToUtf16())};
        // A recipient known by its name alone keeps no empty address or type.
        if (!type.IsEmpty())
            r.props.push_back(Property::Unicode(IdOf(PR_ADDRTYPE), type.ToUtf16()));
        if (!address.IsEmpty())
            r.props.push_back(Property::Unicode(IdOf(PR_EMAIL_ADDRESS), address.ToUtf16()));
        result = Added(std::move(r));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
