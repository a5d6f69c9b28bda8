#include "CursorObject.h"

#include "MailDispatchIds.h"

namespace mapilib::objects {

bool CursorObject::Walk(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    namespace collection = dispid::collection;
    if (id == collection::kCount) {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        result = VARIANT::I4(static_cast<int32_t>(Members(id).size()));
        return true;
    }
    if (id == collection::kGetFirst || id == collection::kGetNext) {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        const std::vector<Nid> all = Members(id);
        m_next = id == collection::kGetFirst ? 0 : m_next;
        if (m_next < all.size())
            result = ObjectResult(Make(all[m_next++]));
        return true;
    }
    return false;
}

} // namespace mapilib::objects
