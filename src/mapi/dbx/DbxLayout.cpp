/*
 * Builds and parses the objects of a DBX file on top of an Image: attribute records, tree nodes,
 * chained data blocks and the file header. New objects go to the end of the image at a multiple of
 * four, and their first four bytes hold their own offset, which the readers compare before they
 * trust the rest. A record or a data chain is appended first; the offset this returns is what a
 * tree or an attribute then stores. Trees grow only at their right edge, with root and count in
 * the header. Appending leaves the header's used space alone, so UpdateUsedSpace belongs after the
 * last append.
 */
#include "DbxLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace dbx {

namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(std::span<const uint8_t> in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// The first 20 bytes after the magic, the same in every file of these versions.
constexpr std::array<uint8_t, 20> kClassTail = {0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0, 0x4F, 0xA3,
                                                0x09, 0xD4, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};

// The entry's own value comes before all the values below its child.
struct TreeEntry {
    uint32_t value = 0;
    uint32_t child = 0;
    uint32_t count = 0; // values below `child`
};

// A tree node in memory. Its values in order are those below `child`, then each entry's value
// followed by those below that entry's child; childCount is to `child` what count is to an entry's
// child.
struct TreeNode {
    uint32_t offset = 0;
    uint32_t child = 0; // values before the first entry
    uint32_t parent = 0;
    uint8_t id = 0;
    uint32_t childCount = 0;
    std::vector<TreeEntry> entries;

    // The slot that holds the values after every entry: the last entry's child, else the first child.
    uint32_t& RightChild() { return entries.empty() ? child : entries.back().child; }
    uint32_t& RightCount() { return entries.empty() ? childCount : entries.back().count; }
};

std::optional<TreeNode> ReadNode(const Image& image, uint32_t offset)
{
    std::array<uint8_t, kTreeNodeSize> raw{};
    // A node must lie behind the header and carry its own offset, so a stray pointer into other
    // data is turned down here.
    if (offset < kHeaderSize || !image.Read(offset, raw) || GetU32(raw, 0) != offset)
        return std::nullopt;
    TreeNode node;
    node.offset = offset;
    node.child = GetU32(raw, 8);
    node.parent = GetU32(raw, 12);
    node.id = raw[16];
    const uint32_t n = raw[17];
    node.childCount = GetU32(raw, 20);
    // Checked before the loop, because a larger count would make the entry reads run past the
    // node's buffer.
    if (n > kTreeNodeMaxEntries)
        return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = kTreeNodeHeader + 12 * i;
        node.entries.push_back({GetU32(raw, at), GetU32(raw, at + 4), GetU32(raw, at + 8)});
    }
    return node;
}

// Yields a full-size node whatever the number of entries, so a node can be rewritten in place. The
// 24 header bytes and 51 entries of 12 bytes make 636, exactly the node size; a 52nd entry would
// not fit.
std::vector<uint8_t> NodeBytes(const TreeNode& node)
{
    std::vector<uint8_t> raw(kTreeNodeSize, 0);
    PutU32(raw, 0, node.offset);
    PutU32(raw, 8, node.child);
    PutU32(raw, 12, node.parent);
    raw[16] = node.id;
    raw[17] = static_cast<uint8_t>(node.entries.size());
    PutU32(raw, 20, node.childCount);
    for (size_t i = 0; i < node.entries.size(); ++i) {
        const size_t at = kTreeNodeHeader + 12 * i;
        PutU32(raw, at, node.entries[i].value);
        PutU32(raw, at + 4, node.entries[i].child);
        PutU32(raw, at + 8, node.entries[i].count);
    }
    return raw;
}

bool WriteNode(Image& image, const TreeNode& node)
{
    return image.Write(node.offset, NodeBytes(node));
}

// A new node at the end of the image.
std::optional<TreeNode> NewNode(Image& image, uint32_t parent, uint8_t id)
{
    TreeNode node;
    node.parent = parent;
    node.id = id;
    // The offset is known only once the room is taken, so zeros are appended first and the real
    // fields are written over them.
    node.offset = AppendObject(image, std::vector<uint8_t>(kTreeNodeSize, 0));
    if (node.offset == 0 || !WriteNode(image, node))
        return std::nullopt;
    return node;
}

