// The update wizard against a local HTTPS host: the check page's answers, a verified download that
// ends the program with the installer opened by the desktop (never run), a damaged one that leaves
// the program running, and an abort that closes the wizard only after its worker has ended.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonObject>

#include "AutoUpdater.h"
#include "DialogTestSupport.h"
#include "QuorvanApp.h"
#include "Shell.h"
#include "UpdateHost.h"
#include "UpdateWizard.h"

namespace {

using namespace dialogtest;
using namespace updatetest;

// The upper limit for each wait on the wizard, not a fixed pause: a wait ends as soon as its
// condition holds.
constexpr std::chrono::seconds kPatience{60};

QString Text(CWnd& control)
{
    return control.GetWindowText().q();
}

// A button the wizard does not have counts as disabled, so callers need no null check of their
// own.
bool ButtonEnabled(CUpdatePropertySheet& sheet, QWizard::WizardButton which)
{
    QAbstractButton* button = sheet.button(which);
    return button && button->isEnabled();
}

// Joins a local update host, a frame with scripted message boxes and an app whose ending and file
// opening are recorded instead of carried out. Member order matters: frame is built from scratch's
// path, so scratch has to be declared first.
class UpdateWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.m_pAutoUpdater = std::make_unique<CAutoUpdater>(&app);
        // Stores the exit code instead of ending the process, which would take the test run with
        // it.
        app.m_pfnEndProcess = [this](int code, bool) { endCode = code; };
        // Sends the frame's document opening through ShellOpen, where the hook below catches the
        // path in opened and reports success.
        frame.m_pfnOpenDocument = [](const QString& path) { return ShellOpen(path); };
        AfxSetShellOpenHook([this](const QString& target) {
            opened = target;
            return true;
        });
        host.Put(QStringLiteral(".txt"), "8.0.0.1 Faster scans\n");
    }
    // The hook captures this fixture, so it must be cleared before the fixture is destroyed.
    void TearDown() override { AfxSetShellOpenHook(nullptr); }

    // Runs the wizard through the frame's command; `drive` works the open sheet.
    void Run(std::function<void(CUpdatePropertySheet&)> drive)
    {
        // drive is copied into the hook, so the hook holds no reference to Run's parameter. A
        // sheet that drive leaves open, also after a failed ASSERT inside it, is rejected here so
        // that the command can return and the checks after Run can start.
        CUpdatePropertySheet::SetShowHook([drive](CUpdatePropertySheet& sheet) {
            drive(sheet);
            if (sheet.isVisible())
                sheet.reject();
        });
        ASSERT_TRUE(frame.OnCommand(32775));
    }
    // From the start page to the download page, the check answering a newer release.
    static void GoToDownload(CUpdatePropertySheet& sheet)
    {
        sheet.next();
        // The check page becomes complete only when a newer release was found, and next() cannot
        // leave the page before that.
        ASSERT_TRUE(AfxPumpUntil([&] { return sheet.m_pProcessPage->isComplete(); }, kPatience));
        sheet.next();
        ASSERT_EQ(sheet.currentId(), CUpdatePropertySheet::kFinalPage);
    }

    UpdateHost host;
    testsupport::ScratchDir scratch{"wizard"};
    DialogFrame frame{scratch.Path() / "work"};
    CQuorvanTaldrinFennrawApp app;
    // -1 means that the program was not asked to end; the tests that finish an update expect 18.
    int endCode = -1;
    QString opened;
};

