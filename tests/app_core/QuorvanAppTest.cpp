// The application object: the start with its settings, the single-instance lock, the close and Exit
// questions with what they release, and the small services.
#include <gtest/gtest.h>

#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "ItemOutputs.h"
#include "FrameDoubles.h"
#include "MainFrm.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "WinThread.h"

namespace {

namespace fs = std::filesystem;

// A value name is appended directly to this prefix, so the slash at its end is needed. The tests
// use it to plant values before a start and to read back what the close has stored.
const QString kProductGroup = QStringLiteral("HKEY_LOCAL_MACHINE/Software/Quorvan Data Recovery/Quorvan Lumicase/");

// Every test starts from an empty settings file it may write.
class AppTest : public ::testing::Test {
protected:
    // Also called by hand inside the table loops, so that no row sees what the row before it wrote
    // back. The permissions come first because a read-only file could not be emptied, and sync()
    // puts the empty state on disk at once.
    void SetUp() override
    {
        const auto settings = OpenSettingsFile();
        m_strFile = settings->fileName();
        QFile::setPermissions(m_strFile, QFile::ReadOwner | QFile::WriteOwner);
        settings->clear();
        settings->sync();
    }
    // Runs after a failed assertion too, so a test that made the file read-only does not leave it
    // that way for the next one.
    void TearDown() override { QFile::setPermissions(m_strFile, QFile::ReadOwner | QFile::WriteOwner); }

    static void SetProductValue(const QString& name, const QVariant& value)
    {
        const auto settings = OpenSettingsFile();
        settings->setValue(kProductGroup + name, value);
    }
    // Opens the settings anew for each read, so the value comes from what was stored and not from
    // the application's members. A name that was never stored gives an invalid QVariant, which
    // toInt() turns into 0.
    static QVariant ProductValue(const QString& name) { return OpenSettingsFile()->value(kProductGroup + name); }

