#pragma once
// The application object: the start (InitInstance), the single-instance lock, the settings of the
// product key, the document of the single-document template, and the small services that other
// parts call (FormatByteSize, WaitWithMessagePump, SetOldOsFlag, ApplyCalendarOptions). It holds no
// widget: the window layer fills the seams that make the main window and show the plain box.
#include <QLockFile>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "CString.h"
#include "WinTypes.h"

class CAutoUpdater;
class CMainFrame;
class EngineOutputs;

// The name of the single-instance lock: one running copy of the program per user.
inline constexpr const char16_t* kInstanceName = u"Quorvan Taldrin Brevanto 8.0.0.0";
// The working folder of the scan-information files, in the per-user data folder.
inline constexpr const char16_t* kWorkFolderName = u"TempQvrn_8_0";

// The planner options applied to the calendar views.
struct CalendarOptions {
    uint32_t backgroundColor = 0xFF000000; // the kit's default colour
    int32_t viewType = 0;                  // 0 day, 1 work week, 2 week, 3 month
    int32_t scale = 2;
    int32_t style = -1; // the visual manager's default
    int32_t imageChoices[3] = {0, 0, 0};
    int32_t firstDayOfWeek = -1; // the system's
    double workingHoursStart = 9.0;
    double workingHoursEnd = 18.0;
    int32_t viewHoursStart = 0;
    int32_t viewHoursEnd = 23;
    std::pair<int32_t, int32_t> displayOptions[4] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
    int32_t imagesChanged[3] = {0, 0, 0};
};

// A date of the navigation bar's month calendar (days since 30 December 1899) with its validity.
struct DocumentDate {
    double value = 0.0;
    bool valid = true;
};

// The document of the single-document template: the first and last day selected in the navigation
// bar's month calendar, which the calendar view shows.
class CQuorvanTaldrinFennrawDoc {
public:
    virtual ~CQuorvanTaldrinFennrawDoc() = default;
    virtual BOOL IsModified() const { return m_bModified; }
    virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    virtual BOOL OnNewDocument() { return TRUE; }

    DocumentDate m_dtFirstSelected;
    DocumentDate m_dtLastSelected;

private:
    BOOL m_bModified = FALSE;
};

// The single-instance lock: a lock file named after `name` in the user's runtime folder. A lock left
// by a run that no longer exists (killed, crashed) is taken over; a running copy keeps it for as long
// as it runs, however long that is.
class CInstanceLock {
public:
    explicit CInstanceLock(const CString& name);
    // False when another running copy holds the lock.
    bool TryLock();
    void Unlock();
    const QString& GetPath() const { return m_strPath; }

private:
    QString m_strPath;
    std::unique_ptr<QLockFile> m_lock;
};

class CQuorvanTaldrinFennrawApp {
public:
    CQuorvanTaldrinFennrawApp();
    virtual ~CQuorvanTaldrinFennrawApp();
    CQuorvanTaldrinFennrawApp(const CQuorvanTaldrinFennrawApp&) = delete;
    CQuorvanTaldrinFennrawApp& operator=(const CQuorvanTaldrinFennrawApp&) = delete;

    // Non-zero when the program is to run; zero ends it.
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The four settings of the product key: read at start, written back at close and exit.
    void LoadSettings();
    void SaveSettings();
    // Command 57664: the About box.
    void OnAppAbout();
    // Lets another copy start (at close and exit).
    void ReleaseInstanceLock();
    // Ends the program with `code`: after the message loop when `immediate` is false, at once when true.
    void EndProcess(int code, bool immediate);

    CalendarOptions m_calendarOptions;
    std::unique_ptr<CInstanceLock> m_hInstanceMutex;
    std::unique_ptr<CAutoUpdater> m_pAutoUpdater;
    CString m_strUpdateInstaller;
    int32_t m_nMailView = 0;
    int32_t m_nCalendarView = 3;
    int32_t m_nAppTheme = 8;
    int32_t m_nShowInGroup = 0;
    int32_t m_nDpiScale = 100;
    int32_t m_nDpi = 96;
    std::atomic<int32_t> m_bUpdateCancelled{1};
    std::atomic<int32_t> m_bUpdateRunning{0};

    CQuorvanTaldrinFennrawDoc m_document;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    // What the main frame's engines write through, given to the frame when InitInstance makes it
    // (main gives the output library's); none: the frame's engines write nothing.
    EngineOutputs* m_pEngineOutputs = nullptr;
    // The mailbox named on the command line, for the start's open command.
    CString m_strCommandLineMailbox;

    // --- Seams that the window layer fills (left empty, the program runs headless)
    // The plain box of a refused second start (text, caption).
    std::function<void(const CString& text, const CString& caption)> m_pfnPlainMessageBox;
    // Makes the main window of the frame and shows it maximised; false when it cannot be made.
    std::function<bool(CMainFrame& frame)> m_pfnCreateMainWindow;
    // The screen's logical dots per inch and DPI scale; {0, 0} without a screen.
    std::function<std::pair<int32_t, int32_t>()> m_pfnScreenDpi;
    std::function<void()> m_pfnShowAbout;
    // Ends the process (tests record it instead); by default the message loop ends with the code,
    // or, `immediate`, the process ends at once.
    std::function<void(int code, bool immediate)> m_pfnEndProcess;
};

// The application object, or null before it exists.
CQuorvanTaldrinFennrawApp* AfxGetQuorvanApp();

// "%.2f GB", "%.2f MB", "%.2f KB" or "%.2f bytes" of the count, in single precision.
CString FormatByteSize(int64_t bytes);
// Serves the thread's messages until `signalled` answers true: 1 then; 0 when the calling thread
// cannot serve messages (no application object, or not its thread) and it is not signalled yet.
int WaitWithMessagePump(const std::function<bool()>& signalled);
// Sets the main frame's m_bOldWindows: this platform is never an old Windows, so 0.
void SetOldOsFlag();
// Applies the calendar options to the calendar views of the main window and its month calendar.
void ApplyCalendarOptions(CQuorvanTaldrinFennrawApp& app, int apply);
