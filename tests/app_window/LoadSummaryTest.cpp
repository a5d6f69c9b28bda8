// The notice that ends a load, through the program's own window: a mailbox recovered at the start
// (as from the command line), and the notice's text after a load that the user stopped from the
// status bar, after a load that found no deleted item, and after one that ran to its end. While
// the stop question is open the load waits for the answer, so Yes stops it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppDialogs.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "ProgressDlgs.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "StartStopDlg.h"
#include "StringTable.h"
#include "TestTemp.h"
#include "TraversePstFile.h"

namespace loadsummarytest {
namespace {

namespace fs = std::filesystem;

constexpr int kLargeStoreDeleted = 15000; // of the 20,000 mails of the large mailbox

// A store of `messages` generated mails of which `deleted` are hard-deleted, written by this
// build's mkpst.
bool WriteGeneratedStore(const fs::path& out, int messages, int deleted)
{
    QStringList arguments{QStringLiteral("--out"), QString::fromStdString(out.string()), QStringLiteral("--messages"),
                          QString::number(messages), QStringLiteral("--seed"), QStringLiteral("2")};
    if (deleted > 0)
        arguments << QStringLiteral("--delete") << QString::number(deleted);
    QProcess mkpst;
    mkpst.start(QStringLiteral(QUORVAN_MKPST_EXE), arguments);
    const bool ran =
        mkpst.waitForFinished(120000) && mkpst.exitStatus() == QProcess::NormalExit && mkpst.exitCode() == 0;
    EXPECT_TRUE(ran) << QUORVAN_MKPST_EXE << ": " << mkpst.readAllStandardError().toStdString();
    return ran && fs::exists(out);
}

// The items of every kind that the views hold.
int ItemsInViews(const CMainFrame& frame)
{
    return frame.m_nMailCount + frame.m_nContactCount + frame.m_nAppointmentCount + frame.m_nTaskCount +
           frame.m_nJournalCount + frame.m_nNoteCount;
}

void PressButton(CDialog& dialog, UINT id)
{
    QTest::mouseClick(GetWidget(dialog.GetDlgItem(id)), Qt::LeftButton);
}

// The program started on a mailbox: the selection dialog recovers it, the load runs, and the
// notice that ends the load is read and closed with its button. The stop question, when the test
// asks it, is the program's own box, answered by `answerStop`; other boxes are answered OK.
class RecoveryRun : public apptest::ProgramRun {
public:
    explicit RecoveryRun(fs::path mailbox) : m_mailbox(std::move(mailbox))
    {
        answerBox = [this](const CString& text, const std::function<int32_t()>& own) -> int32_t {
            if (text != CString::Load(IDS_STOP_QUESTION_LONG) || !answerStop)
                return 1;
            CDialog::SetModalHook([this](CDialog& box) { answerStop(dynamic_cast<CStartStopDlg&>(box)); });
            return own();
        };
        drivers[CRecoverySummaryDlg::kName] = [this](CDialog& d) {
            notices.push_back(d.GetDlgItem(CRecoverySummaryDialog::IDC_SUMMARY_TEXT)->GetWindowText().ToUtf8());
            Press(d, IDCANCEL);
        };
    }

    bool Start() { return ProgramRun::Start(m_mailbox); }

    // Waits until the load has ended and its notice was closed.
    bool WaitForNotice()
    {
        return WaitFor([&] { return !notices.empty() && Idle(); }, std::chrono::seconds(180));
    }