    // Starts the application headless; boxes are answered from `answers` (1 Yes, 2 No) and
    // recorded, the end of the process is recorded.
    void Start(CQuorvanTaldrinFennrawApp& app)
    {
        // Has to be set before InitInstance(), which reports a refused start through this box.
        app.m_pfnPlainMessageBox = [this](const CString& text, const CString& caption) {
            plainBoxes.push_back(caption.ToUtf8() + ": " + text.ToUtf8());
        };
        // Records the exit code and the immediate flag instead of ending the process, so the test
        // can look at what a close has released.
        app.m_pfnEndProcess = [this](int code, bool immediate) { ends.emplace_back(code, immediate); };
        app.m_pEngineOutputs = &ItemOutputs::Instance();
        ASSERT_TRUE(app.InitInstance());
        CMainFrame& frame = *app.m_pMainFrame;
        // The frame is reached through m_pMainFrame once InitInstance() has succeeded, so its
        // hooks follow here and not with those of the application.
        frame.m_pfnMessageBox = [this](const CString& text, int32_t, int32_t, int32_t) {
            questions.push_back(text.ToUtf8());
            // Replies are used up from the front, one for each question: {1, 2} means Yes to the
            // first and No to the second. With none left the reply is No, so an unexpected
            // question does not agree to anything.
            if (answers.empty())
                return 2;
            const int32_t answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        frame.m_pNavigationBar = &navigation;
        frame.m_pfnModalDialog = [this](const char* name) -> intptr_t {
            dialogs.emplace_back(name);
            return 0;
        };
    }

    QString m_strFile;
    std::vector<std::string> plainBoxes, questions, dialogs;
    // The message box hook removes each reply it gives, so the list has to be filled again before
    // the next close.
    std::vector<int32_t> answers;
    // One entry for each time the process would have ended: the exit code, then whether it was to
    // end at once. Empty means that the program is still running.
    std::vector<std::pair<int, bool>> ends;
    // The frame is given the address of this member. The tests keep the application in a local
    // variable, so the fixture outlives it.
    framedoubles::RecordingNavigation navigation;
};

// Each row plants raw values, starts the application, checks what it made of them, closes with Yes
// and reads the file back. MailView 2 and -1 both become 0 and CalendarView 7 becomes 3, and these
// corrected values are what the close stores.
TEST_F(AppTest, SettingsAreClampedAtStartAndWrittenBackAtClose)
{
    struct Case {
        const char* name;
        std::map<QString, QVariant> stored;
        int32_t mailView, calendarView, appTheme;
        // In these rows layout 49 goes with a mail view of 1 and 50 with 0. The theme command is
        // 32876 for a stored AppTheme of 9 and 32875 otherwise.
        int32_t layout, themeCommand;
    };
    const Case cases[] = {
        {"no file", {}, 0, 3, 8, 50, 32875},
        {"reading pane right", {{"MailView", 1}}, 1, 3, 8, 49, 32875},
        {"MailView 2", {{"MailView", 2}}, 0, 3, 8, 50, 32875},
        {"MailView -1", {{"MailView", -1}}, 0, 3, 8, 50, 32875},
        {"CalendarView 7", {{"CalendarView", 7}}, 0, 3, 8, 50, 32875},
        {"CalendarView 1", {{"CalendarView", 1}}, 0, 1, 8, 50, 32875},
        {"AppTheme 42", {{"AppTheme", 42}}, 0, 3, 42, 50, 32875},
        {"AppTheme 9", {{"AppTheme", 9}}, 0, 3, 9, 50, 32876},
        {"not a number", {{"MailView", "right"}, {"AppTheme", "x"}}, 0, 3, 8, 50, 32875},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& [name, value] : c.stored)
            SetProductValue(name, value);
        {
            // The application lives only in this block, so the stored values are read after it is
            // gone and the next row can start a new one.
            CQuorvanTaldrinFennrawApp app;
            Start(app);
            CMainFrame& frame = *app.m_pMainFrame;
            EXPECT_EQ(app.m_nMailView, c.mailView) << c.name;
            EXPECT_EQ(app.m_nCalendarView, c.calendarView) << c.name;
            // Without the product key nothing is read, the planner's view type among it.
            EXPECT_EQ(app.m_calendarOptions.viewType, c.stored.empty() ? 0 : c.calendarView) << c.name;
            EXPECT_EQ(frame.m_nSplitterLayout, c.layout) << c.name;
            EXPECT_EQ(frame.m_nReadingPanePos, c.layout == 49 ? 1 : 0) << c.name;
            EXPECT_EQ(frame.m_nThemeCommand, c.themeCommand) << c.name;

            // One Yes is enough: no fresh scan is marked here, so the close asks only whether to
            // exit.
            answers = {1};
            frame.SendMessage(WM_CLOSE);
            EXPECT_EQ(ends, (std::vector<std::pair<int, bool>>{{18, false}})) << c.name;
            // The list belongs to the fixture; without this the next row would find two ends
            // instead of one.
            ends.clear();
        }
        EXPECT_EQ(ProductValue("MailView").toInt(), c.mailView) << c.name;
        EXPECT_EQ(ProductValue("CalendarView").toInt(), c.calendarView) << c.name;
        // The theme that was shown is the one kept: any unknown value comes back as 8.
        EXPECT_EQ(ProductValue("AppTheme").toInt(), c.themeCommand == 32876 ? 9 : 8) << c.name;
        EXPECT_EQ(ProductValue("showsplash").toInt(), 0) << c.name;
        EXPECT_TRUE(plainBoxes.empty());
    }
}

// A theme picked while the program runs ends up in two places: as 9 among the product values and
// as the command number itself in the workspace value.
TEST_F(AppTest, WhiteThemeIsKeptAsAppTheme9)
{
    CQuorvanTaldrinFennrawApp app;
    Start(app);
    CMainFrame& frame = *app.m_pMainFrame;
    frame.SendMessage(WM_COMMAND, 32876);
    answers = {1};
    frame.OnClose();
    EXPECT_EQ(ProductValue("AppTheme").toInt(), 9);
    EXPECT_EQ(GetWorkspaceInt(kApplicationLookValue, 0), 32876);
}

// Compares the file byte for byte around a whole session. With mode 0400 the stored values still
// take effect, and the close goes through although nothing can be written back.
TEST_F(AppTest, AReadOnlySettingsFileIsReadAndKeptWhole)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not bind the superuser";
    SetProductValue("MailView", 1);
    SetProductValue("SupSec", "https://support.example.com/");
    SetProductValue("Other", "kept");
    // The planted values have to be on disk before the raw bytes are taken for the comparison.
    OpenSettingsFile()->sync();
    QFile file(m_strFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(m_strFile).constData(), 0400), 0);
    {
        CQuorvanTaldrinFennrawApp app;
        Start(app);
        CMainFrame& frame = *app.m_pMainFrame;
        EXPECT_EQ(app.m_nMailView, 1);
        EXPECT_EQ(frame.m_strSupportUrl.ToUtf8(), "https://support.example.com/");
        // The theme change gives the close something new to store; without it an unchanged file
        // would prove little.
        frame.OnApplicationLook(32876);
        answers = {1};
        frame.OnClose();
        EXPECT_EQ(ends.size(), 1u);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

// Goes through three cases of one lock name: a second application beside a running one, a lock
// file left by a dead process, and a second lock object beside a held one.
TEST_F(AppTest, SecondStartIsRefusedAndAStaleLockIsTakenOver)
{
    CQuorvanTaldrinFennrawApp first;
    Start(first);
    {
        // Not passed to Start(), which demands that InitInstance() succeeds.
        CQuorvanTaldrinFennrawApp second;
        second.m_pfnPlainMessageBox = [this](const CString& text, const CString& caption) {
            plainBoxes.push_back(caption.ToUtf8() + ": " + text.ToUtf8());
        };
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.m_pMainFrame, nullptr);
    }
    EXPECT_EQ(plainBoxes, std::vector<std::string>{
                              "Quorvan Taldrin Brevanto: Another instance of this application is already running."});
    // The first copy runs on and still holds the lock.
    ASSERT_NE(first.m_hInstanceMutex, nullptr);
    // Read while the lock is still held, as there may be no lock object left to ask after the
    // release.
    const QString lockPath = first.m_hInstanceMutex->GetPath();
    first.ReleaseInstanceLock();

    // A lock whose process is gone (written by a run that was killed) does not block.
    {
        QFile stale(lockPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Follows the layout of a QLockFile file: process id, application name, host name, one to
        // a line. The host has to be this machine, because a process id can only be looked up
        // locally, and 999999999 is above the highest id Linux gives out.
        stale.write("999999999\nquorvan\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    CInstanceLock lock(kInstanceName);
    EXPECT_TRUE(lock.TryLock());
    // A running copy's lock stays, however old.
    CInstanceLock other(kInstanceName);
    // The holder is this very process, which is alive, so a second object for the same name is
    // turned away even inside one process.
    EXPECT_FALSE(other.TryLock());
}

// Each row sets a command, a running state and the replies, then compares the questions, the end
// code, the request flags and the folders. For example, "close after a sweep, No" replies {1, 2}:
// Yes to exiting, No to saving, which ends with 18 and brings up no dialog.
TEST_F(AppTest, CloseAndExitQuestions)
{
    enum class Command { Close, Exit };
    // Load stands for the progress thread and SecondWorker for the second thread. Busy is the busy
    // flag without either thread, and then both commands are turned down without a question.
    enum class Running { None, Load, SecondWorker, Busy };
    struct Case {
        const char* name;
        Command command;
        Running running;
        // Decides whether a close that was answered Yes goes on to offer saving the scan. Exit
        // does not offer it even when this is set.
        bool freshScan;
        std::vector<int32_t> answers;
        std::vector<std::string> questions;
        int end; // 0: the program stays
        // The same Yes to the stop question sets different flags. Closing during a load sets both
        // requests, Exit during a load sets only the stop, and closing beside the second worker
        // sets only the exit request.
        bool stopRequested, exitRequested, foldersGone;
    };
    const std::string stop = "You need to first stop currently running process before exiting application. \n\n Do "
                             "you want to stop the current process?";
    const std::string exitQ = "Do you want to exit?";
    const std::string saveQ = "Save scan info before exiting?";
    const Case cases[] = {
        {"close, load, Yes", Command::Close, Running::Load, false, {1}, {stop}, 0, true, true, false},
        {"close, load, No", Command::Close, Running::Load, false, {2}, {stop}, 0, false, false, false},
        {"close, preview worker, Yes", Command::Close, Running::SecondWorker, false, {1}, {stop}, 0, false, true, false},
        {"close, busy", Command::Close, Running::Busy, false, {}, {}, 0, false, true, false},
        {"close, No", Command::Close, Running::None, true, {2}, {exitQ}, 0, false, false, false},
        {"close after a loaded scan", Command::Close, Running::None, false, {1}, {exitQ}, 18, false, true, true},
        {"close after a sweep, No", Command::Close, Running::None, true, {1, 2}, {exitQ, saveQ}, 18, false, true, true},
        {"close after a sweep, Yes", Command::Close, Running::None, true, {1, 1}, {exitQ, saveQ}, 18, false, true, true},
        {"exit, load, Yes", Command::Exit, Running::Load, false, {1}, {stop}, 0, true, false, false},
        {"exit, load, No", Command::Exit, Running::Load, false, {2}, {stop}, 0, false, false, false},
        {"exit, busy", Command::Exit, Running::Busy, false, {}, {}, 0, false, false, false},
        {"exit, No", Command::Exit, Running::None, false, {2}, {exitQ}, 0, false, false, false},
        {"exit after a sweep", Command::Exit, Running::None, true, {1}, {exitQ}, 259, false, false, true},
    };
    CWinThread* const worker = reinterpret_cast<CWinThread*>(uintptr_t{0x10}); // never run: only its presence counts
    for (const Case& c : cases) {
        SetUp();
        CQuorvanTaldrinFennrawApp app;
        Start(app);
        CMainFrame& frame = *app.m_pMainFrame;
        // The paths are copied before the command runs, so the folders can still be looked up once
        // the frame has released them.
        const fs::path temp(frame.m_szTempFolder), work(frame.m_szWorkFolder);
        ASSERT_TRUE(fs::is_directory(temp)) << c.name;
        ASSERT_TRUE(fs::is_directory(work)) << c.name;
        // Planted to show that the password is cleared when the program ends and kept when it
        // stays.
        frame.m_strO365Password = u"secret";
        frame.m_bCanSave = 1;
        frame.m_bFreshScan = c.freshScan ? 1 : 0;
        switch (c.running) {
        case Running::Load:
            frame.m_bProgressThreadRunning = 1;
            frame.m_pProgressThread = worker;
            // A load sets the busy flag as well, yet the stop question is still asked: the worker
            // counts before the flag does.
            frame.m_bBusy = 1;
            break;
        case Running::SecondWorker:
            frame.m_bSecondThreadRunning = 1;
            frame.m_pSecondThread = worker;
            break;
        case Running::Busy:
            frame.m_bBusy = 1;
            break;
        case Running::None:
            break;
        }
        answers = c.answers;
        questions.clear();
        ends.clear();
        if (c.command == Command::Close)
            frame.SendMessage(WM_CLOSE);
        else
            frame.SendMessage(WM_COMMAND, 32785);
        EXPECT_EQ(questions, c.questions) << c.name;
        // Yes to "Save scan info before exiting?" runs Save Scan, whose dialog comes up.
        const bool saveScan = c.answers.size() == 2 && c.answers[1] == 1 && c.questions.size() == 2;
        EXPECT_EQ(dialogs, saveScan ? std::vector<std::string>{CMainFrame::kSaveScanDialog} : std::vector<std::string>{})
            << c.name;
        // SetUp() clears only the settings file, so what the hooks recorded has to be cleared
        // here, like the reset count further down.
        dialogs.clear();
        // No recorded end reads as 0, the table's value for a program that stays.
        EXPECT_EQ(ends.empty() ? 0 : ends.front().first, c.end) << c.name;
        if (!ends.empty()) {
            EXPECT_EQ(ends.front().second, c.end == 259) << c.name; // Exit ends at once
        }
        EXPECT_EQ(frame.m_bStopRequested != 0, c.stopRequested) << c.name;
        EXPECT_EQ(frame.m_bExitRequested != 0, c.exitRequested) << c.name;
        EXPECT_EQ(!fs::exists(temp) && !fs::exists(work), c.foldersGone) << c.name;
        // Catches a half-done removal together with the check above. With just one folder gone
        // both expressions are false, so one of the two checks fails whatever the row expects.
        EXPECT_EQ(fs::exists(temp) && fs::exists(work), !c.foldersGone) << c.name;
        // The navigation bar lets go of its pages when a worker is asked to stop.
        EXPECT_EQ(navigation.resets, c.stopRequested || (c.running == Running::SecondWorker && c.exitRequested) ? 1 : 0)
            << c.name;
        EXPECT_EQ(frame.m_strO365Password.IsEmpty(), c.end != 0) << c.name;
        navigation.resets = 0;
        // The worker pointers hold a made-up address, so they are taken away before the
        // application is destroyed and nothing on the way down can follow them.
        frame.m_pProgressThread = nullptr;
        frame.m_pSecondThread = nullptr;
    }
}

// A second click on the close box (or Exit) while the exit question is up asks nothing more: the
// question already up decides, once.
TEST_F(AppTest, ACloseWhileTheExitQuestionIsUpAsksNothingMore)
{
    for (const int32_t answer : {1, 2}) {
        SetUp();
        CQuorvanTaldrinFennrawApp app;
        Start(app);
        CMainFrame& frame = *app.m_pMainFrame;
        // The hook from Start() is kept and wrapped. The new one sends both commands first and
        // then passes the question on, so recording and replying work as in the other tests.
        const auto answerOnce = frame.m_pfnMessageBox;
        bool clickedAgain = false;
        frame.m_pfnMessageBox = [&](const CString& text, int32_t kind, int32_t okOnly, int32_t yesNo) {
            // exchange() lets only the first question send the commands. Otherwise a question
            // raised by them would send them again, without end.
            if (!std::exchange(clickedAgain, true)) {
                frame.SendMessage(WM_CLOSE);
                frame.SendMessage(WM_COMMAND, 32785);
            }
            return answerOnce(text, kind, okOnly, yesNo);
        };
        answers = {answer};
        questions.clear();
        ends.clear();
        frame.SendMessage(WM_CLOSE);
        // Both commands arrive while the outer question is unanswered. Had either of them asked
        // something, it would stand here ahead of the outer question.
        EXPECT_EQ(questions, std::vector<std::string>{"Do you want to exit?"}) << answer;
        EXPECT_EQ(ends.size(), answer == 1 ? 1u : 0u) << answer;
        // Once answered, the close box asks again.
        if (answer == 2) {
            answers = {2};
            // clickedAgain is still true, so this question comes alone and makes the count two.
            frame.SendMessage(WM_CLOSE);
            EXPECT_EQ(questions.size(), 2u);
        }
    }
}

// The reset is another way the password goes, next to ending the program, so a bare frame is
// enough here.
TEST_F(AppTest, ResetForgetsTheOffice365Password)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    frame.m_strO365Password = u"secret";
    frame.ResetMailbox();
    EXPECT_TRUE(frame.m_strO365Password.IsEmpty());
}

TEST(AppServices, FormatByteSize)
{
    // Units change at powers of 1024 and stop at GB. 1023 is still shown in bytes, 1536 / 1024
    // gives 1.50 KB, and 5 << 40 bytes, which is 5 * 1024 GB, stays at 5120.00 GB.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00 bytes"},          {1023, "1023.00 bytes"},      {1024, "1.00 KB"},
        {1536, "1.50 KB"},          {1048576, "1.00 MB"},         {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},    {int64_t{5} << 40, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes).ToUtf8(), text) << bytes;
}

// A worker that sends one message to a window of the user-interface thread and ends.
class SendingThread : public CWinThread {
public:
    // A message sent to a window of another thread returns only when that thread has handled it,
    // so Run() cannot end before the waiting side serves the message.
    int Run() override
    {
        ::SendMessage(target, WM_USER + 1, 7);
        return 0;
    }
    HWND target = nullptr;
};

TEST(AppServices, WaitWithMessagePumpServesSentMessagesUntilTheThreadEnds)
{
    framedoubles::RecordingWnd window;
    // Created suspended, so that auto-delete is off and the target is set before Run() can start.
    // A thread that ran at once might send to a null window.
    auto* thread = AfxBeginThread<SendingThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    // HasEnded() is asked after the thread has finished, so the object must outlive it; deleting
    // it is then the test's duty.
    thread->m_bAutoDelete = FALSE;
    thread->target = &window;
    thread->ResumeThread();
    // Without the pump the worker's send would wait for ever.
    EXPECT_EQ(WaitWithMessagePump([thread] { return thread->HasEnded(); }), 1);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].wParam, 7u);
    // An ended thread answers at once.
    EXPECT_EQ(WaitWithMessagePump([thread] { return thread->HasEnded(); }), 1);
    delete thread;
}

} // namespace
