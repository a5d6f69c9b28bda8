// Save Deleted Items without its windows: the refusals in their order, each with its message and no
// dialog; the request reset before Save Options; a closed Save Options that saves nothing; the
// oversize warning only for old Outlook and large sources; and after a save the saved-PST notice
// (only when the output can be read) and the folders unchecked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "Automation.h"
#include "MainFrm.h"
#include "OutlookDouble.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;

using framedoubles::FakeOutlook;
using framedoubles::kOutlook;
// An invented root handle. The fixture creates no tree control, and the tests use this value as
// the key under which the root's check state is set and read.
const auto kRoot = reinterpret_cast<HTREEITEM>(uintptr_t{0x100});

// The two hooks set in the constructor take the place of the message box and the modal dialogs, so
// OnSaveDeletedItems runs to its end without a user. The dialog hook plays the user and the save
// worker: it writes their results into the frame's fields, where the frame reads them after the
// dialog returns. A test sets the members below before the call and compares boxes and dialogs
// after it.
class FrameSave : public ::testing::Test {
protected:
    FrameSave()
    {
        frame.m_pfnMessageBox = [this](const CString& text, int32_t, int32_t, int32_t) {
            boxes.push_back(text.ToUtf8());
            return 1;
        };
        // The return value is 1 whichever dialog is asked for, so a closed Save Options or a
        // declined warning shows only in the fields written here.
        frame.m_pfnModalDialog = [this](const char* name) -> intptr_t {
            dialogs.emplace_back(name);
            if (std::string(name) == CMainFrame::kSaveOptionsDialog) {
                frame.m_nSaveFormat = chosenFormat;
                // 2 tells the frame that Save Options was closed; -1 lets the request go on.
                frame.m_nMsgBoxResult = closeSaveOptions ? 2 : -1;
            }
            if (std::string(name) == CMainFrame::kOversizeDialog)
                frame.m_bOversizeContinue = continueOversize;
            // Format and partial flag are copied while the save is under way, because the frame
            // has put m_nSaveFormat back to -1 by the time OnSaveDeletedItems returns.
            if (std::string(name) == CMainFrame::kSaveProgressDialog) {
                formatDuringSave = frame.m_nSaveFormat;
                partialDuringSave = frame.m_bPartialSave;
                // The temporary stream closes at the end of the statement, so the output is
                // complete on disk before the frame looks for it to show the saved-PST notice.
                if (writeOutput)
                    std::ofstream(frame.m_strDestPstPath.ToUtf8()) << "PST";
                // 0 plays a save that could not start. The frame then shows no notice and leaves
                // the folders checked.
                frame.m_bSaveRan = saveRuns;
                frame.m_saveReport.failures = notSaved;
            }
            return 1;
        };
        // From here on the frame is set up to pass the guards: Outlook is registered, saving is
        // enabled and the scan holds one node. A test then changes just what it is about.
        ProvideOutlook(u"16.0.0.0");
        frame.m_nPstFormat = 2;
        frame.m_bCanSave = 1;
        frame.m_scanUnicode.nodes.AppendAtRoot(frame.m_scanUnicode.nodes.NewNode(0x21, 0));
        frame.m_hTreeRoot = kRoot;
        frame.m_folderRecords.SetRootItem(kRoot);
        source = scratch.Path() / "archive.pst";
        // The source has to be a real file, since the oversize test changes its length on disk. At
        // six bytes it is far below the warning's limit.
        std::ofstream(source) << "source";
        frame.m_strSourcePath = CString::FromUtf8(source.string());
        frame.m_strSourceName = CString(u"archive");
        frame.m_strDestPstPath = CString::FromUtf8((scratch.Path() / "archive Recovered.pst").string());
    }
    // An empty factory takes the registration away again, so the next test does not start with
    // this one's Outlook.
    ~FrameSave() override { RegisterDispatchFactory(CString(kOutlook), {}); }

