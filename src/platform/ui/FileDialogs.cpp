/*
 * Runs the file and folder choosers as Qt dialogs and turns their outcome into IDOK or IDCANCEL.
 * Each DoModal builds a QFileDialog on the stack from the object's members, passes it to Run and
 * stores the first selected path, which the getters read afterwards. Run hands the dialog to a
 * waiting test hook if there is one, otherwise to the user.
 */
#include "FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include "WidgetWnd.h"

namespace {

std::function<INT_PTR(QFileDialog&)>& Hook()
{
    static std::function<INT_PTR(QFileDialog&)> hook;
    return hook;
}

INT_PTR Run(QFileDialog& dialog)
{
    // Qt's own dialog: the same on every desktop, and it runs on the offscreen platform of the tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The hook is taken out before it is called, so it answers a single chooser and may itself
    // install the next hook.
    if (auto hook = std::exchange(Hook(), nullptr))
        return hook(dialog);
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QWidget* OwnerOf(CWnd* parent)
{
    QWidget* widget = GetWidget(parent ? parent : AfxGetMainWnd());
    return widget ? widget->window() : nullptr;
}

} // namespace

void AfxSetFileDialogHook(std::function<INT_PTR(QFileDialog&)> hook)
{
    Hook() = std::move(hook);
}

QStringList NameFiltersFromWindowsFilter(const QString& filter)
{
    // "DAT Files (*.DAT)|*.DAT||" splits into four parts, the last two empty; dropping those
    // leaves one pair.
    QStringList parts = filter.split(u'|');
    while (!parts.isEmpty() && parts.back().isEmpty())
        parts.removeLast();
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString label = parts[i].trimmed();
        // The patterns replace whatever parentheses the label had: "Text (all)|*.txt;*.log"
        // becomes "Text (*.txt *.log)".
        const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ');
        // Qt reads the patterns from the parentheses: keep the label's own when it has them.
        if (!label.contains(u'('))
            label += QStringLiteral(" (%1)").arg(patterns);
        else
            label = label.left(label.indexOf(u'(')).trimmed() + QStringLiteral(" (%1)").arg(patterns);
        result << label;
    }
    return result;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const CString& defaultExt, const CString& fileName, DWORD flags,
                         const CString& filter, CWnd* parent)
    : m_bOpen(bOpenFileDialog), m_strDefExt(defaultExt), m_strFileName(fileName), m_strFilter(filter),
      m_dwFlags(flags), m_pParent(parent)
{
}

INT_PTR CFileDialog::DoModal()
{
    QFileDialog dialog(OwnerOf(m_pParent), m_strTitle.q(), m_strInitialDir.q());
    dialog.setAcceptMode(m_bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before overwriting unless told otherwise, so a missing flag has to switch the
    // question off.
    if (!m_bOpen && !(m_dwFlags & OFN_OVERWRITEPROMPT))
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = NameFiltersFromWindowsFilter(m_strFilter.q());
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!m_strDefExt.IsEmpty())
        dialog.setDefaultSuffix(m_strDefExt.q());
    if (!m_strFileName.IsEmpty())
        dialog.selectFile(m_strFileName.q());
    const INT_PTR answer = Run(dialog);
    if (answer == IDOK && !dialog.selectedFiles().isEmpty())
        m_strPath = CString(dialog.selectedFiles().front());
    // IDOK thus guarantees a path that is not empty; a cancelled run leaves the stored path as it
    // was.
    return m_strPath.IsEmpty() ? IDCANCEL : answer;
}

CString CFileDialog::GetFileName() const
{
    return CString(QFileInfo(m_strPath.q()).fileName());
}

CFolderPickerDialog::CFolderPickerDialog(const CString& initialFolder, CWnd* parent)
    : m_strInitial(initialFolder), m_pParent(parent)
{
}

INT_PTR CFolderPickerDialog::DoModal()
{
    QFileDialog dialog(OwnerOf(m_pParent), m_strTitle.q(), m_strInitial.q());
    // The chosen path is a directory here, stored under the same rule as a file's path.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const INT_PTR answer = Run(dialog);
    if (answer == IDOK && !dialog.selectedFiles().isEmpty())
        m_strPath = CString(dialog.selectedFiles().front());
    return m_strPath.IsEmpty() ? IDCANCEL : answer;
}
