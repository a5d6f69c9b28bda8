/*
 * Answers two read-only properties of a store: the entry id as hex text, built from the context's
 * record key and the root node id, and the top folder as an object sharing this context. The store
 * is fetched from the context before either is served.
 */
#include "StoreObject.h"

#include "FolderObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

void StoreObject::Call(DISPID id, WORD kind, const Arguments&, VARIANT& result)
{
    pstwriter::PstStore& store = m_ctx->Get(*this, id);
    switch (id) {
    case dispid::store::kEntryId:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(HexText(EntryIdBytes(m_ctx->recordKey, kRootNid))));
        return;
    case dispid::store::kIpmRootFolder: // the root of the user's folders
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<FolderObject>(m_ctx, store.TopOfPersonalFolders()));
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
