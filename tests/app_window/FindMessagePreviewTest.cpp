// Find Message through the program's own window: a small mailbox recovered at the start, a search,
// and the preview of a hit opened by a double click in the results. The preview must come up above
// the Find Message dialog (owned by it and the modal window of the two), show the mail, keep Escape
// from closing it, and close on a close request; Find Message then closes as usual.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include "AppDialogs.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "PreviewDialogs.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "SearchOptionDlg.h"
#include "TestTemp.h"
#include "TraversePstFile.h"

namespace {

namespace fs = std::filesystem;

// mkpst of this build.
QString MkpstProgram()
{
    return QStringLiteral(QUORVAN_MKPST_EXE);
}

bool WriteMailbox(const fs::path& out)
{
    QProcess mkpst;
    mkpst.start(MkpstProgram(), {QStringLiteral("--out"), QString::fromStdString(out.string()),
                                 QStringLiteral("--messages"), QStringLiteral("12"), QStringLiteral("--attachments"),
                                 QStringLiteral("1"), QStringLiteral("--delete"), QStringLiteral("12"),
                                 QStringLiteral("--seed"), QStringLiteral("1")});
    const bool ran =
        mkpst.waitForFinished(120000) && mkpst.exitStatus() == QProcess::NormalExit && mkpst.exitCode() == 0;
    EXPECT_TRUE(ran) << MkpstProgram().toStdString() << ": " << mkpst.readAllStandardError().toStdString();
    return ran && fs::exists(out);
}

void Click(CDialog& dialog, UINT id)
{
    QTest::mouseClick(GetWidget(dialog.GetDlgItem(id)), Qt::LeftButton);
}

bool IsOpen(CDialog& dialog)
{
    return dialog.Widget() && dialog.Widget()->isVisible();
}

// On a real display the web view's first page has Qt make the preview a new native window (one that
// draws with OpenGL); offscreen it does not, so QWidget's own destroy and create do it here.
struct NativeWindow : QWidget {
    static void Remake(QWidget* widget)
    {
        (widget->*&NativeWindow::destroy)(true, true);
        (widget->*&NativeWindow::create)(0, true, true);
    }
};

// The program started on a small mailbox, recovered and loaded.
class FindMessagePreviewTest : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        const fs::path mailbox = scratch.Path() / "find.pst";
        ASSERT_TRUE(WriteMailbox(mailbox));
        ASSERT_TRUE(Start(mailbox));
        ASSERT_TRUE(WaitFor([&] { return Idle() && frame->m_bCanFind; }, std::chrono::seconds(120)));
    }

    // Runs Find Message from the ribbon; `drive` acts in the dialog while it is open.
    void FindMessage(const std::function<void(CSearchOptionDlg&)>& drive)
    {
        bool ran = false;
        drivers[CMainFrame::kFindMessageDialog] = [&](CDialog& d) {
            ran = true;
            drive(dynamic_cast<CSearchOptionDlg&>(d));
        };
        CBCGPRibbonBar1& ribbon = GetMainFrameWnd(*frame)->GetRibbon();
        ribbon.UpdateCommands();
        ASSERT_TRUE(ribbon.GetCommandAction(110)->isEnabled());
        ribbon.GetCommandAction(110)->trigger();
        EXPECT_TRUE(ran);
    }

    // Double-clicks the hit in `row` as a user would; the preview it opens runs `inPreview`.
    void OpenHit(CSearchOptionDlg& find, int row, const std::function<void(CPreviewMessageDlg&)>& inPreview)
    {
        bool opened = false;
        drivers[CMainFrame::kPreviewMessageDialog] = [&](CDialog& d) {
            opened = true;
            inPreview(dynamic_cast<CPreviewMessageDlg&>(d));
        };
        QTableView* view = find.m_listResults.View();
        QWidget* viewport = view->viewport();
        const QPoint point = view->visualRect(find.m_listResults.Model().index(row, 2)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
        EXPECT_TRUE(opened) << "no preview for row " << row;
        drivers.erase(CMainFrame::kPreviewMessageDialog);
    }
};

TEST_F(FindMessagePreviewTest, AHitsPreviewOpensAboveFindShowsTheMailAndCloses)
{
    // Each round closes the preview its own way; it stays open until then.
    const struct {
        const char* how;
        int row;
        bool escapeFirst;
        std::function<void(CPreviewMessageDlg&)> close;
    } rounds[] = {
        {"a close request to its window", 0, false, [](CPreviewMessageDlg& p) { p.Widget()->windowHandle()->close(); }},
        {"Escape, which keeps it open, then WM_CLOSE", 1, true, [](CPreviewMessageDlg& p) { p.SendMessage(WM_CLOSE); }},
    };
    int previews = 0;
    FindMessage([&](CSearchOptionDlg& find) {
        QTest::keyClicks(GetWidget(find.GetDlgItem(CSearchOptionDlg::IDC_SUBJECT)), QStringLiteral("mail"));
        Click(find, CSearchOptionDlg::IDC_FIND_NOW);
        ASSERT_TRUE(WaitFor([&] { return !find.m_pSearchThread && find.m_btnFindNow.IsWindowEnabled(); },
                            std::chrono::seconds(60)));
        ASSERT_EQ(find.m_listResults.GetItemCount(), 12);

        for (const auto& round : rounds) {
            SCOPED_TRACE(round.how);
            const ItemRef* hit = find.m_listResults.GetItemData(round.row);
            ASSERT_NE(hit, nullptr);
            OpenHit(find, round.row, [&](CPreviewMessageDlg& preview) {
                ++previews;
                QWidget* window = preview.Widget();
                // The mail is read again and shown.
                EXPECT_TRUE(WaitFor([&] { return preview.GetWindowText().ToUtf8() == hit->strSubject.ToUtf8(); },
                                    std::chrono::seconds(60)));
                EXPECT_TRUE(WaitFor([&] { return !preview.IsLoading() && !frame->m_pSearchPreviewThread; }));
                NativeWindow::Remake(window);
                // Above Find Message: owned by it, and the one modal window the user can reach.
                EXPECT_EQ(window->parentWidget(), find.Widget());
                EXPECT_EQ(QApplication::activeModalWidget(), window);
                EXPECT_EQ(preview.m_subject.GetWindowText().ToUtf8(), hit->strSubject.ToUtf8());
                EXPECT_EQ(preview.m_from.GetWindowText().ToUtf8(), hit->strFrom.ToUtf8());
                const bool richBody = preview.m_richBody.Widget()->isVisible();
                EXPECT_FALSE(richBody ? preview.m_richBody.Text().isEmpty() : preview.m_wndBrowser.Document().empty());
                if (round.escapeFirst) {
                    QTest::keyClick(window, Qt::Key_Escape);
                    EXPECT_TRUE(IsOpen(preview));
                }
                round.close(preview);
                EXPECT_TRUE(WaitFor([&] { return !IsOpen(preview); })) << "the preview did not close";
            });
            // Find Message is the modal window again and keeps its hits.
            EXPECT_EQ(QApplication::activeModalWidget(), find.Widget());
            EXPECT_EQ(find.m_listResults.GetItemCount(), 12);
        }
        ::SendMessage(&find, WM_CLOSE);
        EXPECT_TRUE(WaitFor([&] { return !IsOpen(find); }));
    });
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(frame->m_pSearchPreviewThread.load(), nullptr);
}

} // namespace
