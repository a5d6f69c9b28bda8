#include "FrameLog.h"

#include "AppTexts.h"
#include "FoundItem.h"
#include "StringTable.h"

CString CLogReportDlg::KindText(int32_t kind)
{
    switch (kind) {
    case ITEM_KIND_APPOINTMENT:
        return LoadAppText(IDS_KIND_APPOINTMENT);
    case ITEM_KIND_CONTACT:
        return LoadAppText(IDS_KIND_CONTACT);
    case ITEM_KIND_JOURNAL:
        return LoadAppText(IDS_KIND_JOURNAL);
    case ITEM_KIND_NOTE:
        return LoadAppText(IDS_KIND_NOTE);
    case ITEM_KIND_TASK:
        return LoadAppText(IDS_KIND_TASK);
    case ITEM_KIND_DISTLIST:
        return LoadAppText(IDS_KIND_DISTLIST);
    default:
        return LoadAppText(IDS_KIND_MAIL);
    }
}

void CLogReportDlg::AddItemEntry(const CString* description, int32_t attachmentCount, int32_t kind)
{
    Loginfo row;
    row.m_strItemType = KindText(kind);
    row.m_strAttachments = attachmentCount == 0 ? CString(u"--") : CString(QString::number(attachmentCount));
    if (description)
        row.m_strDescription = *description;
    row.m_strStatus = LoadAppText(IDS_RECOVERED);
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddFolderEntry(const char* name)
{
    AddFolderEntry(name ? CString::FromUtf8(name) : CString());
}

void CLogReportDlg::AddFolderEntry(const CString& name)
{
    Loginfo row;
    row.m_strItemType = LoadAppText(IDS_LOG_FOLDER);
    row.m_strDescription = name;
    row.m_strStatus = LoadAppText(IDS_RECOVERED);
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddScanHeaderOrFooter(const CString& location, const CString& sizeText, const CString& timeText,
                                          int32_t footer)
{
    auto add = [this](UINT label, const CString& description) {
        Loginfo row;
        row.m_strItemType = LoadAppText(label);
        row.m_strDescription = description;
        m_rows.push_back(std::move(row));
    };
    if (footer) {
        add(IDS_LOG_END, timeText);
        add(IDS_LOG_COMPLETED, {});
        return;
    }
    add(IDS_LOG_TITLE, {});
    add(IDS_LOG_LOCATION, location);
    add(IDS_LOG_SIZE, sizeText);
    add(IDS_LOG_START, timeText);
}

void CLogReportDlg::AddAbortEntry(const CString& timeText)
{
    Loginfo row;
    row.m_strItemType = LoadAppText(IDS_SCAN_ABORTED);
    row.m_strDescription = timeText;
    m_rows.push_back(std::move(row));
}
