// The recovery summary (a load's note by how the load ended, the Office 365 note by the save's
// outcome) and the loading box: their texts, the keys that never end them, and a loading box whose
// worker ends without closing it.
#include <gtest/gtest.h>

#include <QLabel>

#include "DialogTestSupport.h"
#include "ProgressDlgs.h"

namespace {

using namespace dialogtest;

class ProgressDlgsTest : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch{"progress"};
    DialogFrame frame{scratch.Path() / "work"};
};

TEST_F(ProgressDlgsTest, SummaryTextsByWhatEndedAndOnlyItsButtonCloses)
{
    // The Office 365 note follows the save's report; the stop request is cleared by then.
    SaveReport complete;
    complete.kinds[1].nWritten = 4;
    complete.kinds[1].nFiltered = 2; // left out on purpose: not a failure
    SaveReport stopped = complete;
    stopped.bStopped = true;
    SaveReport failed = complete;
    failed.kinds[1].nFailed = 1;
    failed.kinds[2].nSkipped = 1;
    SaveReport lost = complete;
    lost.strError = CString(u"The connection was lost.");
    // A load's note follows how the load ended; a save's report does not change it.
    using Load = ScanResults::LoadOutcome;
    const Load loaded{false, 7, {}}, stoppedLoad{true, 6336, {}}, stoppedAtOnce{true, 0, {}}, foundNothing{false, 0, {}};
    // After a normal scan of a mailbox whose allocation maps are not valid, a paragraph of its own.
    const Load loadedUnsure{false, 7, {}, true}, nothingUnsure{false, 0, {}, true};
    const std::string unsure = "\n\nThis mailbox marks its record of free space as not valid, so the scan could not "
                               "tell for sure which data was deleted: deleted items may have been missed, and old "
                               "data may be shown as deleted items.";
    const struct {
        int32_t saveFormat;
        SaveReport report;
        Load load;
        std::string text;
    } cases[] = {
        {-1, stopped, loaded, "Scanning of selected mailbox completed."},
        {-1, complete, stoppedLoad, "The scan was stopped. 6336 items were loaded."},
        {-1, complete, stoppedAtOnce, "The scan was stopped. 0 items were loaded."},
        {-1, complete, foundNothing, "No deleted items were found in this mailbox."},
        {-1, complete, loadedUnsure, "Scanning of selected mailbox completed." + unsure},
        {-1, complete, nothingUnsure, "No deleted items were found in this mailbox." + unsure},
        {16, stopped, loaded, "Export to Office 365 aborted.\n4 items were saved; 0 could not be saved."},
        {16, complete, stoppedLoad, "Data successfully exported to Office 365."},
        {16, failed, loaded, "Export to Office 365 aborted.\n4 items were saved; 2 could not be saved."},
        {16, lost, foundNothing,
         "Export to Office 365 aborted.\nThe connection was lost.\n4 items were saved; 0 could not be saved."},
        {6, stopped, loaded, "Scanning of selected mailbox completed."},
    };
    for (const auto& c : cases) {
        frame.m_nSaveFormat = c.saveFormat;
        frame.m_saveReport = c.report;
        frame.m_loadOutcome = c.load;
        frame.m_bStopRequested = 0;
        QString shown;
        bool openAfterKeys = false, whole = false;
        frame.drivers[CRecoverySummaryDlg::kName] = [&](CDialog& d) {
            shown = TextOf(d, CRecoverySummaryDialog::IDC_SUMMARY_TEXT);
            // The text has room for all its lines, above the button, inside the dialog.
            const auto* label = qobject_cast<QLabel*>(GetWidget(d.GetDlgItem(CRecoverySummaryDialog::IDC_SUMMARY_TEXT)));
            const QWidget* button = GetWidget(d.GetDlgItem(IDCANCEL));
            whole = label && button && label->heightForWidth(label->width()) <= label->height() &&
                    label->geometry().bottom() < button->y() && button->geometry().bottom() < d.Widget()->height();
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space})
                QTest::keyClick(d.Widget(), key);
            openAfterKeys = IsOpen(d);
            Click(d, IDCANCEL);
        };
        EXPECT_EQ(frame.RunModalDialog(CRecoverySummaryDlg::kName), IDCANCEL);
        EXPECT_EQ(shown.toStdString(), c.text);
        EXPECT_TRUE(whole) << c.text;
        EXPECT_TRUE(openAfterKeys);
    }
}

TEST_F(ProgressDlgsTest, TheLoadingBoxEndsWithItsWorkerEvenWithoutAClose)
{
    CShowProgressDlg dialog(frame, frame);
    dialog.m_nItemCount = 5;
    bool openAfterKeys = false;
    CDialog::SetModalHook([&](CDialog& d) {
        QTest::keyClick(d.Widget(), Qt::Key_Escape);
        QTest::keyClick(d.Widget(), Qt::Key_Return);
        openAfterKeys = IsOpen(d) || LoadingWorkerEnded(frame);
    });
    // No mail view fills the list, so nothing sends the box WM_CLOSE: the worker's end closes it.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openAfterKeys);
    EXPECT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }));
    EXPECT_EQ(dialog.m_progress.GetUpper(), 5);
}

} // namespace