    // A null version plays a machine without Outlook, by registering an empty factory.
    void ProvideOutlook(const char16_t* version)
    {
        if (!version) {
            RegisterDispatchFactory(CString(kOutlook), {});
            return;
        }
        const CString text(version);
        // The version is captured by value because the factory runs later, when this function's
        // local is gone.
        RegisterDispatchFactory(CString(kOutlook), [text] { return MakeDispatch<FakeOutlook>(text); });
    }

    // Declared before the frame, so it is built first and destroyed after it; the constructor's
    // body takes both file paths from it.
    testsupport::ScratchDir scratch{"framesave"};
    CMainFrame frame{&ItemOutputs::Instance()};
    fs::path source;
    std::vector<std::string> boxes;
    std::vector<std::string> dialogs;
    bool closeSaveOptions = false;
    int32_t continueOversize = 1;
    bool writeOutput = true;
    int32_t saveRuns = 1;
    // This and the next member start at values no save here produces (0 is not a chosen format, -1
    // is neither whole nor partial), so a first save that never reached the progress dialog fails
    // the comparison.
    int32_t formatDuringSave = 0;
    int32_t partialDuringSave = -1;
    // The format decides how a save ends: 6 leads to the saved-PST notice, 8 to the finished
    // export dialog.
    int32_t chosenFormat = 6;
    std::vector<SaveFailureRow> notSaved;
};

// Each row trips one guard and lets the others pass, so the message tells which guard refused.
// Disabled saving is the silent one: it expects no box at all.
TEST_F(FrameSave, EachGuardRefusesInItsTurnWithItsMessageAndNoDialog)
{
    const struct {
        const char* name;
        // The root's check state: 1 is unchecked, 2 checked, and 3 partly checked, which makes the
        // save a partial one.
        int32_t rootState;
        int32_t canSave;
        bool scanned, outlookOpen;
        const char16_t* outlookVersion;
        std::vector<std::string> boxes;
    } cases[] = {
        {"nothing checked", 1, 1, true, false, u"16.0", {"Please select a folder to save."}},
        {"saving not enabled", 2, 0, true, false, u"16.0", {}},
        {"no scan result", 3, 1, false, false, u"16.0", {"No record found."}},
        {"Outlook's window open", 2, 1, true, true, u"16.0",
         {"MS Oulook is already open. Please close MS Outlook to run this application."}},
        {"Outlook missing", 2, 1, true, false, nullptr, {"Outlook is not properly installed."}},
    };
    for (const auto& c : cases) {
        boxes.clear();
        dialogs.clear();
        // All rows share one frame, so every input is written again; a value left from the row
        // before could trip a different guard.
        frame.m_folderRecords.SetCheckState(kRoot, c.rootState);
        frame.m_bCanSave = c.canSave;
        frame.m_bSelectDialogScanned = 1;
        // Emptied first, so the list holds exactly one node or none, whatever the constructor or
        // the previous row put there.
        frame.m_scanUnicode.nodes.Clear();
        if (c.scanned)
            frame.m_scanUnicode.nodes.AppendAtRoot(frame.m_scanUnicode.nodes.NewNode(0x21, 0));
        frame.m_pfnOutlookWindowOpen = [open = c.outlookOpen] { return open; };
        ProvideOutlook(c.outlookVersion);
        frame.OnSaveDeletedItems();
        EXPECT_EQ(boxes, c.boxes) << c.name;
        EXPECT_TRUE(dialogs.empty()) << c.name;
    }
}

