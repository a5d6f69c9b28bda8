#pragma once
// The block and node B-trees in memory, as the pages they are written to. Every change marks the
// pages from the root down to the changed leaf; Flush writes those pages to new places (copy on
// write) children first, so the old tree stays whole on disk until the header points at the new root.
// A leaf written and unchanged since may drop its entries (DropCleanLeaves): they are its page on disk,
// read back through the page reader when the leaf is next looked at, so a large store's trees cost
// their branch pages and the leaves in use, not an entry per block.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pstwriter {

template <class Rec>
class BTreeWriter {
public:
    struct Node {
        int level = 0; // 0: leaf
        // A leaf's entries; an unloaded leaf has none in memory (its page on disk at `ib` holds them).
        mutable std::vector<std::pair<uint64_t, Rec>> entries;
        mutable bool loaded = true;
        std::vector<std::pair<uint64_t, std::unique_ptr<Node>>> kids; // branch: first key, child
        uint64_t ib = 0;   // where the page is on disk (0: not written yet)
        uint64_t bid = 0;  // its page id
        uint64_t ibReplaced = 0; // the page it replaces once written again (0: none)
        bool dirty = true;
        size_t Count() const { return level == 0 ? entries.size() : kids.size(); }
    };

    BTreeWriter(size_t leafCapacity, size_t branchCapacity)
        : m_leafCap(leafCapacity), m_branchCap(branchCapacity), m_root(std::make_unique<Node>())
    {
    }

    // Replaces the whole tree (a tree read back from a file).
    void Reset(std::unique_ptr<Node> root, size_t count)
    {
        m_root = std::move(root);
        m_count = count;
        m_dirtyPages = 0;
        m_loadedLeaves = 0;
    }

    // Reads the entries of an unloaded leaf back from its page at `ib` (and throws when it cannot).
    using PageReader = std::function<void(uint64_t ib, std::vector<std::pair<uint64_t, Rec>>& entries)>;
    void SetPageReader(PageReader reader) { m_readPage = std::move(reader); }

    // Once more than `keep` leaves have been read back or changed since the last call, drops the
    // entries of every leaf that is on disk as it stands (none without a page reader). Between two
    // flushes the changed leaves stay, so a caller drops after a flush.
    void DropCleanLeaves(size_t keep)
    {
        if (!m_readPage || m_loadedLeaves <= keep)
            return;
        DropIn(*m_root);
        m_loadedLeaves = 0;
    }

    // Pages the next Flush writes at most (pages changed or made since the last one).
    size_t DirtyPages() const { return m_dirtyPages; }

    const Rec* Find(uint64_t key) const
    {
        const Node* n = m_root.get();
        while (n->level > 0) {
            if (n->kids.empty())
                return nullptr;
            n = n->kids[ChildIndex(*n, key)].second.get();
        }
        Load(*n);
        auto it = std::lower_bound(n->entries.begin(), n->entries.end(), key,
                                   [](const auto& e, uint64_t k) { return e.first < k; });
        return it != n->entries.end() && it->first == key ? &it->second : nullptr;
    }

    void Upsert(uint64_t key, const Rec& rec)
    {
        auto split = UpsertIn(*m_root, key, rec);
        if (split) { // the root split: a new root above both halves
            auto root = std::make_unique<Node>();
            ++m_dirtyPages;
            root->level = m_root->level + 1;
            const uint64_t firstKey = FirstKey(*m_root);
            root->kids.emplace_back(firstKey, std::move(m_root));
            root->kids.push_back(std::move(*split));
            m_root = std::move(root);
        }
    }

    bool Erase(uint64_t key)
    {
        const bool erased = EraseIn(*m_root, key);
        while (m_root->level > 0 && m_root->kids.size() == 1) { // collapse a root with one child
            Retire(*m_root);
            m_root = std::move(m_root->kids.front().second);
        }
        if (m_root->level > 0 && m_root->kids.empty()) {
            Retire(*m_root);
            m_root = std::make_unique<Node>();
            ++m_dirtyPages;
        }
        return erased;
    }

