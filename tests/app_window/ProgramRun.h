#pragma once
// The program as it starts with a mailbox on its command line, for the tests that drive its own
// window: its message boxes are recorded and answered OK (or by the test's answer), and each of its
// modal dialogs is driven by the test's driver for its name, if there is one. The mailbox selection
// recovers the mailbox and the notice that ends the load is closed with its button.
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "AppDialogs.h"
#include "Dialog.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "TestTemp.h"
#include "TraversePstFile.h"

namespace apptest {

// Writes the mailbox that the mkpst description `spec` (JSON) describes to `out`, with this build's
// mkpst; false, with mkpst's complaint recorded, when it could not.
inline bool WriteSpecMailbox(const std::filesystem::path& out, const QByteArray& spec)
{
    const std::filesystem::path description = out.parent_path() / (out.stem().string() + ".json");
    QFile file(QString::fromStdString(description.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(spec) != spec.size()) {
        ADD_FAILURE() << "cannot write " << description;
        return false;
    }
    file.close();
    QProcess mkpst;
    mkpst.start(QStringLiteral(QUORVAN_MKPST_EXE), {QStringLiteral("--out"), QString::fromStdString(out.string()),
                                                    QStringLiteral("--spec"), QString::fromStdString(description.string())});
    const bool ran =
        mkpst.waitForFinished(120000) && mkpst.exitStatus() == QProcess::NormalExit && mkpst.exitCode() == 0;
    EXPECT_TRUE(ran) << QUORVAN_MKPST_EXE << ": " << mkpst.readAllStandardError().toStdString();
    return ran && std::filesystem::exists(out);
}

// Closes a window as its title bar's close box does; true once it is gone. A window that stays
// open is ended with Cancel (a dialog) or hidden, so that the test goes on, and false is returned.
inline bool CloseByTitleBar(QWidget* window, CDialog* dialog = nullptr)
{
    if (!window)
        return false;
    if (QWindow* handle = window->windowHandle())
        handle->close();
    else
        window->close();
    if (WaitFor([&] { return !window->isVisible(); }, std::chrono::seconds(5)))
        return true;
    if (dialog)
        dialog->EndDialog(IDCANCEL);
    else
        window->hide();
    return false;
}

class ProgramRun {
public:
    ProgramRun()
    {
        drivers[CMainFrame::kSelectMailboxDialog] = [](CDialog& d) { Press(d, IDC_RECOVER); };
        drivers[CRecoverySummaryDlg::kName] = [](CDialog& d) { Press(d, IDCANCEL); };
    }
    ~ProgramRun()
    {
        CDialog::SetModalHook(nullptr);
        if (frame) {
            EXPECT_TRUE(WaitFor([&] { return Idle(); }, std::chrono::seconds(60)));
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts the program on `mailbox`; false when its start failed.
    bool Start(const std::filesystem::path& mailbox)
    {
        InstallWindowSeams(app);
        app.m_pfnEndProcess = [](int, bool) {};
        app.m_strCommandLineMailbox = CString::FromUtf8(mailbox.string());
        const auto create = app.m_pfnCreateMainWindow;
        app.m_pfnCreateMainWindow = [this, create](CMainFrame& made) {
            if (!create(made))
                return false;
            const auto ownBox = made.m_pfnMessageBox;
            made.m_pfnMessageBox = [this, ownBox](const CString& text, int32_t kind, int32_t oneButton,
                                                  int32_t yesNo) -> int32_t {
                boxes.push_back(text.ToUtf8());
                if (!answerBox)
                    return 1;
                return answerBox(text, [&] { return ownBox(text, kind, oneButton, yesNo); });
            };
            const auto dialogs = made.m_pfnModalDialog;
            made.m_pfnModalDialog = [this, dialogs](const char* name) -> intptr_t {
                if (auto it = drivers.find(name); it != drivers.end())
                    CDialog::SetModalHook(it->second);
                return dialogs(name);
            };
            if (onCreate)
                onCreate(made);
            return true;
        };
        app.m_pEngineOutputs = &ItemOutputs::Instance();
        if (!app.InitInstance())
            return false;
        frame = app.m_pMainFrame.get();
        return frame != nullptr;
    }

    // No worker of the program runs.
    bool Idle() const
    {
        return AfxGetRunningThreadCount() == 0 && !frame->m_pProgressThread && !frame->m_bSecondThreadRunning;
    }

    // Clicks a dialog's control as a user would.
    static void Press(CDialog& dialog, UINT id)
    {
        QTest::mouseClick(GetWidget(dialog.GetDlgItem(id)), Qt::LeftButton);
    }

    testsupport::ScratchDir scratch{"program"};
    CQuorvanTaldrinFennrawApp app;
    CMainFrame* frame = nullptr;
    std::vector<std::string> boxes;
    std::map<std::string, std::function<void(CDialog&)>> drivers;
    // Answers a box instead of OK; `own` shows the program's own box and returns its answer.
    std::function<int32_t(const CString& text, const std::function<int32_t()>& own)> answerBox;
    // Runs on the frame once its window is made.
    std::function<void(CMainFrame&)> onCreate;
};

} // namespace apptest
