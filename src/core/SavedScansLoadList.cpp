/*
 * Keeps the Load Scan rows as plain pointers to entries that two arrays own: one filled from the
 * saved-scan index, the other from files the user adds. Opening empties everything, reads the
 * index and lists the newest scans; adding, removing and resetting then change only the rows and
 * the added array. Rows must be cleared before the arrays, since a row is valid only while its
 * entry lives.
 */
#include "SavedScansLoadList.h"

#include <QString>

#include "LowFile.h"
#include "MainFrm.h"
#include "ScanInfoFile.h"
#include "StringTable.h"

void CLoadScanInformationList::OnInitDialog()
{
    m_files.m_bScanFileUsable = 1;
    m_rows.clear();
    m_nSelected = -1;
    m_strDetails.Empty();
    m_arrIndexScans.clear();
    m_arrAddedScans.clear();
    LoadScanIndex();
    ShowRecentScans();
}

void CLoadScanInformationList::LoadScanIndex()
{
    for (SaveScanInfoXml& scan : savedscans::ReadScanIndex(savedscans::IndexPath()))
        m_arrIndexScans.push_back(std::make_unique<SaveScanInfoXml>(std::move(scan)));
}

// Appends to m_rows without clearing it, so callers empty the rows first.
void CLoadScanInformationList::ShowRecentScans()
{
    std::vector<SaveScanInfoXml> entries;
    entries.reserve(m_arrIndexScans.size());
    for (const auto& scan : m_arrIndexScans)
        entries.push_back(*scan);
    // The copies keep the array's order, so an index returned for them fits m_arrIndexScans too;
    // seven entries are tried as 6, 5, 4, 3, 2.
    for (const size_t i : savedscans::RecentScans(entries))
        m_rows.push_back(m_arrIndexScans[i].get());
    SelectRow(m_rows.empty() ? -1 : 0);
}

void CLoadScanInformationList::SelectRow(int row)
{
    m_nSelected = row >= 0 && static_cast<size_t>(row) < m_rows.size() ? row : -1;
    m_strDetails = m_nSelected < 0 ? CString() : ShowScanDetails(m_nSelected);
}

CString CLoadScanInformationList::ShowScanDetails(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || !m_rows[static_cast<size_t>(row)])
        return {};
    const SaveScanInfoXml& scan = *m_rows[static_cast<size_t>(row)];
    // All four texts go in with one arg call, so a "%1" inside a path is not taken for a
    // placeholder.
    return CString(QStringLiteral("%1 : %2\n%3 : %4")
                       .arg(CString::Load(IDS_SCAN_INFORMATION_OF).q(), scan.strPstPath.q(),
                            CString::Load(IDS_SCAN_DATE).q(), scan.strScanTime.q()));
}

// Looks at rows only, so a removed scan does not count as listed.
bool CLoadScanInformationList::IsScanListed(const CString& path) const
{
    for (const SaveScanInfoXml* scan : m_rows)
        if (scan && scan->strDestPath == path)
            return true;
    return false;
}

void CLoadScanInformationList::AddScanFile(const CString& path)
{
    // Stored before any check, so the path stays set even when the file is refused.
    m_files.m_strSavedScanPath = path;
    lowio::FileDescriptor fd(lowio::OpenReadOnly(path));
    if (!fd.valid())
        return;
    // Every length and count of the file is checked against its size before the trailer is read; a
    // file without the magic, with a damaged head or without a trailer is not a saved scan.
    const auto header = scaninfo::ParseHeader(FileByteSource(fd.get()));
    if (!header || !header->trailer) {
        m_box.ShowMessage(CString::Load(IDS_INVALID_SCAN_FILE), MB_KIND_ERROR, 1, 0, 0);
        return;
    }
    const ScanInfoTrailer& trailer = *header->trailer;
    if (IsScanListed(trailer.strDestPath))
        return;
    auto scan = std::make_unique<SaveScanInfoXml>();
    scan->strDestPath = path;
    scan->strDestFile = trailer.strDestFile;
    scan->strPstPath = trailer.strPstPath;
    scan->strPstName = trailer.strPstName;
    scan->strScanTime = trailer.strScanTime;
    // The row takes the pointer before the move empties `scan`; the entry itself does not change
    // address.
    m_rows.push_back(scan.get());
    m_arrAddedScans.push_back(std::move(scan));
    SelectRow(static_cast<int>(m_rows.size()) - 1);
}

void CLoadScanInformationList::OnRemove()
{
    if (m_nSelected < 0) {
        m_box.ShowMessage(CString::Load(IDS_SELECT_ITEM_TO_PROCEED), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
    const int row = m_nSelected;
    m_rows.erase(m_rows.begin() + row);
    RefillRowsFrom(row);
}

// With three rows, removing row 1 leaves two and selects row 0; removing row 2 leaves nothing
// selected.
void CLoadScanInformationList::RefillRowsFrom(int row)
{
    // The rows from `row` on keep their text, image and entry in the same order; the first row of the
    // list is selected again, unless the removed row was the last one.
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) {
        m_nSelected = -1;
        m_strDetails.Empty();
        return;
    }
    SelectRow(0);
}

// Works from the entries read at opening, without reading the index again, but tests anew whether
// their files open.
void CLoadScanInformationList::OnReset()
{
    m_rows.clear();
    m_nSelected = -1;
    ShowRecentScans();
}

bool CLoadScanInformationList::OnLoadSelectedScan()
{
    if (m_nSelected < 0) {
        m_box.ShowMessage(CString::Load(IDS_SELECT_ITEM_TO_PROCEED), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    // Replaces a path that AddScanFile may have left here.
    m_files.m_strSavedScanPath = m_rows[static_cast<size_t>(m_nSelected)]->strDestPath;
    return true;
}

void CLoadScanInformationList::FreeEntries()
{
    m_rows.clear();
    m_nSelected = -1;
    m_strDetails.Empty();
    m_arrIndexScans.clear();
    m_arrAddedScans.clear();
}
