/*
 * Serves the subfolders of one parent as a collection. Call offers each request to the inherited
 * Walk first and handles lookup by name and adding itself. Folders are handed out through Make, as
 * objects that share this one's context.
 */
#include "FoldersObject.h"

#include "FolderObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

QString FoldersObject::Describe() const
{
    return QStringLiteral("subfolders of %1").arg(FolderObject(m_ctx, m_parent).Describe());
}

DispatchRef FoldersObject::Make(Nid nid) { return MakeDispatch<FolderObject>(m_ctx, nid); }

void FoldersObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    pstwriter::PstStore& store = m_ctx->Get(*this, id);
    if (Walk(id, kind, args, result))
        return;
    switch (id) {
    case dispid::collection::kItem: { // by name; nothing when there is none
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 1);
        // A name that is not found is no error: result stays as the caller passed it.
        if (auto nid = store.FindFolder(m_parent, args.Text(0).ToUtf16()))
            result = ObjectResult(Make(*nid));
        return;
    }
    case dispid::collection::kAdd: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 2);
        const CString name = args.Text(0);
        // The class may be left out; the store then gets an empty one.
        const CString cls = args.Missing(1) ? CString() : args.Text(1);
        std::string error;
        const Nid nid = store.CreateFolder(m_parent, name.ToUtf16(), cls.ToUtf16(), error);
        // The store reports a failure as id 0, with the reason in error.
        if (!nid)
            Fail(E_FAIL, id, QStringLiteral("the folder \"%1\" cannot be added: %2").arg(name.q(), QString::fromStdString(error)));
        result = ObjectResult(Make(nid));
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
