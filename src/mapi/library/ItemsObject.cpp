#include "ItemsObject.h"

#include "FolderObject.h"
#include "ItemObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

QString ItemsObject::Describe() const { return QStringLiteral("items of %1").arg(FolderObject(m_ctx, m_folder).Describe()); }

DispatchRef ItemsObject::Make(Nid nid) { return OpenItem(*this, dispid::collection::kGetFirst, m_ctx, nid); }

void ItemsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    m_ctx->Get(*this, id);
    if (Walk(id, kind, args, result))
        return;
    if (id != dispid::collection::kAdd)
        Unknown(id, kind);
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(0, 1);
    Item state = NewItem(args.Missing(0) ? CString(u"IPM.Note") : args.Text(0));
    state->ctx = m_ctx;
    state->folder = m_folder;
    result = ObjectResult(MakeDispatch<ItemObject>(std::move(state)));
}

} // namespace mapilib::objects
