#include "CloudItemsObject.h"

#include "CloudFolderObject.h"
#include "ItemObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

QString CloudItemsObject::Describe() const
{
    return QStringLiteral("items of %1").arg(CloudFolderObject(m_cloud, m_folder).Describe());
}

void CloudItemsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
    switch (id) {
    case dispid::collection::kCount: {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        if (!m_folder) {
            result = VARIANT::I4(static_cast<int32_t>(m_cloud->waiting.size()));
            return;
        }
        imap::Error error;
        const auto count = mailbox.Count(*m_folder, error);
        if (!count)
            Fail(E_FAIL, id, QStringLiteral("the folder cannot be counted: %1").arg(QString::fromStdString(error.text)));
        result = VARIANT::I4(static_cast<int32_t>(*count));
        return;
    }
    case dispid::collection::kAdd: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 1);
        Item state = NewItem(args.Missing(0) ? CString(u"IPM.Note") : args.Text(0));
        state->names = m_cloud->names;
        state->cloud = m_cloud;
        state->cloudFolder = m_folder;
        result = ObjectResult(MakeDispatch<ItemObject>(std::move(state)));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
