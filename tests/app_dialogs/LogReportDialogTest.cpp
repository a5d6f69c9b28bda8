// The log report window: the list over the frame's rows, Clear Log, and Save Log with its name
// completion, replace question and errors. The file's exact text is checked with the rows.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QTableView>
#include <fstream>

#include "DialogTestSupport.h"
#include "FileDialogs.h"
#include "FoundItem.h"
#include "LogReportDialog.h"
#include "LogReportDlg.h"

namespace {

using namespace dialogtest;

// The hook stays in force until another one replaces it, so after this call a chooser ends as
// cancelled. Tests call it from inside a message box, just before the chooser would open again.
void CancelFileDialog()
{
    AfxSetFileDialogHook([](QFileDialog&) { return IDCANCEL; });
}

// A file that cannot be opened gives an empty array, just as an empty file does. The comparisons
// below expect non-empty bytes, so a missing file still fails them.
QByteArray ReadAll(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LogReportDialogTest : public ::testing::Test {
protected:
    // These entries make the six rows that the first test counts, with the 2 passed for the item
    // in column 1 of the last one. The found counter is set by hand to a value other than zero so
    // that Clear Log has something to reset.
    void AddScan()
    {
        frame.m_dlgLog.AddScanHeaderOrFooter(CString(u"/m/Outlook.pst"), CString(u"2 KB"), CString(u"today"), 0);
        frame.m_dlgLog.AddFolderEntry("Inbox");
        const CString subject(u"Hello");
        frame.m_dlgLog.AddItemEntry(&subject, 2, ITEM_KIND_MAIL);
        frame.m_nFoundCount = 5;
    }
    // Runs the window; `drive` works it while it is open, then it is closed.
    void Run(const std::function<void(CLogReportDialog&)>& drive)
    {
        // The frame runs the driver registered under the dialog's name while the window is open.
        // Close is clicked only if `drive` left the window open, so a driver may end it by itself.
        frame.drivers[CMainFrame::kLogReportDialog] = [&](CDialog& d) {
            drive(static_cast<CLogReportDialog&>(d));
            if (IsOpen(d))
                Click(d, CLogReportDialog::IDC_CLOSE);
        };
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(frame.OnCommand(32786));
    }

    // Declared before the frame because the frame's folder lies inside it: members are built in
    // this order and destroyed in reverse.
    testsupport::ScratchDir scratch{"log"};
    DialogFrame frame{scratch.Path() / "work"};
};

TEST_F(LogReportDialogTest, ShowsTheRowsAndKeepsOpenOnEnterAndEsc)
{
    AddScan();
    Run([&](CLogReportDialog& d) {
        QTableView* list = d.m_listLog;
        ASSERT_EQ(list->model()->rowCount(), 6);
        EXPECT_EQ(list->model()->index(5, 1).data().toString(), QStringLiteral("2"));
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_FALSE(list->horizontalHeader()->sectionsClickable());
        // Widths are given for 96 dpi and scaled: at 144 dpi the factor is 1.5 and 150 becomes
        // 225.
        const double factor = GetLogicalDpi(d.Widget()) / 96.0;
        // The columns start at their widths; none is narrower than its text, and the last takes the rest.
        EXPECT_GE(list->columnWidth(0), qRound(150 * factor));
        EXPECT_GE(list->columnWidth(3), qRound(80 * factor));
        QCoreApplication::processEvents();
        // QTableView makes sizeHintForColumn protected, while the base class has it public, so the
        // call goes through a base pointer.
        const auto* view = static_cast<const QAbstractItemView*>(list);
        for (int column = 1; column < 4; ++column)
            EXPECT_GE(list->columnWidth(column), view->sizeHintForColumn(column)) << "column " << column;
        EXPECT_EQ(list->horizontalHeader()->length(), list->viewport()->width());
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return})
            QTest::keyClick(d.Widget(), key);
        EXPECT_TRUE(IsOpen(d));
    });
}

