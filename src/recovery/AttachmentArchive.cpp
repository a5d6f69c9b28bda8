// Attachment archives of the compact saves.
#include "ScanEngine.h"

namespace {

// Until the archive writer is in, nothing is zipped: the caller adds the plain file by value.
bool WriteNoArchive(const CString& displayName, VARIANT& archivePath, VARIANT& shownName)
{
    archivePath = VARIANT();
    shownName = VARIANT::Bstr(displayName);
    return false;
}

} // namespace

bool ScanEngine::ZipAttachmentFile(const CString&, const CString& displayName, VARIANT& archivePath,
                                   VARIANT& shownName)
{
    return WriteNoArchive(displayName, archivePath, shownName);
}

bool ScanEngine::ZipAttachmentFileNamed(const CString&, const CString& displayName, VARIANT& archivePath,
                                        VARIANT& shownName)
{
    return WriteNoArchive(displayName, archivePath, shownName);
}

bool AdvanceScanEngine::ZipAttachmentFileNamed(const CString&, const CString& displayName, VARIANT& archivePath,
                                               VARIANT& shownName)
{
    return WriteNoArchive(displayName, archivePath, shownName);
}
