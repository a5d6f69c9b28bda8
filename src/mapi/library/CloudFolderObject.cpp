#include "CloudFolderObject.h"

#include "CleanupObject.h"
#include "CloudFoldersObject.h"
#include "CloudItemsObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

void CloudFolderObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    namespace folder = dispid::folder;
    imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
    switch (id) {
    case folder::kName:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(m_folder ? CString(m_folder->name) : CString(u"Deleted Items"));
        return;
    case folder::kEntryId:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString::FromUtf8(m_folder ? "folder:" + m_folder->path : std::string(kWaitingPrefix)));
        return;
    case folder::kCleanupObject:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CleanupObject>());
        return;
    case folder::kItems:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CloudItemsObject>(m_cloud, m_folder));
        return;
    case folder::kFolders:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        if (!m_folder)
            Fail(E_FAIL, id, QStringLiteral("the waiting place has no subfolders"));
        result = ObjectResult(MakeDispatch<CloudFoldersObject>(m_cloud, *m_folder));
        return;
    case folder::kContainerClass: // the cloud mailbox's folders hold messages of every kind
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString());
        return;
    case folder::kDelete: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        imap::Error error;
        if (!m_folder || !mailbox.Delete(*m_folder, error))
            Fail(E_FAIL, id, QStringLiteral("the folder cannot be deleted: %1").arg(QString::fromStdString(error.text)));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