TEST_F(LogReportDialogTest, AnEmptyLogOpensWithBothButtonsAndSavesNothing)
{
    bool chooserOpened = false;
    // Returning IDCANCEL ends a chooser at once should one open, so a failure shows in the flag
    // and does not leave the test waiting.
    AfxSetFileDialogHook([&](QFileDialog&) {
        chooserOpened = true;
        return IDCANCEL;
    });
    Run([&](CLogReportDialog& d) {
        EXPECT_TRUE(Enabled(d, CLogReportDialog::IDC_SAVE_LOG));
        EXPECT_TRUE(Enabled(d, CLogReportDialog::IDC_CLEAR_LOG));
        Click(d, CLogReportDialog::IDC_SAVE_LOG);
    });
    EXPECT_FALSE(chooserOpened);
    EXPECT_TRUE(frame.boxes.empty());
    // The hook refers to a local of this test and must be gone before that local is.
    AfxSetFileDialogHook(nullptr);
}

TEST_F(LogReportDialogTest, ClearLogEmptiesTheRowsAndTheCounter)
{
    AddScan();
    Run([&](CLogReportDialog& d) {
        Click(d, CLogReportDialog::IDC_CLEAR_LOG);
        EXPECT_EQ(d.m_listLog->model()->rowCount(), 0);
        // Clearing switches both buttons off, whereas a window opened on an empty log has them on.
        EXPECT_FALSE(Enabled(d, CLogReportDialog::IDC_SAVE_LOG));
        EXPECT_FALSE(Enabled(d, CLogReportDialog::IDC_CLEAR_LOG));
    });
    EXPECT_TRUE(frame.m_arrLog.empty());
    EXPECT_EQ(frame.m_nFoundCount, 0);
}

TEST_F(LogReportDialogTest, SaveLogCompletesTheName)
{
    AddScan();
    // Only a name already ending in .txt, in upper, lower or mixed case, is kept; another
    // extension is not replaced but extended, so other.log becomes other.log.txt.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain.txt"}, {"upper.TXT", "upper.TXT"}, {"mixed.tXt", "mixed.tXt"}, {"other.log", "other.log.txt"}};
    for (const auto& [chosen, saved] : cases) {
        frame.boxes.clear();
        ChooseFile(scratch.Path() / chosen);
        Run([&](CLogReportDialog& d) { Click(d, CLogReportDialog::IDC_SAVE_LOG); });
        const fs::path file = scratch.Path() / saved;
        EXPECT_EQ(ReadAll(file), LogReportText(frame.m_arrLog)) << chosen;
        EXPECT_EQ(frame.boxes, std::vector<std::string>{"Log Report has been saved: " + file.string() + "."}) << chosen;
    }
}

TEST_F(LogReportDialogTest, ADeclinedReplaceKeepsTheOldBytes)
{
    AddScan();
    const fs::path old = scratch.Path() / "old.txt";
    std::ofstream(old) << "old bytes";
    ChooseFile(old);
    frame.answers = {2}; // Cancel in the replace question
    frame.onBox = [](const std::string& text) {
        if (text == "Please choose another file name.")
            CancelFileDialog(); // the chooser opens again: the user gives up
    };
    Run([&](CLogReportDialog& d) { Click(d, CLogReportDialog::IDC_SAVE_LOG); });
    EXPECT_EQ(frame.boxes, (std::vector<std::string>{
                               "The file old.txt already exist. Do you want to replace existing file?",
                               "Please choose another file name."}));
    EXPECT_EQ(ReadAll(old), QByteArray("old bytes"));

    // Answered OK, the file is replaced.
    frame.boxes.clear();
    frame.answers = {1};
    // The first half left the cancelling hook in place, so the file has to be chosen anew.
    ChooseFile(old);
    Run([&](CLogReportDialog& d) { Click(d, CLogReportDialog::IDC_SAVE_LOG); });
    EXPECT_EQ(ReadAll(old), LogReportText(frame.m_arrLog));
}

TEST_F(LogReportDialogTest, AnUnwritableFolderGives471AndNeverTheSavedMessage)
{
    AddScan();
    // A "folder" that is a plain file cannot hold the log, whatever the user's rights.
    const fs::path locked = scratch.Path() / "locked";
    std::ofstream(locked) << "x";
    ChooseFile(locked / "log.txt");
    frame.onBox = [](const std::string& text) {
        if (text == "Error creating file. Please choose another file name.")
            CancelFileDialog();
    };
    Run([&](CLogReportDialog& d) { Click(d, CLogReportDialog::IDC_SAVE_LOG); });
    // Comparing the whole list also proves that no saved message followed.
    EXPECT_EQ(frame.boxes, std::vector<std::string>{"Error creating file. Please choose another file name."});
    EXPECT_EQ(ReadAll(locked), QByteArray("x"));
}

} // namespace
