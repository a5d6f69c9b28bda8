#pragma once
// A list of rows: the report kind (LVS_REPORT, columns with headers) or small icons with labels
// (LVS_SMALLICON). Rows have a text per column, an image from the list's image list and a number
// for the program's own use.
#include <QIcon>
#include <vector>

#include "WidgetWnd.h"

constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr UINT LVNI_ALL = 0;
constexpr UINT LVNI_SELECTED = 2;
// Selection change of a row, sent to the parent as WM_COMMAND's notification code.
constexpr UINT LVN_ITEMCHANGED = 101;
constexpr UINT NM_DBLCLK = 103;

class CListCtrl : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    bool IsReport() const { return (m_dwStyle & LVS_TYPEMASK) == LVS_REPORT; }

    void SetImageList(std::vector<QIcon> images, const QSize& size);
    int InsertColumn(int col, const CString& heading, int format = LVCFMT_LEFT, int width = -1);
    int GetColumnCount() const;
    bool SetColumnWidth(int col, int width);

    int InsertItem(int index, const CString& text, int image = -1);
    bool SetItemText(int index, int subItem, const CString& text);
    CString GetItemText(int index, int subItem) const;
    bool SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;
    bool DeleteItem(int index);
    bool DeleteAllItems();
    int GetItemCount() const;

    // The next row after `start` (-1: from the top) with the state `flags`, or -1.
    int GetNextItem(int start, UINT flags) const;
    int GetSelectionMark() const { return GetNextItem(-1, LVNI_SELECTED); }
    bool SetItemSelected(int index, bool selected);
    bool EnsureVisible(int index);
    // A report list with rows made just short enough that its bottom edge cuts no row in two (it
    // scrolls by whole rows then); its top and width stay. Nothing changes without rows or when not
    // even one row fits.
    void FitHeightToRows();

    // Check boxes in the rows of a report list (LVS_EX_CHECKBOXES); a box the user or the program
    // changes reaches the parent as LVN_ITEMCHANGED.
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const { return m_bCheckBoxes; }
    bool GetCheck(int index) const;
    bool SetCheck(int index, bool checked);

private:
    DWORD m_dwStyle = 0;
    bool m_bCheckBoxes = false;
    std::vector<QIcon> m_images;
};
