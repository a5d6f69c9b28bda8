#include "CloudFoldersObject.h"

#include "CloudFolderObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

QString CloudFoldersObject::Describe() const
{
    return QStringLiteral("subfolders of %1").arg(CloudFolderObject(m_cloud, m_parent).Describe());
}

std::vector<imap::CloudFolder> CloudFoldersObject::Listed(DISPID id, imap::CloudMailbox& mailbox) const
{
    imap::Error error;
    std::vector<imap::CloudFolder> all = mailbox.Subfolders(m_parent, error);
    if (error)
        Fail(E_FAIL, id, QStringLiteral("the folders cannot be listed: %1").arg(QString::fromStdString(error.text)));
    return all;
}

void CloudFoldersObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
    imap::Error error;
    switch (id) {
    case dispid::collection::kCount: {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        const auto all = Listed(id, mailbox);
        result = VARIANT::I4(static_cast<int32_t>(all.size()));
        return;
    }
    case dispid::collection::kItem: { // by name; nothing when there is none
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 1);
        const std::u16string wanted = imap::CleanFolderName(args.Text(0).ToUtf16(), mailbox.Delimiter());
        for (imap::CloudFolder& folder : Listed(id, mailbox))
            if (QString::fromStdU16String(folder.name).compare(QString::fromStdU16String(wanted), Qt::CaseInsensitive) == 0) {
                result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::move(folder)));
                return;
            }
        return;
    }
    case dispid::collection::kAdd: { // made when missing
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 2);
        const CString name = args.Text(0);
        auto folder = mailbox.OpenFolder(m_parent, name.ToUtf16(), error);
        if (!folder)
            Fail(E_FAIL, id, QStringLiteral("the folder \"%1\" cannot be added: %2").arg(name.q(), QString::fromStdString(error.text)));
        result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::move(*folder)));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
