#pragma once
// A part of an item: a collection, or one member of it at `index`, named by `what`.
#include "MailObjectSupport.h"

namespace mapilib::objects {

class ItemPart : public MapiObject {
public:
    ItemPart(Item item, const char* what, size_t index = 0) : m_item(std::move(item)), m_what(what), m_index(index) {}
    QString Describe() const override
    {
        return m_index ? QStringLiteral("%1 %2").arg(QLatin1String(m_what)).arg(m_index)
                       : QStringLiteral("%1 of an item (%2)").arg(QLatin1String(m_what), ClassText(*m_item));
    }

protected:
    Item m_item;
    const char* m_what;
    size_t m_index; // from 1; 0 for a collection
};

} // namespace mapilib::objects
