#pragma once
// The controls of the reading pane and the previews: the rich edit that shows RTF and text bodies,
// the To/Cc fields of the message preview, the browser that shows HTML bodies, the attachment list
// and the attachment icon table.
#include <QIcon>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ListCtrl.h"
#include "MailListEntry.h"
#include "rtf/RtfRender.h"
#include "WidgetWnd.h"

class QTextBrowser;
namespace kit {
class HtmlView;
}

// Stream formats of CRichEditCtrl::StreamIn.
constexpr int SF_TEXT = 0x0001;
constexpr int SF_RTF = 0x0002;

// A read-only rich text control on a text browser that loads no resource and opens no link.
class CRichEditCtrl : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    // Reads the file (never through a link) into the control: SF_RTF renders RTF, SF_TEXT shows
    // UTF-8 text (a leading byte order mark and trailing zero bytes are not part of it). What the RTF
    // was made from; none when the file cannot be read.
    std::optional<kit::RtfRendered> StreamIn(const std::filesystem::path& file, int format);
    QTextBrowser* Browser() const;
    QString Text() const;

protected:
    void ApplyText() override;
};

// The To and Cc fields of the message preview: no caret; a mouse click only gives the field the
// focus, the wheel still scrolls, and the pointer keeps its shape over it.
class CMyRichEditCtrl : public CRichEditCtrl {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
};

// Where the browser finds the attachments that an HTML body refers to.
struct AttachmentSet {
    std::vector<CString> names;
    std::vector<CString> paths;
    std::vector<AttachmentContentRef> refs;
};

// The browser of the views (the calendar and task/journal previews use CExplorer1, the reading pane
// and the message preview CExplorer2).
class CExplorerBase : public CWidgetWnd {
public:
    bool Create(const QRect& rect, CWnd* parent, UINT id);
    // Shows the file's document (read without following a link; a missing file shows an empty page).
    void Navigate(const std::filesystem::path& file);
    // Shows `html` directly (an HTML body that came wrapped in RTF).
    void ShowHtml(const std::string& html);
    void SetAttachments(AttachmentSet attachments) { m_attachments = std::move(attachments); }
    kit::HtmlView* View() const;
    // The document shown last.
    const std::string& Document() const { return m_document; }

private:
    AttachmentSet m_attachments;
    std::string m_document;
};
class CExplorer1 : public CExplorerBase {};
class CExplorer2 : public CExplorerBase {};

// The attachment list: a list that can drop its scroll bars. With m_bHideScrollBars 1 it loses the
// horizontal bar (m_nHiddenBars 0), the vertical one (1) or both (3).
class CListCtrlHiddenSB : public CListCtrl {
public:
    int32_t m_bHideScrollBars = 0;
    int32_t m_nHiddenBars = 3;
    // Applies the two members to the list's scroll bars.
    void ApplyHiddenBars();
};

// The attachment icons: the desktop's icon for each file type, looked up by the exact extension.
class AttachmentIconTable {
public:
    AttachmentIconTable();
    // The index of the extension's own icon ("." included; a name without a dot is its own key),
    // or -1 when it has none.
    int GetIconIndexForExtension(const CString& extension);
    int DefaultIcon() const { return 0; }
    const std::vector<QIcon>& Icons() const { return m_icons; }

private:
    std::vector<QIcon> m_icons;
    std::map<QString, int> m_byExtension;
};
