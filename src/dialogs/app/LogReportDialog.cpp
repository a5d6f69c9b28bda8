/*
 * Shows the frame's log rows in a table and lets the user save or clear them. The model reads the
 * rows that CLogReportDlg owns, so a change made to them here has to be followed by the model's
 * Refresh. CreateControls builds the view and its model, and OnInitDialog then adds the column
 * widths and the spans of title rows, which have to follow the model as it changes.
 */
#include "LogReportDialog.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>

#include "ColumnFit.h"
#include "DialogTexts.h"
#include "FileDialogs.h"
#include "FrameLog.h"
#include "LogReportDlg.h"
#include "MessageBoxHost.h"
#include "SessionRoles.h"
#include "StringTable.h"



CLogReportDialog::CLogReportDialog(CLogReportDlg& log, RunState& run, MessageBoxHost& host, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_log(log), m_run(run), m_host(host)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

CLogReportDialog::~CLogReportDialog() = default;

void CLogReportDialog::CreateControls()
{
    SetTemplateSize(362, 272);
    QWidget* widget = Widget();
    m_model = std::make_unique<CLogListModel>(m_log.GetRows());
    m_listLog = new QTableView(widget);
    m_listLog->setObjectName(QStringLiteral("log-list"));
    m_listLog->setGeometry(Dlu(7, 7, 348, 236));
    m_listLog->setModel(m_model.get());
    m_listLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listLog->setShowGrid(false);
    m_listLog->setWordWrap(false);
    m_listLog->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A row per line of text and no row numbers; rows are measured once, not one by one.
    QHeaderView* rows = m_listLog->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // With fixed sections the height comes from the font alone, 4 pixels above its line height,
    // and no row's text has to be measured.
    rows->setDefaultSectionSize(m_listLog->fontMetrics().height() + 4);
    m_btnSaveLog.Create(u"Save Log", WS_VISIBLE, Dlu(178, 251, 56, 14), this, IDC_SAVE_LOG);
    m_btnClearLog.Create(u"Clear Log", WS_VISIBLE, Dlu(238, 251, 56, 14), this, IDC_CLEAR_LOG);
    m_btnClose.Create(u"Close", WS_VISIBLE, Dlu(298, 251, 56, 14), this, IDC_CLOSE);
}

BOOL CLogReportDialog::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // Full-row selection; the column headers do not answer clicks.
    QHeaderView* header = m_listLog->horizontalHeader();
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The stored widths are for 96 dpi: at 144 dpi the factor is 1.5 and a width of 100 becomes
    // 150.
    const double factor = GetLogicalDpi(Widget()) / 96.0;
    for (int column = 0; column < kLogColumnCount; ++column)
        m_listLog->setColumnWidth(column, static_cast<int>(std::lround(kLogColumnWidths[column] * factor)));
    // A row with text in its first column only (the report's title) spans the row, so that its
    // text does not count as the width Item Type needs.
    auto spanTitles = [this](int first, int last) {
        for (int row = first; row <= last; ++row) {
            bool alone = true;
            // Stops at the first column that has text. A row that is empty throughout is spanned
            // as well.
            for (int column = 1; column < kLogColumnCount && alone; ++column)
                alone = m_model->data(m_model->index(row, column)).toString().isEmpty();
            if (alone)
                m_listLog->setSpan(row, 0, 1, kLogColumnCount);
        }
    };
    // Only the inserted rows are examined, so a growing log is not scanned again from the top.
    QObject::connect(m_model.get(), &QAbstractItemModel::rowsInserted, m_listLog,
                     [spanTitles](const QModelIndex&, int first, int last) { spanTitles(first, last); });
    // Spans belong to positions in the view and not to rows of the model; left over from the old
    // rows, they would merge cells of whatever row now stands there.
    QObject::connect(m_model.get(), &QAbstractItemModel::modelReset, m_listLog, [this, spanTitles] {
        m_listLog->clearSpans();
        spanTitles(0, m_model->rowCount() - 1);
    });
    // Covers the rows present before the signals were connected. For an empty log the last index
    // is -1 and the loop does not run.
    spanTitles(0, m_model->rowCount() - 1);
    KeepColumnsUncut(*m_listLog, *header);
    m_btnClearLog.EnableWindow(TRUE);
    m_btnSaveLog.EnableWindow(TRUE);
    // Called after the connections are made, so that rows it brings in get their spans too.
    m_model->Refresh();
    return TRUE;
}

BOOL CLogReportDialog::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CLogReportDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_SAVE_LOG: OnSaveLog(); return TRUE;
    case IDC_CLEAR_LOG: OnClearLog(); return TRUE;
    case IDC_CLOSE: OnCancel(); return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void CLogReportDialog::OnClearLog()
{
    m_run.m_nFoundCount = 0;
    m_btnClearLog.EnableWindow(FALSE);
    m_btnSaveLog.EnableWindow(FALSE);
    // The model only reads the log's rows, so they are emptied first and the view is told
    // afterwards. Both buttons are disabled because nothing is left to save or clear.
    m_log.ClearRows();
    m_model->Refresh();
}

void CLogReportDialog::OnSaveLog()
{
    // With no rows, no file is written and the chooser does not open.
    if (m_model->rowCount() == 0)
        return;
    // Runs until a log is saved or the chooser is cancelled; a refused replacement or a failed
    // write opens the chooser again.
    for (;;) {
        CFileDialog chooser(FALSE, CString(), CString(), OFN_OVERWRITEPROMPT, CString::Load(IDS_LOG_FILTER));
        if (chooser.DoModal() != IDOK)
            return;
        const QString path = CompleteLogPath(chooser.GetPathName().q());
        // Tested on the completed path, which may differ from the name the chooser itself asked
        // about.
        if (QFileInfo::exists(path)) {
            m_host.ShowMessage(FormatLoaded(IDS_REPLACE_QUESTION, chooser.GetFileName().q()), MB_KIND_QUESTION, 0, 0, 0);
            // Only an answer of 1 replaces the file. Any other leaves it as it is and asks for a
            // different name.
            if (m_host.DialogResult() != 1) {
                m_host.ShowMessage(CString::Load(IDS_CHOOSE_ANOTHER_NAME), MB_KIND_ERROR, 1, 0, 0);
                continue;
            }
        }
        // The file is written under a temporary name and takes the chosen one only when complete.
        if (!WriteLogReport(m_log.GetRows(), path)) {
            m_host.ShowMessage(CString::Load(IDS_ERROR_CREATING_FILE), MB_KIND_ERROR, 1, 0, 0);
            continue;
        }
        m_host.ShowMessage(FormatLoaded(IDS_LOG_SAVED, path), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
}