// A chain of `levels` empty nodes, each the first child of the one before, below `parent`; the
// deepest holds `value` when it is given. The offset of the top node, 0 on failure.
uint32_t NewChain(Image& image, uint32_t parent, uint8_t id, uint32_t levels, std::optional<uint32_t> value)
{
    // A parent is appended before its child and cannot know the child's offset yet. The nodes are
    // therefore held here and written a second time once they are linked.
    std::vector<TreeNode> chain;
    uint32_t up = parent;
    for (uint32_t level = 0; level < levels; ++level) {
        auto node = NewNode(image, up, level == 0 ? id : 0);
        if (!node)
            return 0;
        if (!chain.empty())
            chain.back().child = node->offset;
        up = node->offset;
        chain.push_back(*node);
    }
    if (chain.empty())
        return 0;
    if (value)
        chain.back().entries.push_back({*value, 0, 0});
    // Each node above the deepest has the single given value below it, or nothing when the chain
    // is empty.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i].childCount = value ? 1 : 0;
    for (const TreeNode& node : chain)
        if (!WriteNode(image, node))
            return 0;
    return chain.front().offset;
}

// Visits the tree in order: the first child, then each value followed by the subtree after it.
// This gives back the order in which AppendToTree added the values. `seen` is shared by all
// branches, so a loop or a node linked twice adds its values once.
void Walk(const Image& image, uint32_t offset, uint32_t depth, std::set<uint32_t>& seen, std::vector<uint32_t>& out)
{
    if (offset == 0 || depth >= kMaxTreeDepth || !seen.insert(offset).second)
        return;
    const auto node = ReadNode(image, offset);
    if (!node)
        return;
    Walk(image, node->child, depth + 1, seen, out);
    for (const TreeEntry& entry : node->entries) {
        out.push_back(entry.value);
        Walk(image, entry.child, depth + 1, seen, out);
    }
}

} // namespace

InfoBuilder& InfoBuilder::Number(uint8_t index, uint32_t value)
{
    Attribute a;
    a.index = index;
    a.number = value;
    m_attributes.push_back(std::move(a));
    return *this;
}

InfoBuilder& InfoBuilder::Text(uint8_t index, std::string_view text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return Bytes(index, bytes);
}

InfoBuilder& InfoBuilder::Bytes(uint8_t index, std::span<const uint8_t> bytes)
{
    Attribute a;
    a.index = index;
    a.bytes.assign(bytes.begin(), bytes.end());
    m_attributes.push_back(std::move(a));
    return *this;
}

InfoBuilder& InfoBuilder::FileTime(uint8_t index, uint64_t fileTime)
{
    std::array<uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(fileTime >> (8 * i));
    return Bytes(index, b);
}

std::vector<uint8_t> InfoBuilder::Build(uint32_t marker) const
{
    std::vector<Attribute> sorted = m_attributes;
    // The sort is stable, so attributes with the same index stay in the order they were added;
    // ReadInfo then keeps the last of them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Attribute& a, const Attribute& b) { return a.index < b.index; });
    std::vector<uint8_t> data;
    std::vector<uint32_t> entries;
    for (const Attribute& a : sorted) {
        // A number of up to 24 bits sits in the entry itself: index 1 with value 5 becomes
        // 0x00000581. A larger one goes to the data area as four bytes, and the entry holds their
        // offset without the direct bit.
        if (a.number && *a.number <= 0xFFFFFF) {
            entries.push_back(uint32_t(a.index | kDirect) | *a.number << 8);
            continue;
        }
        entries.push_back(uint32_t(a.index & 0x7F) | static_cast<uint32_t>(data.size()) << 8);
        if (a.number) {
            for (int i = 0; i < 4; ++i)
                data.push_back(static_cast<uint8_t>(*a.number >> (8 * i)));
        } else {
            data.insert(data.end(), a.bytes.begin(), a.bytes.end());
        }
    }
    // Rounds up to a multiple of four with zeros, so 5 bytes of data become 8. The padding counts
    // as part of the body length.
    data.resize((data.size() + 3) & ~size_t{3}, 0);
    const uint32_t body = static_cast<uint32_t>(4 * entries.size() + data.size());
    std::vector<uint8_t> out(kInfoHeader + body, 0);
    PutU32(out, 0, marker);
    PutU32(out, 4, body);
    // The two bytes here hold the low 16 bits of the whole object's length, header included; the
    // full body length is at offset 4.
    out[8] = static_cast<uint8_t>((kInfoHeader + body) & 0xFF);
    out[9] = static_cast<uint8_t>((kInfoHeader + body) >> 8 & 0xFF);
    out[10] = static_cast<uint8_t>(entries.size());
    out[11] = 1; // changes
    for (size_t i = 0; i < entries.size(); ++i)
        PutU32(out, kInfoHeader + 4 * i, entries[i]);
    std::copy(data.begin(), data.end(), out.begin() + static_cast<ptrdiff_t>(kInfoHeader + 4 * entries.size()));
    return out;
}

