#pragma once
// The frame of the dialog tests: the real dialogs behind its dialog seam, each driven by the test's
// hook for its class name; every message box recorded and answered from a script (OK or Yes when
// the script is empty); and a private work folder.
#include <QFileDialog>
#include <QTest>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "AppDialogs.h"
#include "Dialog.h"
#include "FileDialogs.h"
#include "FrameDialogs.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "TestTemp.h"
#include "WinThread.h"

namespace dialogtest {

// The program's stop questions: the short one of a load and the one of jobs that cannot resume.
inline const std::string kStopQuestion = "Do you want to stop the current process?";
inline const std::string kStopQuestionLong =
    "Do you want to stop the current process?\n\nThis process cannot be resumed from current state and has to be restarted.";

namespace fs = std::filesystem;

class DialogFrame : public CMainFrame {
public:
    explicit DialogFrame(const fs::path& work) : CMainFrame(&ItemOutputs::Instance())
    {
        fs::create_directories(work / "scan");
        fs::create_directories(work / "temp");
        m_szWorkFolder = CString::FromUtf8((work / "scan").string() + "/").ToUtf16();
        m_szTempFolder = CString::FromUtf8((work / "temp").string()).ToUtf16();
        m_pfnMessageBox = [this](const CString& text, int32_t, int32_t, int32_t) {
            boxes.push_back(text.ToUtf8());
            if (onBox)
                onBox(text.ToUtf8());
            if (answers.empty())
                return 1;
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        // The summary's OK unless the test drives it otherwise.
        drivers[CRecoverySummaryDlg::kName] = [](CDialog& d) {
            QTest::mouseClick(GetWidget(d.GetDlgItem(IDCANCEL)), Qt::LeftButton);
        };
        m_pfnModalDialog = [this](const char* name) -> intptr_t {
            dialogs.emplace_back(name);
            if (auto it = drivers.find(name); it != drivers.end())
                CDialog::SetModalHook(it->second);
            return RunFrameDialog(Dialogs(), name);
        };
    }
    ~DialogFrame() override { AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)); }

    bool SawBox(const std::string& text) const
    {
        return std::find(boxes.begin(), boxes.end(), text) != boxes.end();
    }

    std::vector<std::string> boxes;
    std::deque<int32_t> answers;
    std::function<void(const std::string&)> onBox;
    std::map<std::string, std::function<void(CDialog&)>> drivers;
    std::vector<std::string> dialogs;
};

// A path as the file system resolves it, so that a path given through a symbolic link (the test data
// may be reached through one) compares equal to the one the program keeps.
inline std::string Resolved(const fs::path& path)
{
    return fs::weakly_canonical(path).string();
}
inline std::string Resolved(const CString& path)
{
    return Resolved(fs::path(path.ToUtf8()));
}

// The next file chooser answers `path` as if the user had chosen it.
inline void ChooseFile(const fs::path& path)
{
    AfxSetFileDialogHook([path](QFileDialog& chooser) {
        chooser.selectFile(QString::fromStdString(path.string()));
        return IDOK;
    });
}

inline void Click(CDialog& dialog, UINT id)
{
    QTest::mouseClick(GetWidget(dialog.GetDlgItem(id)), Qt::LeftButton);
}

// The dialog is on screen (EndDialog hides it at once; its loop returns only afterwards).
inline bool IsOpen(CDialog& dialog)
{
    return dialog.Widget() && dialog.Widget()->isVisible();
}

inline bool Enabled(CDialog& dialog, UINT id)
{
    return dialog.GetDlgItem(id)->IsWindowEnabled() != FALSE;
}

inline bool Visible(CDialog& dialog, UINT id)
{
    return GetWidget(dialog.GetDlgItem(id))->isVisible();
}

inline QString TextOf(CDialog& dialog, UINT id)
{
    return dialog.GetDlgItem(id)->GetWindowText().q();
}

inline bool AllJobsEnded(const CMainFrame& frame)
{
    return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread && !frame.m_bSecondThreadRunning;
}

// Runs a tool of the build (mkpst, pstscan) and returns its standard output; empty on failure.
QByteArray RunTool(const QString& program, const QStringList& arguments, int timeoutMs = 600000);

// `pstscan load --json` of a mailbox: (folder name, item count) in the order of the folder tree.
std::vector<std::pair<QString, int>> PstscanFolders(const fs::path& mailbox, bool advance);
// The frame's folder records as the same pairs.
std::vector<std::pair<QString, int>> FrameFolders(const CMainFrame& frame);

// A mailbox written by mkpst into `folder` (the file is made once per name and process).
fs::path Mkpst(const fs::path& folder, const std::string& name, const QStringList& options);

} // namespace dialogtest
