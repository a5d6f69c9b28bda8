#include "CleanupObject.h"

#include "MailDispatchIds.h"

namespace mapilib::objects {

void CleanupObject::Call(DISPID id, WORD kind, const Arguments&, VARIANT&)
{
    if (id != dispid::cleanup::kRun)
        Unknown(id, kind);
    ExpectKind(id, kind, DISPATCH_METHOD);
}

} // namespace mapilib::objects