TEST_F(UpdateWizardTest, CheckPageAnswers)
{
    struct Case {
        const char* name;
        QByteArray file;
        bool httpAddress;
        const char* status;
        bool next;
    };
    const Case cases[] = {
        {"newer", "8.0.0.1 Faster scans\n", false, "A new update 8.0.0.1 is available. Click Next to proceed further.", true},
        {"two lines", "8.0.0.1 a\n8.0.0.2 b\n", false, "A new update 8.0.0.2 is available. Click Next to proceed further.", true},
        {"major", "9.0.0.0 New\n", false, "Application has all latest updates. Click Cancel to close the window.", false},
        {"current", "8.0.0.0 Same\n", false, "This application is updated.", false},
        {"unreadable", "8.a.0.0 x\n", false, "Connection to server could not be established. Please try later.", false},
        {"http address", "8.0.0.1 x\n", true, "Connection to server could not be established. Please try later.", false},
    };
    for (const Case& c : cases) {
        host.Put(QStringLiteral(".txt"), c.file);
        // Set before Run, so that each check starts with the address of its own case.
        SetProductValue(QStringLiteral("UpdateUrl"),
                        c.httpAddress ? QStringLiteral("http://127.0.0.1:%1/upgrade/").arg(host.Port()) : host.BaseUrl());
        Run([&](CUpdatePropertySheet& sheet) {
            EXPECT_FALSE(ButtonEnabled(sheet, QWizard::BackButton)) << c.name;
            sheet.next();
            CUpdateProcessPage& page = *sheet.m_pProcessPage;
            // Read straight after next(), before the test pumps any events, so the page still has
            // its searching text and both buttons are disabled.
            EXPECT_EQ(Text(page.m_stStatus).toStdString(),
                      "Quorvan Taldrin Update Wizard is searching for latest updates available online.");
            EXPECT_FALSE(ButtonEnabled(sheet, QWizard::NextButton)) << c.name;
            EXPECT_FALSE(ButtonEnabled(sheet, QWizard::BackButton)) << c.name;
            // Waits for the text and not for isComplete(), because in the four cases without a
            // usable update the page never becomes complete and such a wait would run to its
            // limit.
            ASSERT_TRUE(AfxPumpUntil([&] { return Text(page.m_stStatus).toStdString() == c.status; }, kPatience))
                << c.name << ": " << Text(page.m_stStatus).toStdString();
            EXPECT_EQ(ButtonEnabled(sheet, QWizard::NextButton), c.next) << c.name;
            EXPECT_TRUE(ButtonEnabled(sheet, QWizard::BackButton)) << c.name;
            EXPECT_FALSE(page.m_animate.IsPlaying()) << c.name;
        });
        EXPECT_EQ(endCode, -1) << c.name;
    }
}

