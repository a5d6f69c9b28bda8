#pragma once
// The Outlook Express 5/6 DBX layout. A file starts with a header of 0x24BC bytes and a file info
// object; behind them lie objects that each begin with their own file offset (the object marker):
// indexed info objects (a message's or a folder's attributes), tree nodes (B-trees of pointers to
// the info objects) and, in message files, data blocks that chain a message's bytes in pieces of 0x200.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DbxImage.h"

namespace dbx {

enum class FileKind { Messages, Folders, Other };

inline constexpr uint32_t kHeaderSize = 0x24BC;
inline constexpr uint32_t kMessageFileInfoSize = 0x618;
inline constexpr uint32_t kFolderFileInfoSize = 0x108;
inline constexpr uint32_t kMagic = 0xFE12ADCF;
inline constexpr uint32_t kMessageClass = 0x6F74FDC5;
inline constexpr uint32_t kFolderClass = 0x6F74FDC6;

// Header fields (byte offsets).
inline constexpr uint32_t kHdrFileInfoLength = 0x1C;
inline constexpr uint32_t kHdrLastId = 0x5C;
inline constexpr uint32_t kHdrUsedSpace = 0x7C;
inline constexpr uint32_t kHdrTreeCounts = 0xC4; // one per tree
inline constexpr uint32_t kHdrTreeRoots = 0xE4;  // one per tree

// Tree nodes.
inline constexpr uint32_t kTreeNodeSize = 0x27C;
inline constexpr uint32_t kTreeNodeHeader = 0x18;
inline constexpr uint32_t kTreeNodeMaxEntries = 0x33;
inline constexpr uint32_t kMaxTreeDepth = 32;

// Message data blocks.
inline constexpr uint32_t kDataBlockSize = 0x210;
inline constexpr uint32_t kDataBlockHeader = 0x10;
inline constexpr uint32_t kDataBlockPayload = 0x200;

// Indexed info objects: a header of 12 bytes, then one 32-bit entry per attribute (index in the low
// 7 bits, bit 7 set when the upper 24 bits hold the value itself, else they hold the offset of the
// value in the data area), then the data area.
inline constexpr uint32_t kInfoHeader = 12;
inline constexpr uint8_t kDirect = 0x80;

// Attribute indexes of a message info object.
namespace message {
inline constexpr uint8_t kId = 0x00;
inline constexpr uint8_t kFlags = 0x01;
inline constexpr uint8_t kSentTime = 0x02;
inline constexpr uint8_t kDataAddress = 0x04;
inline constexpr uint8_t kMessageId = 0x07;
inline constexpr uint8_t kSubject = 0x08;
inline constexpr uint8_t kSenderName = 0x0D;
inline constexpr uint8_t kSenderAddress = 0x0E;
inline constexpr uint8_t kSize = 0x11;
inline constexpr uint8_t kReceivedTime = 0x12;
inline constexpr uint8_t kReceiverName = 0x13;
inline constexpr uint8_t kReceiverAddress = 0x14;
} // namespace message

// Attribute indexes of a folder info object (Folders.dbx).
namespace folder {
inline constexpr uint8_t kId = 0x00;
inline constexpr uint8_t kParentId = 0x01;
inline constexpr uint8_t kName = 0x02;
inline constexpr uint8_t kFileName = 0x03;
inline constexpr uint8_t kStoreKind = 0x0A; // 3: a local folder
} // namespace folder

// One attribute value: a number (stored directly when it fits 24 bits) or bytes.
struct Attribute {
    uint8_t index = 0;
    std::optional<uint32_t> number;
    std::vector<uint8_t> bytes;
};

class InfoBuilder {
public:
    InfoBuilder& Number(uint8_t index, uint32_t value);
    InfoBuilder& Text(uint8_t index, std::string_view text); // stored with its terminating zero
    InfoBuilder& Bytes(uint8_t index, std::span<const uint8_t> bytes);
    InfoBuilder& FileTime(uint8_t index, uint64_t fileTime);
    // The object for offset `marker`: header, entries sorted by index, data padded to 4 bytes.
    std::vector<uint8_t> Build(uint32_t marker) const;

private:
    std::vector<Attribute> m_attributes;
};

// The attributes of the indexed info object at `offset`, by index; nullopt when the object is damaged
// (its marker, its entry count or a value offset does not fit).
using InfoValues = std::map<uint8_t, Attribute>;
std::optional<InfoValues> ReadInfo(const Image& image, uint32_t offset);
// A value as a number (direct, or the first 4 bytes of its data) and as text (up to its zero).
std::optional<uint32_t> InfoNumber(const InfoValues& values, uint8_t index);
std::string InfoText(const InfoValues& values, uint8_t index);
uint64_t InfoFileTime(const InfoValues& values, uint8_t index);

// A new, empty file of its kind: the header and the file info (a message file's names its folder).
MemoryImage NewFile(FileKind kind, std::string_view folderName);
// The kind of the file by its header; Other when the header is not one of ours.
FileKind KindOf(const Image& image);

// Appends `bytes` at the end of the image; the offset where they start (4-byte aligned).
uint32_t AppendObject(Image& image, std::span<const uint8_t> bytes);
// Appends `value` after every value of tree `tree` (0-based) and updates the header's count and root.
bool AppendToTree(Image& image, uint32_t tree, uint32_t value);
// The values of tree `tree` in order; a damaged node ends its branch (bounded depth, no node twice).
std::vector<uint32_t> ReadTree(const Image& image, uint32_t tree);

// Writes `bytes` as a chain of data blocks at the end of the image; the offset of the first block.
uint32_t AppendDataChain(Image& image, std::span<const uint8_t> bytes);
// The bytes of the chain starting at `offset`; a damaged block ends the chain.
std::vector<uint8_t> ReadDataChain(const Image& image, uint32_t offset);

// Records the image's size as its used space in the header.
bool UpdateUsedSpace(Image& image);

} // namespace dbx
