#pragma once
// The rows of the program's grids as report-grid models. The mail, task and journal rows point at
// the frame's records (which live until the mailbox is reset); the scan list keeps compact copies of
// the headers it is sent, because a header belongs to its sender.
#include <QTimer>
#include <deque>
#include <unordered_map>
#include <vector>

#include "FrameRecords.h"
#include "GridModel.h"

// The cell icons of a row by the grids' rules: the kind icon (the read mark picks the envelope of a
// mail), the importance icon (none for the kinds that have no importance), the paper clip.
int KindIcon(int32_t kind, char16_t readMark);
int ImportanceIcon(int32_t kind, char16_t importanceMark);
int AttachmentIcon(int32_t attachments);

// The mail grid's seven columns over a mail folder's rows.
class CMailGridModel : public grid::ReportGridModel {
    Q_OBJECT
public:
    explicit CMailGridModel(QObject* parent = nullptr);
    // The rows of `mails`, in one step; null empties the grid.
    void SetRows(const std::deque<FrameMailNode>* mails);
    void RemoveAll() override { SetRows(nullptr); }
    const FrameMailNode* RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // Memory the model keeps per row, for the benchmarks.
    size_t BytesPerRow() const { return sizeof(const FrameMailNode*) + sizeof(int32_t); }

protected:
    int RowTotal() const override { return static_cast<int>(m_rows.size()); }
    QString CellText(int row, int column) const override;
    int CellIcon(int row, int column) const override;
    qulonglong CellNumber(int row, int column) const override;
    uint64_t CellFileTime(int row, int column) const override;
    int32_t CellLocalDay(int row, int column) const override;
    const void* RowData(int row) const override { return m_rows[static_cast<size_t>(row)]; }
    QString GroupValueText(int row, int column) const override;

private:
    std::vector<const FrameMailNode*> m_rows;
    mutable std::vector<int32_t> m_days; // local day per row, worked out on first use
};

// The task and the journal grid's four columns over a folder's TasksJournalItems.
class CTaskJournalGridModel : public grid::ReportGridModel {
    Q_OBJECT
public:
    // `kindIcon`: GridIcon 5 for tasks, 8 for journal entries; `dateTitle` the fourth column's title.
    CTaskJournalGridModel(int kindIcon, int iconWidth, const QString& dateTitle, QObject* parent = nullptr);
    void SetRows(const std::vector<TasksJournalItems>* items);
    void RemoveAll() override { SetRows(nullptr); }
    const TasksJournalItems* RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }

protected:
    int RowTotal() const override { return static_cast<int>(m_rows.size()); }
    QString CellText(int row, int column) const override;
    int CellIcon(int row, int column) const override;
    uint64_t CellFileTime(int row, int column) const override;
    const void* RowData(int row) const override { return m_rows[static_cast<size_t>(row)]; }

private:
    int m_nKindIcon;
    std::vector<const TasksJournalItems*> m_rows;
};

// The scan list: one compact row per header, the first row on top and each later one right below
// it (newest first). Rows reach the grid in batches: one insert per batch, kBatchMs after the
// batch's first row (or at Flush), so the grid lays itself out and draws at most once a batch time
// however fast a load posts. A quarter second keeps the list lively while a load that empties it
// before every item draws it four times a second rather than ten.
class CScanListModel : public grid::ReportGridModel {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 250;

    explicit CScanListModel(QObject* parent = nullptr);
    void AddRow(const PostedMailHeader& header);
    void RemoveAll() override;
    // Hands the waiting rows to the grid now.
    void Flush();
    int PendingRows() const { return static_cast<int>(m_rows.size()) - m_nShown; }

    struct Row {
        CString strFrom, strTo, strSubject;
        // The mail's time, when the date column shows its ctime text (as a load posts it): the text
        // is made again when the cell is drawn. 0: the row's date text, if any, is in m_dateTexts.
        uint64_t ftDate = 0;
        int8_t nKindIcon = -1;
        int8_t nImportanceIcon = -1;
        int8_t nAttachmentIcon = -1;
    };

protected:
    int RowTotal() const override { return m_nShown; }
    QString CellText(int row, int column) const override;
    int CellIcon(int row, int column) const override;
    const void* RowData(int row) const override { return &At(row); }

private:
    // Display row -> arrival: the first arrival on top, then the newest first.
    size_t ArrivalOf(int row) const { return static_cast<size_t>(row == 0 ? 0 : m_nShown - row); }
    const Row& At(int row) const { return m_rows[ArrivalOf(row)]; }
    void ClearRows();

    // In arrival order; the first m_nShown are in the grid. A deque: a long scan list grows without
    // moving its rows or leaving the room of a smaller copy behind.
    std::deque<Row> m_rows;
    std::unordered_map<size_t, CString> m_dateTexts; // arrival -> a date text not made from a time
    int m_nShown = 0;
    QTimer m_batchTimer;
};
