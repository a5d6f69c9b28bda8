#include "CloudStoreObject.h"

#include "CloudFolderObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

void CloudStoreObject::Call(DISPID id, WORD kind, const Arguments&, VARIANT& result)
{
    imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
    switch (id) {
    case dispid::store::kEntryId:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(u"cloud"));
        return;
    case dispid::store::kIpmRootFolder:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, mailbox.Root()));
        return;
    case dispid::store::kWaitingPlace:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::nullopt));
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
