#pragma once
// The log report's rows: what the current scan and its load found. The dialog that shows them
// comes with the window layer (CLogReportDialog); the row producers need no window.
//
// A log of a large mailbox holds millions of rows whose labels repeat ("Message (Mail item)",
// "Recovered", "--"): every row holds the string table's own characters for them (no copy, no
// count to keep), so a row costs about its description and adding one touches nothing but the row.
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "CString.h"

struct Loginfo {
    CString m_strItemType;
    CString m_strAttachments;
    CString m_strDescription;
    CString m_strStatus;
};

// The rows of the log, in the order they were added. A log grows a row at a time to millions of
// rows: the rows are kept in blocks, so growing never copies the rows already there nor holds two
// arrays of them at once.
using LogRows = std::deque<Loginfo>;

class CLogReportDlg {
public:
    explicit CLogReportDlg(LogRows& rows);

    // One item row: the kind text, the attachment count ("--" for none), the description.
    void AddItemEntry(const CString* description, int32_t attachmentCount, int32_t kind);
    // One folder row for the UTF-8 name, or for a name already converted.
    void AddFolderEntry(const char* name);
    void AddFolderEntry(const CString& name);
    // The four header rows (footer 0) or the two footer rows (footer non-zero).
    void AddScanHeaderOrFooter(const CString& location, const CString& sizeText, const CString& timeText,
                               int32_t footer);
    void AddAbortEntry(const CString& timeText);
    // A row that says why a job ended early (a save whose destination failed...), under the label of
    // string `label`.
    void AddEndNote(UINT label, const CString& text);
    // A row for an item a save did not save: "Not saved", its subject and folder ("subject [folder]"),
    // and the step that failed with its reason as the status.
    void AddNotSavedEntry(const CString& subject, const CString& folder, const CString& step, const CString& reason);
    // A row for a field of an item that the load could not read: "Not read", the item and the field,
    // and why.
    void AddFieldNotReadEntry(const CString& item, const CString& field, const CString& reason);

    // The kind text of an item row.
    static CString KindText(int32_t kind);

    // Clear Log's share of the rows: every row destroyed and the storage released.
    void ClearRows();
    LogRows& GetRows() const { return m_rows; }

private:
    // The label of string `id`, loaded once and shared by every row.
    const CString& Label(UINT id) const;

    LogRows& m_rows;
    // (string id, its text) of every label a row can hold.
    std::vector<std::pair<UINT, CString>> m_labels;
    CString m_strNoAttachments;
    std::array<CString, 16> m_strSmallCounts; // "0" .. "15"
};
