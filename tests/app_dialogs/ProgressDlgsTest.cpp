// The recovery summary and the loading box: their texts, the keys that never end them, and a
// loading box whose worker ends without closing it.
#include <gtest/gtest.h>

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
    const struct {
        int32_t saveFormat;
        int32_t stopped;
        const char* text;
    } cases[] = {
        {-1, 0, "Scanning of selected mailbox completed."},
        {16, 1, "Export to Office 365 aborted."},
        {16, 0, "Data successfully exported to Office 365."},
        {6, 1, "Scanning of selected mailbox completed."},
    };
    for (const auto& c : cases) {
        frame.m_nSaveFormat = c.saveFormat;
        frame.m_bStopRequested = c.stopped;
        QString shown;
        bool openAfterKeys = false;
        frame.drivers[CRecoverySummaryDlg::kName] = [&](CDialog& d) {
            shown = TextOf(d, CRecoverySummaryDialog::IDC_SUMMARY_TEXT);
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space})
                QTest::keyClick(d.Widget(), key);
            openAfterKeys = IsOpen(d);
            Click(d, IDCANCEL);
        };
        EXPECT_EQ(frame.RunModalDialog(CRecoverySummaryDlg::kName), IDCANCEL);
        EXPECT_EQ(shown.toStdString(), c.text);
        EXPECT_TRUE(openAfterKeys);
    }
}

TEST_F(ProgressDlgsTest, TheLoadingBoxEndsWithItsWorkerEvenWithoutAClose)
{
    CShowProgressDlg dialog(frame);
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
