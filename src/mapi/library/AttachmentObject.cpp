#include "AttachmentObject.h"

#include "MailDispatchIds.h"

namespace mapilib::objects {

void AttachmentObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    if (m_index > s.msg.attachments.size())
        Fail(E_FAIL, id, QStringLiteral("the attachment is gone"));
    pstwriter::Attachment& a = s.msg.attachments[m_index - 1];
    switch (id) {
    case dispid::attachment::kFields: {
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        auto p = PropertyByTag(*this, id, args);
        if (p && IdOf(static_cast<uint32_t>(args.Int(0))) >= 0x8000)
            Fail(E_FAIL, id, QStringLiteral("attachments take no named properties"));
        if (p)
            SetProperty(a.props, std::move(*p));
        return;
    }
    case dispid::attachment::kSave: // saved with its item
        ExpectKind(id, kind, DISPATCH_METHOD);
        return;
    case dispid::attachment::kType:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::I4(a.embedded ? 5 : IntOf(a.props, IdOf(PR_ATTACH_METHOD), 1));
        return;
    case dispid::attachment::kFileName:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(TextOf(a.props, IdOf(PR_ATTACH_LONG_FILENAME))));
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
