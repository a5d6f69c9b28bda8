#pragma once
// The logic of the Load Scan dialog without its window: the list of saved scans it shows (the newest
// five entries of the saved-scan index whose files open, and the files added with Add), the details of
// the selected row, and Add, Remove, Reset, Load Scan and Close. The dialog fills its list control from
// the rows and calls these members from its buttons.
#include <memory>
#include <vector>

#include "CString.h"
#include "SavedScans.h"

class MessageBoxHost;
struct SourceFiles;

class CLoadScanInformationList {
public:
    // The chosen scan's path goes to m_strSavedScanPath of `files`; refusals are told through `box`.
    CLoadScanInformationList(SourceFiles& files, MessageBoxHost& box) : m_files(files), m_box(box) {}

    // Opening: the scan file counts as usable again, both arrays are emptied, the index is read and
    // the newest scans listed.
    void OnInitDialog();
    // Reads the index into m_arrIndexScans.
    void LoadScanIndex();
    // Lists the newest five entries of m_arrIndexScans whose files open and selects the first row.
    void ShowRecentScans();
    // "Scan Information of : <PSTPath>\nScan Date : <ScanTime>" for a row, or empty.
    CString ShowScanDetails(int row) const;
    // True when a row's entry has exactly this DestPath (letter case counts).
    bool IsScanListed(const CString& path) const;
    // Add, after the file dialog returned `path`: remembers the path in the frame, then adds the file
    // when its trailer reads and no row lists it. A file that is not a saved scan-information file is
    // refused with "Invalid scan information file.".
    void AddScanFile(const CString& path);
    // Remove: deletes the selected row (its entry stays) and re-creates the rows after it.
    void OnRemove();
    void RefillRowsFrom(int row);
    // Reset: the rows of the index come back and added rows go.
    void OnReset();
    // Load Scan: true (the dialog ends with OK) when a row is selected; its DestPath goes to the frame.
    bool OnLoadSelectedScan();
    // Close: releases every entry and row.
    void FreeEntries();

    const std::vector<const SaveScanInfoXml*>& Rows() const { return m_rows; }
    int SelectedRow() const { return m_nSelected; }
    void SelectRow(int row);
    const CString& DetailsText() const { return m_strDetails; }

    std::vector<std::unique_ptr<SaveScanInfoXml>> m_arrIndexScans; // entries whose files opened, oldest first
    std::vector<std::unique_ptr<SaveScanInfoXml>> m_arrAddedScans; // files added with Add

private:
    SourceFiles& m_files;
    MessageBoxHost& m_box;
    std::vector<const SaveScanInfoXml*> m_rows; // the list's rows, each carrying its entry
    int m_nSelected = -1;
    CString m_strDetails; // the details static
};
