#pragma once
// CMainFrame: the main window and the session controller. The state that the workers and engines
// read and write is its session base (ScanSession); the views, the log and the folder records are its own. This part holds no window: it is usable
// headless, and the window parts attach to it when the user interface is built.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "CString.h"
#include "CmdUI.h"
#include "CodePage.h"
#include "FrameLog.h"
#include "FolderRecords.h"
#include "FrameDialogRecords.h"
#include "FrameRecords.h"
#include "FrameViews.h"
#include "ItemActionsHost.h"
#include "ItemRef.h"
#include "ItemSearcher.h"
#include "MailListLoading.h"
#include "MailboxSelection.h"
#include "NavigationHost.h"
#include "PreviewJobHost.h"
#include "SaveDialogHost.h"
#include "ScanSession.h"
#include "ViewState.h"
#include "WorkerMessages.h"
#include "Wnd.h"

class CWinThread;
struct FolderEntry;

// Splitter layouts of the mail page: the reading pane below the list, or to its right.
inline constexpr int32_t kLayoutStacked = 50;
inline constexpr int32_t kLayoutSideBySide = 49;

// The code page of a MIME charset name: the whole name, compared without regard to case and
// surrounding blanks; 65001 (UTF-8) for a name the table does not know.
uint32_t CharsetToCodePage(CString name);

// Removes a file or a whole folder tree without asking; TRUE when the path was removed.
BOOL DeletePathSilently(const CString& path);

