#pragma once
// MailListEntry: one whole mail on its way to the reading pane or a preview. The mail post routine
// builds it in preview mode, sends it with WM_PREVIEW_MAIL and destroys it when the send returns; the
// receivers copy what they show. At most one of the three bodies is filled.
#include <string>
#include <vector>

#include "CString.h"

// How an HTML body refers to an attachment: its content id ("cid:" links) and content location.
// Either may be empty.
struct AttachmentContentRef {
    CString strContentId;
    CString strContentLocation;
};

struct MailListEntry {
    CString strTo;
    CString strFrom;
    CString strSubject;
    CString strBody;     // plain-text body
    CString strRtf;      // RTF document decompressed from the compressed-RTF body
    CString strHtml;     // HTML body as text
    CString strCc;
    std::string htmlBytes; // the HTML body's bytes as stored, up to the first zero byte
    std::string rtfBytes;  // the decompressed RTF document's own bytes (set with strRtf)
    std::vector<CString> arrAttachmentNames; // display name of each attachment file written
    std::vector<CString> arrAttachmentPaths; // full path of each of those files, same order
    std::vector<AttachmentContentRef> arrAttachmentRefs; // content id and location, same order
};
