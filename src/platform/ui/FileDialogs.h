#pragma once
// The file and folder choosers. Filters are written as the program writes them for Windows:
// "DAT Files (*.DAT)|*.DAT||" (pairs of a label and its patterns, ';' between patterns).
#include <QStringList>
#include <functional>

#include "UiTypes.h"
#include "Wnd.h"

class QFileDialog;

// A Windows filter string as the name filters of a Qt file dialog.
QStringList NameFiltersFromWindowsFilter(const QString& filter);

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, const CString& defaultExt = CString(), const CString& fileName = CString(),
                DWORD flags = 0, const CString& filter = CString(), CWnd* parent = nullptr);
    INT_PTR DoModal();
    CString GetPathName() const { return m_strPath; }
    CString GetFileName() const;
    CString m_strInitialDir;
    CString m_strTitle;

private:
    bool m_bOpen;
    CString m_strDefExt, m_strFileName, m_strFilter;
    DWORD m_dwFlags;
    CWnd* m_pParent;
    CString m_strPath;
};

class CFolderPickerDialog {
public:
    explicit CFolderPickerDialog(const CString& initialFolder = CString(), CWnd* parent = nullptr);
    INT_PTR DoModal();
    CString GetPathName() const { return m_strPath; }
    CString m_strTitle;

private:
    CString m_strInitial;
    CWnd* m_pParent;
    CString m_strPath;
};

// Test seam: answers the next chooser instead of the user; returns IDOK or IDCANCEL.
void AfxSetFileDialogHook(std::function<INT_PTR(QFileDialog&)> hook);