std::optional<InfoValues> ReadInfo(const Image& image, uint32_t offset)
{
    std::array<uint8_t, kInfoHeader> head{};
    if (offset < kHeaderSize || !image.Read(offset, head) || GetU32(head, 0) != offset)
        return std::nullopt;
    const uint32_t body = GetU32(head, 4);
    const uint32_t count = head[10];
    // The header was read, so the image reaches at least to its end and the subtraction cannot
    // wrap. The first test makes sure that the entry table fits in the body.
    if (body < 4 * count || body > image.Size() - offset - kInfoHeader)
        return std::nullopt;
    std::vector<uint8_t> raw(body);
    if (!image.Read(offset + kInfoHeader, raw))
        return std::nullopt;
    const uint32_t dataStart = 4 * count;
    const std::span<const uint8_t> data = std::span<const uint8_t>(raw).subspan(dataStart);
    InfoValues values;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = GetU32(raw, 4 * i);
        Attribute a;
        a.index = static_cast<uint8_t>(entry & 0x7F);
        const uint32_t value = entry >> 8;
        if (entry & kDirect) {
            a.number = value;
        } else {
            if (value > data.size())
                return std::nullopt;
            // A value ends where the next stored value begins, else at the end of the data.
            uint32_t end = static_cast<uint32_t>(data.size());
            // Entries do not store a length. With values at 0 and 6 and 12 bytes of data, the
            // first value is bytes 0 to 5 and the second runs to 12, padding included, so the last
            // value can be up to three bytes longer than what was stored.
            for (uint32_t j = i + 1; j < count; ++j) {
                const uint32_t next = GetU32(raw, 4 * j);
                if (!(next & kDirect) && (next >> 8) >= value) {
                    end = std::min(end, next >> 8);
                    break;
                }
            }
            a.bytes.assign(data.begin() + value, data.begin() + end);
        }
        values[a.index] = std::move(a);
    }
    return values;
}

// Covers both forms that Build gives a number, so callers need not know whether it fitted into the
// entry. Nullopt means that the attribute is absent or has fewer than four bytes.
std::optional<uint32_t> InfoNumber(const InfoValues& values, uint8_t index)
{
    const auto it = values.find(index);
    if (it == values.end())
        return std::nullopt;
    if (it->second.number)
        return it->second.number;
    if (it->second.bytes.size() < 4)
        return std::nullopt;
    return GetU32(it->second.bytes, 0);
}

// Stops at the first zero, which also drops padding behind the last value; without a zero the
// whole value is the text. An absent or directly stored attribute gives an empty string.
std::string InfoText(const InfoValues& values, uint8_t index)
{
    const auto it = values.find(index);
    if (it == values.end() || it->second.number)
        return {};
    const auto& b = it->second.bytes;
    const auto zero = std::find(b.begin(), b.end(), uint8_t{0});
    return std::string(b.begin(), zero);
}

uint64_t InfoFileTime(const InfoValues& values, uint8_t index)
{
    const auto it = values.find(index);
    if (it == values.end() || it->second.bytes.size() < 8)
        return 0;
    uint64_t t = 0;
    // The highest byte goes in first, undoing the low-to-high order that FileTime writes.
    for (int i = 7; i >= 0; --i)
        t = t << 8 | it->second.bytes[static_cast<size_t>(i)];
    return t;
}

