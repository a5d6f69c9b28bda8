// Find Message and the Save As of one selected mail. Save As checks, in order, that Outlook is
// closed, that Outlook's application object and both mail libraries can be made, then asks for the
// destination and hands the mail to the export dialog. Each refusal ends the command after its
// message, before any dialog or worker.
#include "MainFrm.h"
#include "RdoWrappers.h"
#include "StringTable.h"

namespace {

} // namespace

void CMainFrame::OnFindMessage()
{
    RunModalDialog(kFindMessageDialog);
}

FrameDialogRecords CMainFrame::Dialogs()
{
    return {*this,
            *this,
            *this,
            m_dlgLog,
            FindMessage(),
            MailboxSelection(),
            m_nLoadingItemCount,
            m_strScanSaveFolder,
            m_strScanCopyPath,
            m_pUpdateSheet,
            m_pfnOpenDocument,
            m_pSaveAsItem,
            m_bOversizeContinue};
}

FindMessageRecords CMainFrame::FindMessage()
{
    return {*this, m_folderRecords, *this, *this, [this](const ItemRef* hit) {
                m_pPreviewItem = hit;
                RunModalDialog(kPreviewMessageDialog);
                m_pPreviewItem = nullptr;
            }};
}

void CMainFrame::SaveSelectedItems(const ItemRef* item, int32_t format)
{
    if (!item)
        return;
    m_nSaveFormat = -1;
    m_bSkipAttachmentData = 0;
    m_nSaveFormat = format;
    m_strExportFolder.Empty();

    if (IsOutlookWindowOpen()) {
        ShowMessage(CString::Load(IDS_OUTLOOK_OPEN), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }

    if (!ReadOutlookVersion())
        return;

    // Both libraries are made only to learn that they are there.
    CoInitialize(nullptr);
    const struct {
        const char16_t* progId;
        UINT missing;
    } libraries[] = {{kProfilesProgId, IDS_CHECK_PROFILE_LIBRARY}, {kMailSessionProgId, IDS_CHECK_LIBRARY_REGISTERED}};
    for (const auto& library : libraries) {
        COleDispatchDriver object;
        if (!object.CreateDispatch(CString(library.progId))) {
            CoUninitialize();
            ShowMessage(CString::Load(library.missing), MB_KIND_QUESTION, 1, 0, 0);
            return;
        }
    }
    CoUninitialize();

    m_nMsgBoxResult = -1;
    if (RunModalDialog(kChangeDestPathDialog) == 0) {
        // No destination dialog ran (a frame without its dialogs): nothing can be saved.
        ShowMessage(u"Save As is not available yet.", MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
    if (m_nMsgBoxResult == 2) {
        m_nMsgBoxResult = -1;
        return; // the format stays until the next command sets it
    }
    m_pSaveAsItem = item;
    RunModalDialog(kSaveMsgEmlDialog);
    m_pSaveAsItem = nullptr;
}