TEST_F(FrameSave, TheRequestIsResetBeforeSaveOptionsAndAClosedSaveOptionsSavesNothing)
{
    // Leftovers of an earlier request, all different from the reset values, so that the reset can
    // be seen.
    frame.m_bSplitBySize = frame.m_bFilterSave = frame.m_bEmptyJunkMail = 1;
    frame.m_nCompactMode = 1073;
    frame.m_setSelectedAddresses.insert(CString(u"a@b.c"));
    frame.m_bSaveRan = 0;
    // Each local starts at a value its expectation rules out, such as -1 where 0 is expected and 9
    // addresses where none are. A hook that was never called therefore cannot pass.
    int32_t splitSeen = -1, compactSeen = 0, formatSeen = 0;
    size_t addressesSeen = 9;
    // Replaces the fixture's hook and notes the request as it stands when Save Options opens.
    // Reading it after the call would not tell when the reset took place.
    frame.m_pfnModalDialog = [&](const char* name) -> intptr_t {
        dialogs.emplace_back(name);
        splitSeen = frame.m_bSplitBySize;
        compactSeen = frame.m_nCompactMode;
        formatSeen = frame.m_nSaveFormat;
        addressesSeen = frame.m_setSelectedAddresses.size();
        frame.m_nMsgBoxResult = 2;
        return 1;
    };
    frame.OnSaveDeletedItems();
    EXPECT_EQ(dialogs, std::vector<std::string>{CMainFrame::kSaveOptionsDialog});
    EXPECT_EQ(splitSeen, 0);
    EXPECT_EQ(compactSeen, -1);
    EXPECT_EQ(formatSeen, -1);
    EXPECT_EQ(addressesSeen, 0u);
    // The test set this to 0 and no progress dialog ran, so the frame itself wrote the 1. The flag
    // alone does not prove that something was saved.
    EXPECT_EQ(frame.m_bSaveRan, 1);
    EXPECT_EQ(frame.m_nMsgBoxResult, -1);
    EXPECT_EQ(frame.m_nSaveFormat, -1);
    EXPECT_FALSE(fs::exists(frame.m_strDestPstPath.ToUtf8()));
}

// The rows put the size limit between 1.8 and 1.9 GiB and the version limit between 10 and 11:
// version 11.0 gets no warning even at 3 GiB.
TEST_F(FrameSave, TheOversizeWarningComesOnlyForOldOutlookAndALargeSource)
{
    const int64_t kGiB = int64_t{1} << 30;
    const struct {
        const char16_t* version;
        int64_t sourceSize;
        // What the user answers to the warning: 1 goes on to the save, 0 ends the request before
        // the progress dialog.
        int32_t answer;
        bool warned, saved;
    } cases[] = {
        {u"10.0.2627", kGiB * 19 / 10 + 1, 1, true, true},
        {u"9.0", kGiB * 2, 0, true, false},
        {u"10.0", kGiB * 18 / 10, 1, false, true},
        {u"11.0", kGiB * 3, 1, false, true},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        ProvideOutlook(c.version);
        // The division drops the fraction: 19/10 of a GiB is 2040109465.6 bytes, so the first
        // row's size, 2040109466, lies just above 1.9 GiB.
        fs::resize_file(source, static_cast<uintmax_t>(c.sourceSize)); // sparse
        continueOversize = c.answer;
        // A finished save leaves the root unchecked, and the next row would be refused with
        // "Please select a folder to save."
        frame.m_folderRecords.SetCheckState(kRoot, 2);
        frame.OnSaveDeletedItems();
        const bool warned = std::count(dialogs.begin(), dialogs.end(), CMainFrame::kOversizeDialog) > 0;
        const bool saved = std::count(dialogs.begin(), dialogs.end(), CMainFrame::kSaveProgressDialog) > 0;
        EXPECT_EQ(warned, c.warned) << c.sourceSize;
        EXPECT_EQ(saved, c.saved) << c.sourceSize;
    }
}

