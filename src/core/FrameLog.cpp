/*
 * Turns the results of a scan, its load and a save into rows of text appended to a row container
 * that the caller owns and that must outlive the object. The constructor first prepares the
 * repeated texts, and the item, folder, header, footer and abort rows take their labels from that
 * table. Rows for end notes, unsaved items and unread fields look their label up at each call.
 * Nothing sorts the rows, so the log reads in the order of the calls: header first, footer or
 * abort last.
 */
#include "FrameLog.h"

#include "AppTexts.h"
#include "FoundItem.h"
#include "StringTable.h"

#include <string>
#include <tuple>

namespace {

// A kind with no case of its own is labelled as mail, so an item row never lacks a kind text.
UINT KindTextId(int32_t kind)
{
    switch (kind) {
    case ITEM_KIND_APPOINTMENT:
        return IDS_KIND_APPOINTMENT;
    case ITEM_KIND_CONTACT:
        return IDS_KIND_CONTACT;
    case ITEM_KIND_JOURNAL:
        return IDS_KIND_JOURNAL;
    case ITEM_KIND_NOTE:
        return IDS_KIND_NOTE;
    case ITEM_KIND_TASK:
        return IDS_KIND_TASK;
    case ITEM_KIND_DISTLIST:
        return IDS_KIND_DISTLIST;
    default:
        return IDS_KIND_MAIL;
    }
}

// Every id passed to Label() must be listed here, including each one KindTextId() can return; an
// id left out gives a blank cell, not an error.
constexpr UINT kLabelIds[] = {IDS_KIND_MAIL,  IDS_KIND_APPOINTMENT, IDS_KIND_CONTACT, IDS_KIND_JOURNAL,
                              IDS_KIND_NOTE,  IDS_KIND_TASK,        IDS_KIND_DISTLIST, IDS_RECOVERED,
                              IDS_LOG_FOLDER, IDS_LOG_TITLE,        IDS_LOG_LOCATION,  IDS_LOG_SIZE,
                              IDS_LOG_START,  IDS_LOG_END,          IDS_LOG_COMPLETED, IDS_SCAN_ABORTED};

// A text that lives as long as the program (the string table, a literal) as a string over its
// characters: a copy of it is a copy of two pointers, with no count to keep and nothing to allocate
// or free, so a row that holds it costs no more than its pointer.
CString StaticText(const char16_t* text)
{
    // fromRawData needs a real pointer and a length, so an id without a text becomes an empty
    // string here.
    if (!text)
        return {};
    return CString(QString::fromRawData(reinterpret_cast<const QChar*>(text),
                                        static_cast<qsizetype>(std::char_traits<char16_t>::length(text))));
}

constexpr const char16_t* kSmallCounts[] = {u"0", u"1",  u"2",  u"3",  u"4",  u"5",  u"6",  u"7",
                                            u"8", u"9", u"10", u"11", u"12", u"13", u"14", u"15"};

} // namespace

CLogReportDlg::CLogReportDlg(LogRows& rows) : m_rows(rows), m_strNoAttachments(StaticText(u"--"))
{
    // The loop below indexes kSmallCounts by the size of m_strSmallCounts, so lengthening one
    // without the other must not compile.
    static_assert(std::size(kSmallCounts) == std::tuple_size_v<decltype(m_strSmallCounts)>);
    m_labels.reserve(std::size(kLabelIds));
    for (UINT id : kLabelIds)
        m_labels.emplace_back(id, StaticText(res::FindString(id)));
    for (size_t i = 0; i < m_strSmallCounts.size(); ++i)
        m_strSmallCounts[i] = StaticText(kSmallCounts[i]);
}

// The returned reference stays valid because m_labels is filled only in the constructor.
const CString& CLogReportDlg::Label(UINT id) const
{
    for (const auto& [labelId, text] : m_labels)
        if (labelId == id)
            return text;
    static const CString empty;
    return empty;
}

// Being static, this has no label table to use and loads the text at each call.
CString CLogReportDlg::KindText(int32_t kind)
{
    return LoadAppText(KindTextId(kind));
}

void CLogReportDlg::AddItemEntry(const CString* description, int32_t attachmentCount, int32_t kind)
{
    // A load adds a row for every item it recovers: the row is built in its place, sharing the
    // labels and the small counts.
    const bool small = attachmentCount > 0 && static_cast<size_t>(attachmentCount) < m_strSmallCounts.size();
    // The arguments follow the field order of Loginfo: type, attachments, description, status. A
    // count of 0 gives "--", 15 shares the prepared "15", and 16 or a negative count gets a string
    // of its own.
    m_rows.emplace_back(Label(KindTextId(kind)),
                        attachmentCount == 0 ? m_strNoAttachments
                        : small              ? m_strSmallCounts[static_cast<size_t>(attachmentCount)]
                                             : CString(QString::number(attachmentCount)),
                        description ? *description : CString(), Label(IDS_RECOVERED));
}

void CLogReportDlg::ClearRows()
{
    // Swapping with an empty temporary frees the blocks when the temporary dies; clear() alone may
    // keep some storage.
    LogRows().swap(m_rows);
}

void CLogReportDlg::AddFolderEntry(const char* name)
{
    // A null name still adds a folder row, with an empty description.
    AddFolderEntry(name ? CString::FromUtf8(name) : CString());
}

void CLogReportDlg::AddFolderEntry(const CString& name)
{
    Loginfo row;
    row.m_strItemType = Label(IDS_LOG_FOLDER);
    row.m_strDescription = name;
    row.m_strStatus = Label(IDS_RECOVERED);
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddScanHeaderOrFooter(const CString& location, const CString& sizeText, const CString& timeText,
                                          int32_t footer)
{
    // Attachments and status stay empty in these rows.
    auto add = [this](UINT label, const CString& description) {
        Loginfo row;
        row.m_strItemType = Label(label);
        row.m_strDescription = description;
        m_rows.push_back(std::move(row));
    };
    // A footer uses only timeText; location and sizeText are ignored.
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

void CLogReportDlg::AddEndNote(UINT label, const CString& text)
{
    Loginfo row;
    // The caller picks the label, which need not be in kLabelIds (IDS_LOG_SAVE_NOTE is not), so
    // Label() would return it blank.
    row.m_strItemType = LoadAppText(label);
    row.m_strDescription = text;
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddNotSavedEntry(const CString& subject, const CString& folder, const CString& step,
                                     const CString& reason)
{
    Loginfo row;
    row.m_strItemType = StaticText(res::FindString(IDS_NOT_SAVED_STATUS));
    row.m_strDescription = subject + u" [" + folder + u"]";
    // Step "Write" with reason "disk full" gives "Write: disk full"; without a reason the step
    // stands alone, with no trailing colon.
    row.m_strStatus = reason.IsEmpty() ? step : step + u": " + reason;
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddFieldNotReadEntry(const CString& item, const CString& field, const CString& reason)
{
    Loginfo row;
    row.m_strItemType = StaticText(res::FindString(IDS_FIELD_NOT_READ_STATUS));
    row.m_strDescription = item + u" [" + field + u"]";
    // The status cell is never blank: an empty reason is replaced by a fixed text.
    row.m_strStatus = reason.IsEmpty() ? CString(u"the field could not be read") : reason;
    m_rows.push_back(std::move(row));
}

void CLogReportDlg::AddAbortEntry(const CString& timeText)
{
    Loginfo row;
    row.m_strItemType = Label(IDS_SCAN_ABORTED);
    row.m_strDescription = timeText;
    m_rows.push_back(std::move(row));
}
