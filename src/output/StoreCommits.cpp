/*
 * Each written item queues with the store's change count at that moment and leaves from the front
 * once the committed count reaches it.
 */
#include "StoreCommits.h"

#include <utility>

#include "MailObjects.h"

namespace output {

void StoreCommits::Written(IDispatch* session, Item item)
{
    const auto changes = mapilib::StoreChangesOf(session);
    if (!changes)
        return; // no store of this library behind the session: nothing to wait for
    item.change = changes->made;
    m_pending.push_back(std::move(item));
    Settle(session);
}

void StoreCommits::Settle(IDispatch* session)
{
    const auto changes = mapilib::StoreChangesOf(session);
    if (!changes)
        return;
    // The first stamp above the committed count ends the loop: with stamps 3, 5 and 9 and 5
    // committed, 9 stays.
    while (!m_pending.empty() && m_pending.front().change <= changes->committed)
        m_pending.pop_front();
}

std::vector<StoreCommits::Item> StoreCommits::TakePending()
{
    std::vector<Item> lost(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    return lost;
}

} // namespace output