TEST_F(FrameSave, AfterTheSaveTheNoticeShowsAndTheFoldersAreUnchecked)
{
    const struct {
        const char* name;
        int32_t rootState;
        bool writeOutput;
        int32_t saveRuns;
        std::vector<std::string> dialogs;
        // Unchecking follows m_bSaveRan and not the output: a save that ran without a readable
        // file still unchecks the root, while one that could not start leaves it at 2 although the
        // file exists.
        int32_t rootAfter;
        int32_t partial;
    } cases[] = {
        {"a whole save", 2, true, 1,
         {CMainFrame::kSaveOptionsDialog, CMainFrame::kSaveProgressDialog, CMainFrame::kPstSavedDialog}, 1, 0},
        {"a partial save", 3, true, 1,
         {CMainFrame::kSaveOptionsDialog, CMainFrame::kSaveProgressDialog, CMainFrame::kPstSavedDialog}, 1, 1},
        {"no output to show", 2, false, 1, {CMainFrame::kSaveOptionsDialog, CMainFrame::kSaveProgressDialog}, 1, 0},
        {"the save could not start", 2, true, 0, {CMainFrame::kSaveOptionsDialog, CMainFrame::kSaveProgressDialog}, 2, 0},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        // Without this, the row that writes no output would find the file of the row before and
        // show the notice.
        fs::remove(frame.m_strDestPstPath.ToUtf8());
        frame.m_folderRecords.SetCheckState(kRoot, c.rootState);
        writeOutput = c.writeOutput;
        saveRuns = c.saveRuns;
        frame.OnSaveDeletedItems();
        EXPECT_EQ(dialogs, c.dialogs) << c.name;
        EXPECT_EQ(formatDuringSave, 6) << c.name;
        EXPECT_EQ(partialDuringSave, c.partial) << c.name;
        EXPECT_EQ(frame.m_folderRecords.GetCheckState(kRoot), c.rootAfter) << c.name;
        EXPECT_EQ(frame.m_nSaveFormat, -1) << c.name;
    }
}

// A failure row holds the item, its folder, the step and, if known, the reason. The note joins
// them as "item [folder] step: reason", and the colon is dropped when there is no reason, as for
// "Team lunch". The log splits the same text into description and status.
TEST_F(FrameSave, ASaveIntoFilesShowsTheFinishedExportDialogWithWhatWasNotSaved)
{
    chosenFormat = 8;
    const CString stopped(u"The save was stopped. What was saved so far is kept.");
    const struct {
        const char* name;
        std::vector<SaveFailureRow> rows;
        std::vector<std::string> notes;
        std::vector<std::string> logged;
    } cases[] = {
        {"everything saved", {}, {}, {}},
        {"an item left out",
         {{CString(u"Team lunch"), CString(u"Calendar"), CString(u"only mails are saved as files")}},
         {"Not saved: Team lunch [Calendar] only mails are saved as files"},
         {"Team lunch [Calendar] | only mails are saved as files"}},
        {"an item that failed",
         {{CString(u"Quarterly figures"), CString(u"Inbox/2024"), CString(u"saving the message"),
           CString(u"the disk is full")}},
         {"Not saved: Quarterly figures [Inbox/2024] saving the message: the disk is full"},
         {"Quarterly figures [Inbox/2024] | saving the message: the disk is full"}},
        // The walk records a stop as a step of its own: the notice's first lines say it, and the list
        // holds items only.
        {"a stop", {{CString(), CString(), stopped}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        boxes.clear();
        notSaved = c.rows;
        frame.m_folderRecords.SetCheckState(kRoot, 2);
        frame.OnSaveDeletedItems();
        const std::vector<std::string> expected{CMainFrame::kSaveOptionsDialog, CMainFrame::kSaveProgressDialog,
                                                "CSaveMsgEmlDlg.done"};
        EXPECT_EQ(dialogs, expected);
        // The dialog lists what was not saved; no box of fixed size follows it.
        EXPECT_TRUE(boxes.empty());
        std::vector<std::string> notes;
        // The test never clears these notes, so the empty list expected after a stop also shows
        // that a new save replaces the notes of the last one.
        for (const CString& note : frame.m_arrSaveNotes)
            notes.push_back(note.ToUtf8());
        EXPECT_EQ(notes, c.notes);
        // The Log Report has a row for each item not saved, with its folder and the step; a stop is
        // no item.
        std::vector<std::string> logged;
        for (const Loginfo& row : frame.m_arrLog)
            if (row.m_strItemType == CString(u"Not saved"))
                logged.push_back(row.m_strDescription.ToUtf8() + " | " + row.m_strStatus.ToUtf8());
        EXPECT_EQ(logged, c.logged);
        // Log rows pile up from save to save; without clearing them, the next case would find this
        // one's rows among its own.
        frame.m_dlgLog.ClearRows();
        // Items that failed, or a stop, do not keep the folders checked.
        EXPECT_EQ(frame.m_folderRecords.GetCheckState(kRoot), 1);
    }
}

} // namespace