    size_t Size() const { return m_count; }
    int Depth() const { return m_root->level + 1; }
    const Node& Root() const { return *m_root; }

    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        Visit(*m_root, fn);
    }

    // Writes every dirty page, children before parents. `write(node)` gives the page its new ib and
    // bid; the pages they replace were handed to `retired` when they became dirty.
    void Flush(const std::function<void(Node&)>& write)
    {
        FlushNode(*m_root, write);
        m_dirtyPages = 0;
    }

    // Pages (ib, bid) that no longer belong to the tree since the last call.
    std::vector<uint64_t> TakeRetired() { return std::exchange(m_retired, {}); }

    // The page on disk that holds the key's entry as the last flush wrote it: its leaf's, or the page
    // the leaf replaces when it has changed since (0 when there is none).
    uint64_t PageOnDisk(uint64_t key) const
    {
        const Node* n = m_root.get();
        while (n->level > 0) {
            if (n->kids.empty())
                return 0;
            n = n->kids[ChildIndex(*n, key)].second.get();
        }
        return n->dirty ? n->ibReplaced : n->ib;
    }

private:
    using Split = std::optional<std::pair<uint64_t, std::unique_ptr<Node>>>;

    static size_t ChildIndex(const Node& n, uint64_t key)
    {
        auto it = std::upper_bound(n.kids.begin(), n.kids.end(), key,
                                   [](uint64_t k, const auto& e) { return k < e.first; });
        return it == n.kids.begin() ? 0 : static_cast<size_t>(it - n.kids.begin() - 1);
    }
    uint64_t FirstKey(const Node& n) const
    {
        Load(n);
        if (n.level == 0)
            return n.entries.empty() ? 0 : n.entries.front().first;
        return n.kids.empty() ? 0 : n.kids.front().first;
    }

    void Touch(Node& n)
    {
        Load(n);
        if (!n.dirty) {
            Retire(n);
            n.dirty = true;
            ++m_dirtyPages;
        }
    }
    void Retire(Node& n)
    {
        if (n.ib != 0) {
            m_retired.push_back(n.ib);
            n.ibReplaced = n.ib;
        }
        n.ib = 0;
    }

    // Splits a full node: appending at the end leaves the left page full, otherwise halves.
    std::unique_ptr<Node> SplitNode(Node& n, bool atEnd)
    {
        auto right = std::make_unique<Node>();
        ++m_dirtyPages;
        right->level = n.level;
        right->ibReplaced = n.ibReplaced; // the page on disk held the right half's entries too
        // The new page takes a full page's entries (and the one that splits it) from the start: grown
        // by doubling, a page's list would hold room for half a page more, which a large store's
        // block tree (an entry per block) pays on every page.
        if (n.level == 0) {
            ++m_loadedLeaves;
            const size_t keep = atEnd ? n.entries.size() - 1 : n.entries.size() / 2;
            right->entries.reserve(m_leafCap + 1);
            right->entries.assign(std::make_move_iterator(n.entries.begin() + keep),
                                  std::make_move_iterator(n.entries.end()));
            n.entries.resize(keep);
        } else {
            const size_t keep = atEnd ? n.kids.size() - 1 : n.kids.size() / 2;
            right->kids.reserve(m_branchCap + 1);
            for (size_t i = keep; i < n.kids.size(); ++i)
                right->kids.push_back(std::move(n.kids[i]));
            n.kids.resize(keep);
        }
        return right;
    }

    Split UpsertIn(Node& n, uint64_t key, const Rec& rec)
    {
        Touch(n);
        if (n.level == 0) {
            auto it = std::lower_bound(n.entries.begin(), n.entries.end(), key,
                                       [](const auto& e, uint64_t k) { return e.first < k; });
            if (it != n.entries.end() && it->first == key) {
                it->second = rec;
                return std::nullopt;
            }
            const bool atEnd = it == n.entries.end();
            n.entries.insert(it, {key, rec});
            ++m_count;
            if (n.entries.size() <= m_leafCap)
                return std::nullopt;
            auto right = SplitNode(n, atEnd);
            return std::make_pair(right->entries.front().first, std::move(right));
        }
        if (n.kids.empty()) { // an empty branch cannot occur; grow a leaf under it
            auto leaf = std::make_unique<Node>();
            ++m_dirtyPages;
            n.kids.emplace_back(key, std::move(leaf));
        }
        const size_t ci = ChildIndex(n, key);
        if (key < n.kids[ci].first)
            n.kids[ci].first = key;
        auto split = UpsertIn(*n.kids[ci].second, key, rec);
        if (!split)
            return std::nullopt;
        const bool atEnd = ci + 1 == n.kids.size();
        n.kids.insert(n.kids.begin() + static_cast<std::ptrdiff_t>(ci + 1), std::move(*split));
        if (n.kids.size() <= m_branchCap)
            return std::nullopt;
        auto right = SplitNode(n, atEnd);
        const uint64_t k = right->kids.front().first;
        return std::make_pair(k, std::move(right));
    }

    bool EraseIn(Node& n, uint64_t key)
    {
        if (n.level == 0) {
            Load(n);
            auto it = std::lower_bound(n.entries.begin(), n.entries.end(), key,
                                       [](const auto& e, uint64_t k) { return e.first < k; });
            if (it == n.entries.end() || it->first != key)
                return false;
            Touch(n);
            n.entries.erase(it);
            --m_count;
            return true;
        }
        if (n.kids.empty())
            return false;
        const size_t ci = ChildIndex(n, key);
        Node& child = *n.kids[ci].second;
        // Look before touching: a key that is not there changes no page.
        if (!Contains(child, key))
            return false;
        Touch(n);
        EraseIn(child, key);
        if (child.Count() == 0) {
            Retire(child);
            n.kids.erase(n.kids.begin() + static_cast<std::ptrdiff_t>(ci));
        } else {
            n.kids[ci].first = FirstKey(child); // a branch key is always its child's first key
        }
        return true;
    }

    bool Contains(const Node& n, uint64_t key) const
    {
        const Node* p = &n;
        while (p->level > 0) {
            if (p->kids.empty())
                return false;
            p = p->kids[ChildIndex(*p, key)].second.get();
        }
        Load(*p);
        return std::binary_search(p->entries.begin(), p->entries.end(), std::make_pair(key, Rec{}),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    template <class Fn>
    void Visit(const Node& n, Fn& fn) const
    {
        if (n.level == 0) {
            Load(n);
            for (const auto& e : n.entries)
                fn(e.first, e.second);
            return;
        }
        for (const auto& k : n.kids)
            Visit(*k.second, fn);
    }

    void FlushNode(Node& n, const std::function<void(Node&)>& write)
    {
        if (!n.dirty)
            return;
        for (auto& k : n.kids) {
            FlushNode(*k.second, write);
        }
        write(n);
        n.dirty = false;
        n.ibReplaced = 0;
    }

    // Reads an unloaded leaf's entries back from its page.
    void Load(const Node& n) const
    {
        if (n.loaded)
            return;
        m_readPage(n.ib, n.entries);
        n.loaded = true;
        ++m_loadedLeaves;
    }

    void DropIn(Node& n)
    {
        if (n.level > 0) {
            for (auto& k : n.kids)
                DropIn(*k.second);
            return;
        }
        if (n.loaded && !n.dirty && n.ib != 0) {
            std::vector<std::pair<uint64_t, Rec>>().swap(n.entries);
            n.loaded = false;
        }
    }

    size_t m_leafCap;
    size_t m_branchCap;
    std::unique_ptr<Node> m_root;
    size_t m_count = 0;
    size_t m_dirtyPages = 1; // the new root
    std::vector<uint64_t> m_retired;
    PageReader m_readPage;
    mutable size_t m_loadedLeaves = 0; // leaves read back or made since the last drop
};

} // namespace pstwriter
