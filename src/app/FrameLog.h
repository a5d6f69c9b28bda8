#pragma once
// The log report's rows: what the current scan and its load found. The dialog that shows them
// comes with the window layer; the row producers need no window.
#include <cstdint>
#include <vector>

#include "CString.h"

struct Loginfo {
    CString m_strItemType;
    CString m_strAttachments;
    CString m_strDescription;
    CString m_strStatus;
};

class CLogReportDlg {
public:
    explicit CLogReportDlg(std::vector<Loginfo>& rows) : m_rows(rows) {}

    // One item row: the kind text, the attachment count ("--" for none), the description.
    void AddItemEntry(const CString* description, int32_t attachmentCount, int32_t kind);
    // One folder row for the UTF-8 name, or for a name already converted.
    void AddFolderEntry(const char* name);
    void AddFolderEntry(const CString& name);
    // The four header rows (footer 0) or the two footer rows (footer non-zero).
    void AddScanHeaderOrFooter(const CString& location, const CString& sizeText, const CString& timeText,
                               int32_t footer);
    void AddAbortEntry(const CString& timeText);

    // The kind text of an item row.
    static CString KindText(int32_t kind);

private:
    std::vector<Loginfo>& m_rows;
};
