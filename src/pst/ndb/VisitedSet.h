#pragma once
// The keys a walk has met (block offsets, block ids, heap ids), so that a cycle or a repeated entry
// ends it. Most walks meet a handful: those stay in a short list searched in place, without an
// allocation of their own; a walk that meets more moves them into a hash set.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace ndb {

class VisitedSet {
public:
    VisitedSet() = default;
    VisitedSet(std::initializer_list<uint64_t> keys)
    {
        for (const uint64_t key : keys)
            insert(key);
    }

    // True when `key` was not met before (it is now).
    bool insert(uint64_t key)
    {
        if (!m_many.empty())
            return m_many.insert(key).second;
        const auto few = m_few.begin() + static_cast<std::ptrdiff_t>(m_nFew);
        if (std::find(m_few.begin(), few, key) != few)
            return false;
        if (m_nFew < m_few.size()) {
            m_few[m_nFew++] = key;
            return true;
        }
        m_many.reserve(4 * m_few.size());
        m_many.insert(m_few.begin(), m_few.end());
        return m_many.insert(key).second;
    }

    bool contains(uint64_t key) const
    {
        if (!m_many.empty())
            return m_many.contains(key);
        const auto few = m_few.begin() + static_cast<std::ptrdiff_t>(m_nFew);
        return std::find(m_few.begin(), few, key) != few;
    }

private:
    static constexpr size_t kFew = 16;
    std::array<uint64_t, kFew> m_few{};
    size_t m_nFew = 0;
    std::unordered_set<uint64_t> m_many;
};

} // namespace ndb