// Tree roots and counts stay zero, which AppendToTree takes as an empty tree. A message file
// starts at 0x24BC + 0x618 = 0x2AD4 bytes, a folder file at 0x24BC + 0x108 = 0x25C4; both are
// multiples of four, so the first object follows without a gap. The folder name is used for
// message files only.
MemoryImage NewFile(FileKind kind, std::string_view folderName)
{
    const bool folders = kind == FileKind::Folders;
    const uint32_t infoSize = folders ? kFolderFileInfoSize : kMessageFileInfoSize;
    std::vector<uint8_t> bytes(kHeaderSize + infoSize, 0);
    PutU32(bytes, 0, kMagic);
    PutU32(bytes, 4, folders ? kFolderClass : kMessageClass);
    std::copy(kClassTail.begin(), kClassTail.end(), bytes.begin() + 8);
    PutU32(bytes, kHdrFileInfoLength, infoSize);
    PutU32(bytes, 0x64, 1);
    PutU32(bytes, 0x80, folders ? 3 : 2);
    const size_t info = kHeaderSize;
    if (folders) {
        PutU32(bytes, info + 8, 1);
    } else {
        PutU32(bytes, info, 1);
        bytes[info + 4] = 3; // a local folder
        // A name of the full 0x100 bytes ends at 0x205 in the file info. The bytes from there to
        // the next field at 0x210 stay zero and terminate it.
        const std::string_view name = folderName.substr(0, 0x100);
        std::copy(name.begin(), name.end(), bytes.begin() + static_cast<ptrdiff_t>(info + 0x105));
        PutU32(bytes, info + 0x210, 3);
        PutU32(bytes, info + 0x214, 1);
        PutU32(bytes, info + 0x21C, 0xFFA);
        PutU32(bytes, info + 0x348, 0x00010001);
    }
    PutU32(bytes, kHdrUsedSpace, static_cast<uint32_t>(bytes.size()));
    return MemoryImage(std::move(bytes));
}

// Needs a whole header, the magic and the first 8 bytes of the class tail to match; the other 12
// bytes of the tail are not compared.
FileKind KindOf(const Image& image)
{
    std::array<uint8_t, 28> head{};
    if (image.Size() < kHeaderSize || !image.Read(0, head) || GetU32(head, 0) != kMagic ||
        !std::equal(kClassTail.begin(), kClassTail.begin() + 8, head.begin() + 8))
        return FileKind::Other;
    switch (GetU32(head, 4)) {
    case kMessageClass:
        return FileKind::Messages;
    case kFolderClass:
        return FileKind::Folders;
    default:
        return FileKind::Other;
    }
}

// Overwrites the first four bytes with the offset, so callers may pass any marker there. A return
// of 0 means failure, as offset 0 belongs to the file header. An image of 0x25C5 bytes gets its
// next object at 0x25C8.
uint32_t AppendObject(Image& image, std::span<const uint8_t> bytes)
{
    const uint64_t at = (image.Size() + 3) & ~uint64_t{3};
    if (at + bytes.size() > 0x7FFFFFFF) // offsets are 32-bit and readers take them as signed
        return 0;
    std::vector<uint8_t> object(bytes.begin(), bytes.end());
    if (object.size() >= 4)
        PutU32(object, 0, static_cast<uint32_t>(at));
    if (!image.Write(at, object))
        return 0;
    return static_cast<uint32_t>(at);
}

// Appends without splitting or moving nodes. As an example, 51 values fill the single leaf. The
// 52nd finds no room, so a new root gets the old leaf as first child with count 51, and an entry
// with the new value and an empty leaf below it. The 53rd goes down into that leaf, and the root
// entry's count rises from 0 to 1.
bool AppendToTree(Image& image, uint32_t tree, uint32_t value)
{
    const uint32_t countAt = kHdrTreeCounts + 4 * tree;
    const uint32_t rootAt = kHdrTreeRoots + 4 * tree;
    const uint32_t total = image.ReadU32(countAt);
    const uint32_t root = image.ReadU32(rootAt);
    if (root == 0) {
        const uint32_t leaf = NewChain(image, 0, 0, 1, value);
        return leaf != 0 && image.WriteU32(rootAt, leaf) && image.WriteU32(countAt, total + 1);
    }
    // The right spine: from the root down through each node's last child.
    std::vector<TreeNode> spine;
    std::set<uint32_t> seen;
    for (uint32_t at = root; at != 0 && spine.size() < kMaxTreeDepth;) {
        // A node met twice means the links form a loop, and the append is refused.
        if (!seen.insert(at).second)
            return false;
        auto node = ReadNode(image, at);
        if (!node)
            return false;
        spine.push_back(*node);
        at = spine.back().RightChild();
    }
    if (spine.empty() || spine.size() >= kMaxTreeDepth)
        return false;
    const size_t depth = spine.size();
    // The deepest node with room takes the value; below it a new chain down to the leaves' level.
    size_t level = depth;
    // Climbs from the leaf past full nodes; level 0 means that the whole right edge is full and
    // the tree must grow a level at the top.
    while (level > 0 && spine[level - 1].entries.size() >= kTreeNodeMaxEntries)
        --level;
    if (level == 0) {
        auto newRoot = NewNode(image, 0, 0);
        if (!newRoot)
            return false;
        // The old tree becomes everything before the new root's first entry, so its count is the
        // total so far.
        newRoot->child = root;
        newRoot->childCount = total;
        spine.front().parent = newRoot->offset;
        if (!WriteNode(image, spine.front()))
            return false;
        spine.insert(spine.begin(), *newRoot);
        level = 1;
    }
    // Taken only now, because the insert above can move the vector's elements and would leave an
    // earlier reference dangling.
    TreeNode& target = spine[level - 1];
    const uint32_t below = static_cast<uint32_t>(spine.size() - level);
    uint32_t child = 0;
    if (below > 0) {
        // The chain brings the new branch down to the depth of the others. Its top node's id is
        // the index that the new entry is about to get.
        child = NewChain(image, target.offset, static_cast<uint8_t>(target.entries.size()), below, std::nullopt);
        if (child == 0)
            return false;
    }
    // Only the nodes above the target have the new value below their last child; the target holds
    // it as an entry of its own.
    for (size_t i = 0; i + 1 < level; ++i)
        ++spine[i].RightCount();
    target.entries.push_back({value, child, 0});
    for (size_t i = 0; i < level; ++i)
        if (!WriteNode(image, spine[i]))
            return false;
    // The header comes last, so a new root is announced only after its nodes have been written.
    return image.WriteU32(rootAt, spine.front().offset) && image.WriteU32(countAt, total + 1);
}

