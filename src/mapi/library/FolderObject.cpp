/*
 * Answers automation calls on one folder of the mail store. The object holds just the shared
 * context and the folder's id, so each call looks the folder up afresh and then switches on the
 * dispatch id. Items and subfolders are handed out as new objects built on the same context and
 * id, and failures leave through Fail.
 */
#include "FolderObject.h"

#include "CleanupObject.h"
#include "FoldersObject.h"
#include "ItemsObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

QString FolderObject::Describe() const
{
    // Looks at the store pointer directly, so a description can be made without an open store: id
    // 0x122 then reads as folder "122".
    const auto info = m_ctx->store ? m_ctx->store->GetFolder(m_nid) : std::nullopt;
    return QStringLiteral("folder \"%1\"").arg(info ? QString::fromStdU16String(info->name) : QString::number(m_nid, 16));
}

void FolderObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    namespace folder = dispid::folder;
    pstwriter::PstStore& store = m_ctx->Get(*this, id);
    const auto info = store.GetFolder(m_nid);
    // Stands before the switch because the cases use info without testing it; they rely on Fail
    // not returning.
    if (!info)
        Fail(E_FAIL, id, QStringLiteral("the folder was deleted"));
    switch (id) {
    case folder::kName:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(info->name));
        return;
    case folder::kEntryId:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(m_ctx->EntryId(m_nid)));
        return;
    case folder::kCleanupObject:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CleanupObject>());
        return;
    case folder::kItems:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<ItemsObject>(m_ctx, m_nid));
        return;
    case folder::kFolders:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<FoldersObject>(m_ctx, m_nid));
        return;
    case folder::kContainerClass:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(info->containerClass));
        return;
    case folder::kDelete: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        std::string error;
        // The object keeps its id afterwards, so a later call on it has to pass the lookup above
        // again.
        if (!store.DeleteFolder(m_nid, error))
            Fail(E_FAIL, id, QStringLiteral("the folder cannot be deleted: %1").arg(QString::fromStdString(error)));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
