#pragma once
// A collection of the store walked by first and next, and counted.
#include <vector>

#include "MailObjectSupport.h"

namespace mapilib::objects {

class CursorObject : public MapiObject {
protected:
    // The node ids of the members, in their order.
    virtual std::vector<Nid> Members(DISPID id) = 0;
    virtual DispatchRef Make(Nid nid) = 0;
    // Runs the count, first and next members; false for any other id.
    bool Walk(DISPID id, WORD kind, const Arguments& args, VARIANT& result);

private:
    size_t m_next = 0;
};

} // namespace mapilib::objects
