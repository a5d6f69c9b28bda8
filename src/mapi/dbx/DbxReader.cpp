/*
 * Turns a DBX image into plain folder or message records. The header decides the kind, the first
 * tree lists the offsets of the info objects, and each object becomes one record in tree order.
 * Objects that cannot be parsed are left out, so there may be fewer records than tree values.
 */
#include "DbxReader.h"

namespace dbx {

namespace {

std::optional<FolderRecord> ReadFolder(const Image& image, uint32_t offset)
{
    const auto info = ReadInfo(image, offset);
    if (!info)
        return std::nullopt;
    FolderRecord folder;
    // The lookup before :: ignores variables, so `folder` there still names the namespace. An
    // absent number becomes 0.
    folder.id = InfoNumber(*info, folder::kId).value_or(0);
    folder.parentId = InfoNumber(*info, folder::kParentId).value_or(0);
    folder.name = InfoText(*info, folder::kName);
    folder.fileName = InfoText(*info, folder::kFileName);
    return folder;
}

std::optional<MessageRecord> ReadMessage(const Image& image, uint32_t offset, bool withBodies)
{
    const auto info = ReadInfo(image, offset);
    if (!info)
        return std::nullopt;
    MessageRecord message;
    message.id = InfoNumber(*info, message::kId).value_or(0);
    message.subject = InfoText(*info, message::kSubject);
    message.senderName = InfoText(*info, message::kSenderName);
    message.senderAddress = InfoText(*info, message::kSenderAddress);
    if (withBodies)
        if (const auto address = InfoNumber(*info, message::kDataAddress))
            message.bytes = ReadDataChain(image, *address);
    return message;
}

} // namespace

FileContents ReadContents(const Image& image, bool withBodies)
{
    FileContents contents;
    contents.kind = KindOf(image);
    if (contents.kind == FileKind::Other)
        return contents;
    contents.lastId = image.ReadU32(kHdrLastId);
    for (const uint32_t offset : ReadTree(image, 0)) {
        if (contents.kind == FileKind::Folders) {
            if (auto folder = ReadFolder(image, offset))
                contents.folders.push_back(std::move(*folder));
        } else if (auto message = ReadMessage(image, offset, withBodies)) {
            contents.messages.push_back(std::move(*message));
        }
    }
    return contents;
}

// Nullopt means only that the file could not be opened; one of another format comes back with kind
// Other and no records.
std::optional<FileContents> ReadFile(const std::string& path, bool withBodies)
{
    FileImage image(path, FileImage::Mode::Read);
    if (!image.IsOpen())
        return std::nullopt;
    return ReadContents(image, withBodies);
}

} // namespace dbx
