#pragma once
// What a root folder gives for the removal of empty folders; its one member does nothing here.
#include "MapiObject.h"

namespace mapilib::objects {

class CleanupObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("folder clean-up"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

} // namespace mapilib::objects