std::vector<uint32_t> ReadTree(const Image& image, uint32_t tree)
{
    std::vector<uint32_t> out;
    std::set<uint32_t> seen;
    Walk(image, image.ReadU32(kHdrTreeRoots + 4 * tree), 0, seen, out);
    return out;
}

uint32_t AppendDataChain(Image& image, std::span<const uint8_t> bytes)
{
    // Empty input still takes one block, of length 0, so that there is an offset to return. 1000
    // bytes take two blocks, holding 512 and 488.
    const size_t blocks = std::max<size_t>(1, (bytes.size() + kDataBlockPayload - 1) / kDataBlockPayload);
    const uint64_t first = (image.Size() + 3) & ~uint64_t{3};
    if (first + blocks * kDataBlockSize > 0x7FFFFFFF)
        return 0;
    // Every block has its full size, the last one too. They lie side by side, which lets each next
    // offset be computed before anything is written, and one write stores the whole chain.
    std::vector<uint8_t> chain(blocks * kDataBlockSize, 0);
    for (size_t i = 0; i < blocks; ++i) {
        const size_t at = i * kDataBlockSize;
        const uint32_t offset = static_cast<uint32_t>(first + at);
        const size_t from = i * kDataBlockPayload;
        const size_t length = std::min<size_t>(kDataBlockPayload, bytes.size() - std::min(bytes.size(), from));
        PutU32(chain, at, offset);
        PutU32(chain, at + 4, kDataBlockPayload);
        chain[at + 8] = static_cast<uint8_t>(length & 0xFF);
        chain[at + 9] = static_cast<uint8_t>(length >> 8);
        PutU32(chain, at + 12, i + 1 < blocks ? offset + kDataBlockSize : 0);
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(from), length, chain.begin() + static_cast<ptrdiff_t>(at + kDataBlockHeader));
    }
    if (!image.Write(first, chain))
        return 0;
    return static_cast<uint32_t>(first);
}

std::vector<uint8_t> ReadDataChain(const Image& image, uint32_t offset)
{
    std::vector<uint8_t> out;
    std::set<uint32_t> seen;
    std::array<uint8_t, kDataBlockHeader> head{};
    // Ends at a next offset of 0, at a block already visited, or at one that cannot be read or
    // lacks its own offset. The bytes gathered up to then are returned, so a short result is not
    // reported as an error.
    while (offset != 0 && seen.insert(offset).second && image.Read(offset, head) && GetU32(head, 0) == offset) {
        const uint32_t length = uint32_t(head[8]) | uint32_t(head[9]) << 8;
        const uint32_t capacity = GetU32(head, 4);
        if (length > capacity || length > image.Size() - offset - kDataBlockHeader)
            break;
        const size_t at = out.size();
        out.resize(at + length);
        if (!image.Read(offset + kDataBlockHeader, std::span<uint8_t>(out).subspan(at)))
            break;
        offset = GetU32(head, 12);
    }
    return out;
}

bool UpdateUsedSpace(Image& image)
{
    // The header field has 32 bits, so a larger size is capped instead of wrapping round.
    return image.WriteU32(kHdrUsedSpace, static_cast<uint32_t>(std::min<uint64_t>(image.Size(), 0xFFFFFFFF)));
}

} // namespace dbx
