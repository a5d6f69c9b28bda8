// Attachment archives of the compact saves: one attachment file packed into a new zip archive beside
// it, claimed under a name no file has yet.
#include <unistd.h>
#include <zip.h>

#include "ScanEngine.h"
#include "UniqueFiles.h"

namespace {

// The entry name inside an archive: separators would make folders of it where it is unpacked.
std::string EntryName(const CString& name)
{
    std::string entry = name.ToUtf8();
    for (char& c : entry)
        if (c == '/' || c == '\\')
            c = '_';
    return entry;
}

// Writes `file` into the archive claimed at `archive` as its one entry `entry`. On a failure the
// archive is removed and false returned.
bool WriteArchive(const std::string& archive, const std::string& file, const std::string& entry)
{
    int error = 0;
    zip_t* zip = ::zip_open(archive.c_str(), ZIP_TRUNCATE, &error);
    if (!zip) {
        ::unlink(archive.c_str());
        return false;
    }
    zip_source_t* source = ::zip_source_file(zip, file.c_str(), 0, -1);
    if (!source || ::zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        if (source)
            ::zip_source_free(source);
        ::zip_discard(zip);
        ::unlink(archive.c_str());
        return false;
    }
    if (::zip_close(zip) != 0) {
        ::zip_discard(zip);
        ::unlink(archive.c_str());
        return false;
    }
    return true;
}

// Claims the archive of `file`: "FILE.zip", else "FILE0.zip", "FILE1.zip"... When `maxBytes` is not 0
// and that path would be longer, the archive takes a short name in the same folder instead
// ("attachment.zip", "attachment0.zip"...); none when even that is too long or nothing was claimed.
std::optional<std::string> ClaimArchive(const std::string& file, size_t maxBytes)
{
    // The longest numbered name of a stem: up to five digits of the counter and ".zip".
    constexpr size_t kNumberedSuffix = 9;
    std::string stem = file;
    if (maxBytes && stem.size() + kNumberedSuffix > maxBytes) {
        const size_t slash = file.find_last_of('/');
        stem = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "attachment";
        if (stem.size() + kNumberedSuffix > maxBytes)
            return std::nullopt;
    }
    const exportfiles::Claim claim = exportfiles::ClaimUniqueFile(stem + ".zip", ".zip");
    if (!claim.created)
        return std::nullopt;
    return claim.path;
}

// The display name of an attachment zipped inside the store, without ".zip": the text before its first
// dot, then the rest in brackets ("report.pdf" -> "report(pdf)"), or "()" after a name without a dot.
CString BracketedName(const CString& displayName)
{
    const std::u16string name = displayName.ToUtf16();
    const size_t dot = name.find(u'.');
    if (dot == std::u16string::npos)
        return CString(name + u"()");
    return CString(name.substr(0, dot) + u"(" + name.substr(dot + 1) + u")");
}

// When no archive could be written, the caller gets the plain file under its own name.
bool PlainFile(const CString& file, const CString& displayName, VARIANT& archivePath, VARIANT& shownName)
{
    archivePath = VARIANT::Bstr(file);
    shownName = VARIANT::Bstr(displayName);
    return false;
}

bool ZipNamed(const CString& file, const CString& displayName, VARIANT& archivePath, VARIANT& shownName,
              FolderPathList& createdFiles)
{
    const std::string filePath = file.ToUtf8();
    // The archive is deleted with the item through the created-file list, so its path must fit there.
    const auto archive = ClaimArchive(filePath, FolderPathNode::kMaxNameBytes);
    const CString entry = BracketedName(displayName);
    if (!archive || !WriteArchive(*archive, filePath, EntryName(entry)))
        return PlainFile(file, displayName, archivePath, shownName);
    PushFolderNameNode(createdFiles, *archive);
    archivePath = VARIANT::Bstr(CString::FromUtf8(*archive));
    shownName = VARIANT::Bstr(entry + CString(u".zip"));
    return true;
}

} // namespace

bool ScanEngine::ZipAttachmentFile(const CString& file, const CString& displayName, VARIANT& archivePath,
                                   VARIANT& shownName)
{
    const std::string filePath = file.ToUtf8();
    const auto archive = ClaimArchive(filePath, 0);
    if (!archive || !WriteArchive(*archive, filePath, EntryName(displayName)))
        return PlainFile(file, displayName, archivePath, shownName);
    archivePath = VARIANT::Bstr(CString::FromUtf8(*archive));
    shownName = VARIANT::Bstr(displayName);
    return true;
}

bool ScanEngine::ZipAttachmentFileNamed(const CString& file, const CString& displayName, VARIANT& archivePath,
                                        VARIANT& shownName)
{
    return ZipNamed(file, displayName, archivePath, shownName, m_pCreatedFiles);
}

bool AdvanceScanEngine::ZipAttachmentFileNamed(const CString& file, const CString& displayName, VARIANT& archivePath,
                                               VARIANT& shownName)
{
    return ZipNamed(file, displayName, archivePath, shownName, m_pCreatedFiles);
}