TEST_F(UpdateWizardTest, AVerifiedDownloadEndsTheProgramWithTheInstallerOpened)
{
    const QByteArray bytes = InstallerBytes(70000);
    host.PutInstaller(bytes);
    Run([&](CUpdatePropertySheet& sheet) {
        GoToDownload(sheet);
        EXPECT_FALSE(ButtonEnabled(sheet, QWizard::FinishButton));
        // Finish becomes enabled once the download has ended, so the test waits for it before
        // clicking.
        ASSERT_TRUE(AfxPumpUntil([&] { return ButtonEnabled(sheet, QWizard::FinishButton); }, kPatience));
        EXPECT_FALSE(sheet.button(QWizard::BackButton)->isVisible());
        // The result is not checked here; the comparison below fails with the actual text if the
        // status did not arrive within five seconds.
        AfxPumpUntil([&] { return Text(sheet.m_pFinalPage->m_stStatus) == QStringLiteral("Download completed"); },
                     std::chrono::seconds(5));
        EXPECT_EQ(Text(sheet.m_pFinalPage->m_stStatus), QStringLiteral("Download completed"));
        EXPECT_EQ(Text(sheet.m_pFinalPage->m_stFile), QStringLiteral("QuorvanSetup.exe from 127.0.0.1"));
        sheet.button(QWizard::FinishButton)->click();
    });
    // The wizard has closed by now, and the app still holds the path that Finish handed on for
    // opening.
    const QString installer = app.m_strUpdateInstaller.q();
    ASSERT_FALSE(installer.isEmpty());
    EXPECT_EQ(opened, installer);
    EXPECT_EQ(endCode, 18);
    EXPECT_TRUE(frame.boxes.empty());
    const QFile::Permissions permissions = QFile::permissions(installer);
    // None of the three execute bits may be set: the installer is passed to the desktop to open,
    // not started by the program.
    EXPECT_FALSE(permissions & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    QFile file(installer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

TEST_F(UpdateWizardTest, WithoutAnOpenerAMessageNamesTheInstaller)
{
    host.PutInstaller(InstallerBytes(5000));
    // Replaces the hook from SetUp with one that reports failure, so opened stays empty. The
    // program still ends with 18, but one message box has to tell the user where the file is.
    AfxSetShellOpenHook([](const QString&) { return false; });
    Run([&](CUpdatePropertySheet& sheet) {
        GoToDownload(sheet);
        ASSERT_TRUE(AfxPumpUntil([&] { return ButtonEnabled(sheet, QWizard::FinishButton); }, kPatience));
        sheet.button(QWizard::FinishButton)->click();
    });
    ASSERT_EQ(frame.boxes.size(), 1u);
    EXPECT_NE(frame.boxes[0].find(app.m_strUpdateInstaller.ToUtf8()), std::string::npos) << frame.boxes[0];
    EXPECT_EQ(endCode, 18);
}

TEST_F(UpdateWizardTest, ADamagedDownloadSaysSoAndTheProgramGoesOn)
{
    // The host serves 20000 bytes while the manifest describes 20001, so the download arrives in
    // full and then fails its verification.
    host.PutInstaller(InstallerBytes(20000), UpdateHost::ManifestOf(InstallerBytes(20001)));
    Run([&](CUpdatePropertySheet& sheet) {
        GoToDownload(sheet);
        // Finish is enabled after a failure too, so this also waits for the worker to end before
        // the click.
        ASSERT_TRUE(AfxPumpUntil([&] { return !sheet.WorkerRunning() && ButtonEnabled(sheet, QWizard::FinishButton); },
                                 kPatience));
        sheet.button(QWizard::FinishButton)->click();
    });
    // Comparing the whole list proves that the failure was told exactly once.
    EXPECT_EQ(frame.boxes, std::vector<std::string>{"The downloaded update is incomplete or damaged. Please try later."});
    EXPECT_TRUE(app.m_strUpdateInstaller.IsEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(endCode, -1);
    // The rejected file must not stay in the download folder, where it could be taken for a good
    // one.
    EXPECT_TRUE(QDir(CAutoUpdater::GetDownloadFolder()).isEmpty());
}

TEST_F(UpdateWizardTest, AnAbortClosesTheWizardOnlyAfterTheWorkerEnds)
{
    host.PutInstaller(InstallerBytes(600000));
    // 600000 bytes in chunks of 4096 make 147 chunks, the last of 1984 bytes. The delay on them
    // keeps the worker busy while Cancel is clicked twice.
    host.Route(UpdateHost::FilePath(QStringLiteral(".exe")),
               {{QStringLiteral("chunk"), 4096}, {QStringLiteral("delay"), 0.05}});
    bool stillOpenAfterNo = false, runningAfterNo = false;
    Run([&](CUpdatePropertySheet& sheet) {
        GoToDownload(sheet);
        // A filled elapsed time shows that the download is running, so the clicks below meet a
        // live worker.
        ASSERT_TRUE(AfxPumpUntil([&] { return !Text(sheet.m_pFinalPage->m_stElapsed).isEmpty(); }, kPatience));
        // One answer is used for each question in order: 2 is Cancel, 1 is OK.
        frame.answers = {2, 1};
        sheet.button(QWizard::CancelButton)->click(); // answered Cancel: the download goes on
        // Both states have to be taken between the two clicks, since the second one ends the
        // worker and closes the sheet; they are checked after Run.
        stillOpenAfterNo = sheet.isVisible();
        runningAfterNo = app.m_bUpdateRunning != 0 && sheet.WorkerRunning();
        sheet.button(QWizard::CancelButton)->click(); // answered OK
    });
    EXPECT_TRUE(stillOpenAfterNo);
    EXPECT_TRUE(runningAfterNo);
    // One question for each click: declining the first time does not stop the second click from
    // asking again.
    EXPECT_EQ(frame.boxes, (std::vector<std::string>{
                               "This process can't be resumed from current stage.\n\n Do you want to abort the current process?",
                               "This process can't be resumed from current stage.\n\n Do you want to abort the current process?"}));
    // The sheet is gone and so is its worker, which left nothing behind.
    EXPECT_EQ(AfxGetRunningThreadCount(), 0);
    // An aborted download leaves no installer path, no partial file and no request to end the
    // program.
    EXPECT_TRUE(app.m_strUpdateInstaller.IsEmpty());
    EXPECT_TRUE(QDir(CAutoUpdater::GetDownloadFolder()).isEmpty());
    EXPECT_EQ(endCode, -1);
}

} // namespace