// The frame's own view state (ViewState) and what its views and dialogs ask of it (PreviewJobHost,
// NavigationHost, ItemActionsHost, MailListLoading) are bases of their own, so a view or a dialog
// takes those and never the frame.
class CMainFrame : public CWnd,
                   public ScanSession,
                   public SaveDialogHost,
                   public ViewState,
                   public PreviewJobHost,
                   public NavigationHost,
                   public ItemActionsHost,
                   public MailListLoading,
                   public FrameDialogNames {
public:
    // A frame whose engines write through `outputs` (none: they read, load and preview only).
    explicit CMainFrame(EngineOutputs* outputs = nullptr);
    ~CMainFrame() override;

    // Asks or informs through the program's own message box; the answer is left in m_nMsgBoxResult.
    // The box is a seam: m_pfnMessageBox answers it (the window layer shows the program's box, tests
    // record the calls), and without one (a frame without its window) the box answers OK.
    void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) override;

    // --- What the save dialogs ask of the frame besides its save request (SaveDialogHost)
    std::atomic<int32_t>& DialogResult() override { return m_nMsgBoxResult; }
    CString SourceName() const override { return m_strSourceName; }
    bool OnOldWindows() const override { return m_bOldWindows != 0; }
    std::function<int32_t(const CString& text, int32_t kind, int32_t okOnly, int32_t yesNo)> m_pfnMessageBox;

    // Releases everything of the previous run before a new scan; with KeepAdvanceIndex everything but
    // the Advance Scan's index just read, the format and the log of its run (before its load).
    enum class MailboxReset { All, KeepAdvanceIndex };
    void ResetMailbox(MailboxReset what = MailboxReset::All);

    // --- The window (FrameWindow.cpp). The window layer attaches its parts, then creates them
    // through OnCreate and OnCreateClient; without parts the frame runs headless.
    // The frame owns the window object; its widget becomes the frame's own.
    void AttachWindow(std::unique_ptr<IFrameWindow> window, IStatusBar* statusBar, QObject* widget);
    // The window's title.
    CString PreCreateWindow() const;
    int OnCreate();
    BOOL OnCreateClient();
    void ShowViewForPage(int32_t page);
    // The navigation bar's notifications: non-zero refuses the change of page.
    LRESULT OnChangingActiveTab(int32_t tabIndex, HWND tabWnd) override;
    LRESULT OnChangeActiveTab(int32_t tabIndex, HWND tabWnd) override;
    LRESULT OnRibbonCustomize() { return 1; }
    void OnApplicationLook(UINT id);
    void LoadSupportUrls();
    // Runs the command as a click on it would (WM_COMMAND); TRUE when the frame knows the command.
    BOOL OnCommand(UINT id);
    // Asks the command's enable handler; unknown commands stay as they are.
    void OnUpdateCommandUI(CCmdUI* cmdUI);
    // The start's open command: the selection dialog opens at once.
    void RunStartupCommand();

    // --- Commands
    void OnClose();
    void OnExit();
    void OnSwitchReadingPane();
    void OnHelpTopics();
    void OnSupport();
    void OnKnowledgebase();
    void OnEnquiry();
    void OnAppAbout();
    // A command that neither a handler nor a view takes (the calendar's commands in a frame without
    // its calendar view) says so in a one-button box.
    void OnCommandNotAvailable(UINT id);
    void OnUpdateOpenCommands(CCmdUI* cmdUI);
    void OnUpdateSaveCommands(CCmdUI* cmdUI);
    void OnUpdateAdvanceScan(CCmdUI* cmdUI);
    void OnUpdateSwitchReadingPane(CCmdUI* cmdUI);
    void OnUpdateLogReport(CCmdUI* cmdUI);
    void OnUpdateFindMessage(CCmdUI* cmdUI);
    void OnUpdateStyleButton(CCmdUI* cmdUI);
    void OnUpdateApplicationLook(CCmdUI* cmdUI);

    // Overwrites the Office 365 password and empties it.
    void WipeO365Password() { m_strO365Password.Wipe(); }

    // --- Window parts and view state
    IFrameWindow* m_pFrameWindow = nullptr;
    int32_t m_nSplitterLayout = kLayoutStacked;
    int32_t m_nShownMailLayout = 0; // the layout the mail page was last shown in (0: not yet)
    int32_t m_nReadingPanePos = 0;
    int32_t m_nThemeCommand = 32809;

    // --- Save request and run state that the save and preview parts use
    int32_t m_bOversizeContinue = 0;

    // --- Program folder, links and platform
    CString m_strProgramFolder; // with a trailing separator
    CString m_strSupportUrl, m_strKnowledgebaseUrl, m_strTicketUrl;
    int32_t m_bOldWindows = 0;
    CString m_strCommandLinePath; // the mailbox named on the command line

    // --- Worker message handlers (each returns 0)
    LRESULT OnPostMailItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnClearScanList(WPARAM wParam, LPARAM lParam);
    LRESULT OnAddFolderAnsi(WPARAM wParam, LPARAM lParam);
    LRESULT OnAddFolderUnicode(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectFolderItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnResetFolderTree(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetFolderStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnEngineDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnItemRecovered(WPARAM wParam, LPARAM lParam);
    LRESULT StoreNonMailItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewMail(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewAppointment(WPARAM wParam, LPARAM lParam);
    LRESULT OnPreviewTaskJournal(WPARAM wParam, LPARAM lParam);
    LRESULT OnFillMailList(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectFirstMail(WPARAM wParam, LPARAM lParam);
    LRESULT OnKindCountChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateModuleCounts(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoadCompleted(WPARAM wParam, LPARAM lParam);
    LRESULT OnEnableFolderTree(WPARAM wParam, LPARAM lParam);
    LRESULT OnProgressTick(WPARAM wParam, LPARAM lParam);

    // Files a mail row under the item's folder (OnPostMailItem).
    void AddMailNode(WPARAM wParam, const PostedMailHeader* header);
    // Frees every folder record with its items and empties the folder tree.
    void FreeFolderRecords();
    void ClearScanListAndSelectInbox();
    void DisableFolderTree();
    void ShowProgressPanes(BOOL show);
    ModuleCounts GetModuleCounts() const;

    // --- Jobs on the worker threads (FrameJobs.cpp)
    // Starts the load of the current scan result: FALSE, after "No record found." when the
    // selection dialog's scan got that far, when the result holds no node.
    BOOL StartLoadJob();
    // The mail of a node: the reading pane empties and the mail is read again on a worker for its
    // preview (OnItemSelected's mail rows).
    void OnItemSelected(const ItemNodeRef& node);
    // An appointment, task or journal entry read again on a worker for a preview dialog, which the
    // worker sends `doneMessage` when it ends (m_pTaskJournalPreviewThread holds it meanwhile).
    void StartItemPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage) override;
    // A mail found by Find Message read again on a worker for its preview dialog `doneWnd`, which
    // becomes m_hSearchPreview and gets `doneMessage` when the worker ends.
    void StartFoundMailPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage) override;

    // --- Folder selection (FrameSelection.cpp)
    // A folder selected in the folder tree fills the view of its kind.
    void OnFolderSelected(HTREEITEM item) override;
    // A row selected in the mail grid: a mail is read again for the reading pane, a text-only row
    // shows its summary at once.
    void OnItemSelected(const FrameMailNode* row) override;
    // Shows the navigation bar's page (0 Mail to 5 Journal).
    void ActivateNavigationPage(int32_t page);
    // The month calendar's selection (days since 30 December 1899, 0 for none): the first and last
    // day go to the application's document, whose views update.
    void OnCalendarRangeChanged(double first, double last) override;
    // The loading dialog of a mail folder's rows (kLoadingDialog) runs through the modal-dialog seam.
    int32_t m_nLoadingItemCount = 0; // the rows the loading dialog counts
    // Starts the worker that fills the mail grid with the rows of the selected mail folder.
    void StartMailListJob() override;
    IMailView* LoadingMailView() const override { return m_pMailView; }
    // After a load the folder selected while it ran fills its view, once the tree is enabled again.
    void ShowFolderAfterLoad();
    // The items a module page reaches (kPageMail to kPageJournal).
    int32_t ModuleItemCount(int32_t page) const;
    // The mail grid shows the rows of the folder tree's selection: a selection made while the grid
    // could not fill (during the load, or on another page) fills it now, as a click on it would.
    void ShowSelectedMailFolder() override;
    int32_t m_bFillAfterLoad = 0;
    // The reading pane emptied, the temporary folder deleted with its files and made again.
    void ClearReadingPaneFiles();
    // A module folder selected: its view emptied, then, when it has items, shown on its page and filled.
    void FillModuleView(itemsintreeview& folder, void (IModuleViews::*empty)(), bool hasItems, int32_t page,
                        void (IModuleViews::*fill)(const itemsintreeview&));

    // --- Check states of the folders: one answer from the folder records as they stand now (a save
    // reads its own snapshot of them, SnapshotFolderCheckStates, taken on this thread as it starts)
    int32_t GetFolderCheckState(uint64_t nid, uint64_t nidParent) const;
    int32_t GetFolderCheckStateById(uint64_t nid, uint64_t nidParent) const;
    FolderCheckStates SnapshotFolderCheckStates() const override;
    // Adds the items a save of the checked folders writes to m_nItemsToSave.
    void CountItemsToSave();

    // --- Mailbox commands (FrameCommands.cpp): each runs its dialogs through the modal-dialog seam by
    // the names of FrameDialogNames (kSelectMailboxDialog, kLoadScanDialog, kSaveScanDialog), then
    // loads the scan result.
    void OnOpenMailbox();
    void OnAdvanceScan();
    void OnLoadScan();
    void OnSaveScan();
    void OnStop();
    // The scan result a load would use holds a node; otherwise FALSE, after "No record found." when
    // the selection dialog scanned (which also ends Advance Scan mode).
    BOOL CheckScanIndex();
    // After an Advance Scan that read no index: Advance Scan mode ends, what it read goes, the results
    // on screen stay, and the window says why (the index reader's reason) when the scan ran.
    void KeepResultsAfterAdvanceScan();
    // Starts the load of the checked scan result on a worker.
    void StartLoad();
    // A mailbox named when the program started: the first open command takes it as Browse would.
    CString m_strStartupMailbox;
    // What the selection dialog reads, fills and asks (see MailboxSelectionRecords).
    MailboxSelectionRecords MailboxSelection()
    {
        return {*this, *this, m_dlgLog, m_strStartupMailbox, [this] { ResetMailbox(); }};
    }

    // --- Find Message and Save As of selected items (FrameSaveAs.cpp); their dialogs run by the names
    // of FrameDialogNames (kFindMessageDialog, kPreviewMessageDialog, kChangeDestPathDialog,
    // kSaveMsgEmlDialog).
    void OnFindMessage();
    // Saves one mail as MSG (1), EML (2), RTF (3), HTML (4) or PDF (5): refuses while Outlook is
    // open or its libraries cannot be made, asks for the destination, then runs the export dialog.
    // Returns when the export dialog has been closed.
    void SaveSelectedItems(const ItemRef* item, int32_t format) override;
    // True while a top-level window titled exactly "Microsoft Outlook" exists. Outlook does not run
    // on this platform: the seam answers (tests), and without one the answer is no.
    bool IsOutlookWindowOpen() const { return m_pfnOutlookWindowOpen && m_pfnOutlookWindowOpen(); }
    std::function<bool()> m_pfnOutlookWindowOpen;
    // The hit the message preview shows and the mail the export dialog saves, each while its dialog runs.
    const ItemRef* m_pPreviewItem = nullptr;
    const ItemRef* m_pSaveAsItem = nullptr;
    // What Find Message reads and asks (see FindMessageRecords); its preview shows the hit as
    // m_pPreviewItem through kPreviewMessageDialog.
    FindMessageRecords FindMessage();

    // --- Save Deleted Items (FrameSave.cpp): its dialogs run through the dialog seam by the names of
    // SaveDialogHost (kSaveOptionsDialog...).
    // Saves the checked folders' recovered items as the Save Options dialog asks, then shows where
    // they went; refuses without a checked folder, a scan result, or with Outlook open or missing.
    void OnSaveDeletedItems();

private:
    // The steps of OnSaveDeletedItems: the refusals before anything is asked (false after the
    // message), the request asked through the Save Options and the oversize warning (false when it
    // was cancelled), the run flags and counts reset, the notes and log rows of what the save did not
    // save, and the saved folders unchecked with the notice of where the items went.
    bool SaveCanStart();
    bool AskSaveRequest();
    void PrepareSaveRun();
    void NoteSaveOutcome();
    void ShowSaveNotice();

public:
    // Sets m_bOutlookUnicodeOk and m_strOutlookVersion from Outlook's version; FALSE, after its
    // message, without Outlook.
    BOOL ReadOutlookVersion();
    CString m_strOutlookVersion; // as Outlook gave it; empty when it could not be read
    // The tree's ToggleCheck of an item (the window's folder tree plugs it in); without a tree the
    // save unchecks the folder records itself.
    std::function<void(HTREEITEM)> m_pfnToggleTreeCheck;

    // --- Services
    // Sets m_szTempFolder to the session's temporary folder and creates it.
    void CreateTempFolder() override;

    // --- Views (null: nothing is shown)
    IFolderTreeView* m_pFolderTree = nullptr;
    INavigationCounts* m_pNavigationBar = nullptr;
    IStatusBar* m_pStatusBar = nullptr;
    INavigationPages* m_pNavigationPages = nullptr;
    HWND m_hSearchPreview = nullptr;
    HTREEITEM m_hMailGridFolder = nullptr;   // the tree item whose rows the mail grid shows (or shows empty)
    int32_t m_bFolderTreeEnabled = 1;

    // --- Log report
    LogRows m_arrLog;
    CLogReportDlg m_dlgLog{m_arrLog};

    // --- Log report and update wizard (FrameUpdate.cpp): their dialogs run through the dialog seam
    // (kLogReportDialog, kUpdateWizardDialog).
    void OnViewLogReport();
    // The wizard; after a verified download the program cleans up as at close, has the desktop open
    // the installer (it never runs it itself) and ends.
    void OnUpdateWizard();
    // Opens a local file with the desktop's application for it; true when one took it.
    std::function<bool(const QString& path)> m_pfnOpenDocument;
    void* m_pUpdateSheet = nullptr; // the open wizard

    // --- saved scans
    // Save Scan: copies the working scan file into the chosen folder under a time-stamped name, adds
    // its entry to the saved-scan index and appends the copy's trailer (runs on the UI thread).
    void SaveScanInformation();
    CString m_strScanSaveFolder; // the folder chosen in the Save Scan Info dialog, with a trailing separator
    CString m_strScanCopyPath;   // that folder followed by m_strScanFileName: the intermediate copy
    // --- end saved scans

    // --- Dialogs that the workers ask for. Until the window layer shows them, this seam answers:
    // it gets the dialog's class name and gives the dialog's result (null: the dialog ends at once).
    std::function<intptr_t(const char* dialog)> m_pfnModalDialog;
    // Runs the modal dialog `dialog` on the frame's thread; the result of the dialog.
    intptr_t RunModalDialog(const char* dialog) override;
    LRESULT RunOnSessionThread(const std::function<LRESULT()>& call) override;
    void AddScanLogFooter(const CString& timeText) override;
    void AddLogEndNote(UINT label, const CString& text) override { m_dlgLog.AddEndNote(label, text); }
    void AddLogFieldFailure(const CString& item, const CString& field, const CString& reason) override
    {
        m_dlgLog.AddFieldNotReadEntry(item, field, reason);
    }

    // --- Folder tree
    uint32_t m_nLegacyCodePage = codepage::kDefaultLegacyCodePage; // of the folder names of ANSI files
    uint32_t LegacyCodePage() const override { return m_nLegacyCodePage; }
    // What the previews read and ask (see PreviewRecords).
    PreviewRecords Previews() { return {*this, *this, *this, *this, *this}; }
    // What the modal dialogs read, fill and ask (see FrameDialogRecords).
    FrameDialogRecords Dialogs();
    // What the grids read and ask (see GridRecords).
    GridRecords Grids() { return {m_folderRecords, *this, *this, *this}; }
    // What the folder tree and the navigation bar read and ask (see NavigationRecords).
    NavigationRecords Navigation() { return {m_folderRecords, *this, *this, *this, *this}; }

    // --- Folder and item records
    FolderRecords m_folderRecords;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct MessageMapEntry {
        UINT message;
        LRESULT (CMainFrame::*handler)(WPARAM, LPARAM);
    };
    static const MessageMapEntry s_messageMap[];
    // While the close box or Exit asks its questions: a second close meanwhile (another click on the
    // close box while the question is up) is left to the question already up.
    bool m_bAskingToExit = false;
    // A command, its handler (null for the calendar view's commands, which the view takes) and its
    // label's string.
    struct CommandEntry {
        UINT id;
        void (CMainFrame::*handler)();
        UINT labelId;
    };
    static const CommandEntry s_commandMap[];
    struct CommandUpdateEntry {
        UINT id;
        void (CMainFrame::*handler)(CCmdUI*);
    };
    static const CommandUpdateEntry s_commandUpdateMap[];
    const CommandEntry* FindCommand(UINT id) const;
    bool WorkerRunning() const;
    // Opens a web link of the settings; anything else (empty, a file, a program) is not opened.
    void OpenLink(const CString& link);
    // Close and Exit: the working folders go, the mailbox is released, the settings are written.
    void ReleaseSession();

    LRESULT AddFolder(FolderEntry* entry, const FolderParentRef* parent, bool unicode);
    // Shows the folder's item count in its tree item.
    void ShowItemCount(const itemsintreeview& folder);
    void ProgressStep();
    void SelectTreeItem(HTREEITEM item);
    HTREEITEM NewHeadlessTreeItem();

    std::unique_ptr<IFrameWindow> m_pOwnedWindow;
    uintptr_t m_nHeadlessTreeItems = 0;
    // Standard folder names not yet matched under the top of the folder hierarchy.
    int32_t m_nStdFoldersFound = 0;
    std::array<bool, 5> m_bStdFolderPending{true, true, true, true, true};
    // The folder the status text names (unset: it names none), so that a load that names the same
    // folder for each item it files formats the text once.
    struct StatusFolder {
        bool named = false; // false: Lost&Found
        CString name;
    };
    std::optional<StatusFolder> m_shownStatusFolder;
    QTimer m_moduleCountsTimer; // brings the navigation bar's counts up to date a moment later
};