    std::vector<std::string> notices;
    std::function<void(CStartStopDlg&)> answerStop;

private:
    fs::path m_mailbox;
};

std::string StoppedText(int items)
{
    return "The scan was stopped. " + std::to_string(items) + " items were loaded.";
}

TEST(LoadSummary, ANoticeSaysHowTheLoadEnded)
{
    testsupport::ScratchDir scratch{"loadsummary"};
    const fs::path withDeleted = scratch.Path() / "deleted.pst";
    const fs::path withoutDeleted = scratch.Path() / "intact.pst";
    ASSERT_TRUE(WriteGeneratedStore(withDeleted, 30, 12));
    ASSERT_TRUE(WriteGeneratedStore(withoutDeleted, 30, 0));
    // The same mailbox, its header saying that its allocation maps are not valid (fAMapValid 0).
    const fs::path mapsNotValid = scratch.Path() / "maps.pst";
    fs::copy_file(withDeleted, mapsNotValid);
    {
        std::fstream header(mapsNotValid, std::ios::in | std::ios::out | std::ios::binary);
        header.seekp(248);
        header.put(0);
    }
    // The same mailbox cut short: its header gives the end of the whole file.
    const fs::path cut = scratch.Path() / "cut.pst";
    const auto whole = fs::file_size(withDeleted);
    const auto kept = whole * 9 / 10;
    fs::copy_file(withDeleted, cut);
    fs::resize_file(cut, kept);
    const std::string unsure = "\n\n" + CString::Load(IDS_FREE_SPACE_UNSURE).ToUtf8();
    const std::string cutShort = "\n\n" + SourceCutNote(kept, whole).ToUtf8();
    const struct {
        const char* name;
        fs::path mailbox;
        int items;
        std::string notice;
    } cases[] = {
        {"a load that ran to its end", withDeleted, 12, "Scanning of selected mailbox completed."},
        {"a load that found nothing", withoutDeleted, 0,
         "No deleted items were found in this mailbox.\n\n" + CString::Load(IDS_ADVANCE_SCAN_HINT).ToUtf8()},
        {"a load whose free space is not known for sure", mapsNotValid, 12,
         "Scanning of selected mailbox completed." + unsure},
        {"a load of a mailbox cut short", cut, 12, "Scanning of selected mailbox completed." + cutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRun run(c.mailbox);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitForNotice());
        EXPECT_EQ(ItemsInViews(*run.frame), c.items);
        ASSERT_EQ(run.notices.size(), 1u);
        EXPECT_EQ(run.notices[0], c.notice);
        // What the notice says beyond how the load ended, the Log Report says too.
        for (const std::string& note : {unsure, cutShort}) {
            const bool said = c.notice.find(note) != std::string::npos;
            const CString text = CString::FromUtf8(note.substr(2));
            EXPECT_EQ(std::any_of(run.frame->m_arrLog.begin(), run.frame->m_arrLog.end(),
                                  [&](const Loginfo& row) { return row.m_strDescription == text; }),
                      said);
        }
    }
}

TEST(LoadSummary, StopDuringTheLoadWaitsForYesThenStopsAndSaysHowManyWereLoaded)
{
    RecoveryRun run(QUORVAN_LARGE_MAILBOX);
    int atQuestion = -1, afterThinking = -1;
    bool loadRanAtAnswer = false;
    run.answerStop = [&](CStartStopDlg& box) {
        // The user takes their time; the load waits meanwhile (once the items it had read when the
        // question came up are in the views) and does not end behind the question.
        WaitFor([] { return false; }, std::chrono::milliseconds(250));
        atQuestion = ItemsInViews(*run.frame);
        WaitFor([] { return false; }, std::chrono::milliseconds(750));
        afterThinking = ItemsInViews(*run.frame);
        loadRanAtAnswer = run.frame->m_bLoadRunning && run.frame->m_bBusy;
        PressButton(box, IDOK); // Yes
    };
    ASSERT_TRUE(run.Start());
    // Stop from the status bar once the load has put its first items into the views.
    ASSERT_TRUE(WaitFor([&] { return ItemsInViews(*run.frame) > 0 || !run.notices.empty(); },
                        std::chrono::seconds(180)));
    ASSERT_TRUE(run.notices.empty()) << "the load ended before it could be stopped";
    CBCGPBaseRibbonElement* stop = GetMainFrameWnd(*run.frame)->GetStatusBar().FindByID(32773);
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(stop->IsVisible());
    QTest::mouseClick(stop->GetElementWidget(), Qt::LeftButton);
    ASSERT_TRUE(run.WaitForNotice());

    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], CString::Load(IDS_STOP_QUESTION_LONG).ToUtf8());
    EXPECT_TRUE(loadRanAtAnswer);
    EXPECT_EQ(afterThinking, atQuestion) << "the load went on behind the question";
    const int loaded = ItemsInViews(*run.frame);
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, kLargeStoreDeleted);
    // Nothing was loaded after the answer.
    EXPECT_EQ(loaded, afterThinking);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0], StoppedText(loaded));
}

} // namespace
} // namespace loadsummarytest
