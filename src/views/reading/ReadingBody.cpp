#include "ReadingBody.h"

#include <QMenu>
#include <QTextBrowser>
#include <sys/stat.h>

#include "BodyFiles.h"
#include "FileDialogs.h"
#include "HtmlView.h"
#include "Shell.h"
#include "StringTable.h"

namespace reading {

namespace {

void Show(CWidgetWnd* wnd, bool show)
{
    if (wnd)
        wnd->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// The rich edit shows the file; the browser is hidden, unless the RTF wraps an HTML body.
void StreamRich(BodyArea& area, int format)
{
    if (!area.rich)
        return;
    const auto shown = area.rich->StreamIn(area.folder.empty() ? std::filesystem::path() : area.folder / kRtfFile, format);
    if (shown && shown->origin == kit::RtfOrigin::Html && area.browser) {
        Show(area.rich, false);
        Show(area.browser, true);
        area.browser->ShowHtml(shown->html);
    }
}

void StartRich(BodyArea& area)
{
    Show(area.browser, false);
    Show(area.rich, true);
    if (area.rich)
        area.rich->SetWindowText(CString());
}

CString Formatted(UINT id, const CString& argument)
{
    QString text = CString::Load(id).q();
    return CString(text.replace(QStringLiteral("%s"), argument.q()));
}

} // namespace

void ShowHtmlBody(BodyArea& area, std::string_view fileName, std::string_view bytes)
{
    if (area.rich)
        area.rich->SetWindowText(CString());
    Show(area.rich, false);
    Show(area.browser, true);
    WriteFolderFile(area.folder, fileName, HtmlFileBytes(bytes));
    Show(area.rich, false);
    if (area.browser)
        area.browser->Navigate(area.folder.empty() ? std::filesystem::path() : area.folder / std::string(fileName));
}

void ShowRtfBody(BodyArea& area, std::string_view rtf)
{
    StartRich(area);
    if (WriteFolderFile(area.folder, kRtfFile, RtfFileBytes(rtf)))
        StreamRich(area, SF_RTF);
}

void ShowRtfBody(BodyArea& area, const CString& text)
{
    ShowRtfBody(area, RtfBytesOfText(text.ToUtf16(), area.codePage));
}

void ShowTextBody(BodyArea& area, const CString& text)
{
    StartRich(area);
    if (WriteFolderFile(area.folder, kRtfFile, TextFileBytes(text.ToUtf16())))
        StreamRich(area, SF_TEXT);
}

CString AttachmentExtension(const CString& name)
{
    const qsizetype dot = name.q().lastIndexOf(u'.');
    return dot < 0 ? name : CString(name.q().mid(dot));
}

void AddAttachmentRow(CListCtrlHiddenSB& list, AttachmentIconTable& icons, int index, const CString& name)
{
    int icon = icons.GetIconIndexForExtension(AttachmentExtension(name));
    if (icon == -1)
        icon = icons.DefaultIcon();
    list.SetImageList(icons.Icons(), QSize(16, 16));
    list.InsertItem(index, name, icon);
}

void OpenAttachment(MessageBoxHost& box, const std::filesystem::path& folder, const std::vector<CString>& paths,
                    const std::vector<CString>& names, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= paths.size())
        return;
    const CString& stored = paths[static_cast<size_t>(index)];
    const std::filesystem::path path(stored.ToUtf8());
    struct stat st {};
    const bool usable = IsDirectlyIn(folder, path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const size_t at = static_cast<size_t>(index);
    const CString name = at < names.size() && !names[at].IsEmpty() ? names[at]
                                                                    : CString(QString::fromStdString(path.filename().string()));
    if (usable && IsExecutableType(path)) {
        box.ShowMessage(Formatted(IDS_ATTACHMENT_RUNS_CODE, name), MB_KIND_QUESTION, 0, 0, 1);
        if (box.DialogResult() != 1)
            return;
    }
    if (!usable || !ShellOpen(QString::fromStdString(path.string())))
        box.ShowMessage(Formatted(IDS_ATTACHMENT_CANNOT_OPEN, name), MB_KIND_WARNING, 1, 0, 0);
}

void SaveAttachmentAs(MessageBoxHost& box, CWnd* parent, const CString& path, const CString& name)
{
    CFileDialog dialog(FALSE, CString(), name, 0, CString(), parent);
    if (dialog.DoModal() != IDOK)
        return;
    const std::filesystem::path target(dialog.GetPathName().ToUtf8());
    SaveResult result = SaveAttachmentCopy(path.ToUtf8(), target, false);
    if (result == SaveResult::Exists) {
        box.ShowMessage(Formatted(IDS_ATTACHMENT_REPLACE, dialog.GetPathName()), MB_KIND_QUESTION, 0, 0, 1);
        if (box.DialogResult() != 1)
            return;
        result = SaveAttachmentCopy(path.ToUtf8(), target, true);
    }
    if (result != SaveResult::Saved)
        box.ShowMessage(Formatted(IDS_ATTACHMENT_NOT_SAVED, dialog.GetPathName()), MB_KIND_ERROR, 1, 0, 0);
}

} // namespace reading
