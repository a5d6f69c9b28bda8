#pragma once
// MailListEntry: one whole mail on its way to the reading pane or a preview. The mail post routine
// builds it in preview mode, sends it with WM_PREVIEW_MAIL and destroys it when the send returns; the
// receivers copy what they show. At most one of the three bodies is filled.
#include <string>
#include <vector>

#include "CString.h"

struct MailListEntry {
    CString strTo;
    CString strFrom;
    CString strSubject;
    CString strBody;     // plain-text body
    CString strRtf;      // RTF document decompressed from the compressed-RTF body
    CString strHtml;     // HTML body as text
    CString strCc;
    std::string htmlBytes; // the HTML body's bytes as stored, up to the first zero byte (normal scan)
    std::vector<CString> arrAttachmentNames; // display name of each attachment file written
    std::vector<CString> arrAttachmentPaths; // full path of each of those files, same order
};
