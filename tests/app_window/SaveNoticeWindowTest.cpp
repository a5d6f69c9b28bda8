// Save Deleted Items through the program's own window, into a new PST and as EML files: the save
// ends in a notice whose text shows whole (where the file went and how large it is, or that the
// messages were saved), and what it wrote reads back: the new PST through an independent reader
// (pffinfo and pffexport, where they are installed) with every recovered mail and its attachment,
// each EML file as the mail with its subject and attachment.
#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "FileSizeLimit.h"
#include "RunCommand.h"
#include "SaveDialogs.h"
#include "SaveMsgEmlDlg.h"
#include "SaveOptionsDlg.h"
#include "SaveProgressDlgs.h"
#include "StringTable.h"

namespace savenotice {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSubjects = {"Quarterly figures", "Lunch on Friday", "Offsite agenda"};

// Three deleted mails in the Inbox, the first with a text file attached.
constexpr const char* kMailbox = R"({"folders": [{"path": "Inbox", "items": [
  {"kind": "mail", "subject": "Quarterly figures", "from": {"name": "Ada Lindqvist", "email": "ada@example.org"},
   "to": [{"name": "Bruno Okafor", "email": "bruno@example.org"}], "delivery_time": "2024-03-01T09:30:00Z",
   "body": "The figures are attached.", "attachments": [{"name": "figures.csv", "text": "quarter,total\nQ1,1234\n"}],
   "delete": true},
  {"kind": "mail", "subject": "Lunch on Friday", "from": {"name": "Bruno Okafor", "email": "bruno@example.org"},
   "delivery_time": "2024-03-02T10:00:00Z", "body": "Shall we?", "delete": true},
  {"kind": "mail", "subject": "Offsite agenda", "from": {"name": "Chen Wei", "email": "chen@example.org"},
   "delivery_time": "2024-03-03T11:00:00Z", "body": "Agenda below.", "delete": true}]}]})";

std::string WholeText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every file under `folder`, read as text, joined.
std::string AllTextUnder(const fs::path& folder)
{
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            all += WholeText(entry.path()) + "\n";
    return all;
}

bool HasTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A label shows its whole text: it fits the label's width (wrapped where it may wrap) and height.
void ExpectWholeText(QLabel* label)
{
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    const QSize room = label->contentsRect().size();
    if (label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        // A word longer than the line is cut even when the label wraps (a path may break where the
        // label marks it, with a zero-width space, and after a hyphen).
        for (const QString& word :
             label->text().split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+|(?<=-)")), Qt::SkipEmptyParts))
            EXPECT_LE(label->fontMetrics().horizontalAdvance(word), room.width()) << "cut: " << word.toStdString();
    } else {
        EXPECT_LE(label->sizeHint().width(), room.width() + 2 * label->margin()) << label->text().toStdString();
        EXPECT_LE(label->sizeHint().height(), room.height() + 2 * label->margin()) << label->text().toStdString();
    }
}

class SaveNoticeWindow : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        RegisterMapiProviders();
        InstallSaveDialogs();
        const fs::path mailbox = scratch.Path() / "save.pst";
        ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, kMailbox));
        onCreate = [](CMainFrame& made) { made.m_pfnOutlookWindowOpen = [] { return false; }; };
        ASSERT_TRUE(Start(mailbox));
        ASSERT_TRUE(WaitFor([&] { return Idle() && frame->m_bItemsLoaded && frame->m_bFolderTreeEnabled && !frame->m_bBusy; },
                            std::chrono::seconds(120)));
        ASSERT_EQ(frame->m_nMailCount, static_cast<int>(kSubjects.size()));
    }

    std::function<void()> whileAsked;

    // What the frame holds of the last save, for a failure's message.
    std::string SaveState() const
    {
        return ": ran " + std::to_string(frame->m_bSaveRan) + ", format " + std::to_string(frame->m_nSaveFormat.load()) +
               ", busy " + std::to_string(frame->m_bBusy.load()) + ", error \"" + frame->m_saveReport.strError.ToUtf8() +
               "\", notes " + std::to_string(frame->m_arrSaveNotes.size());
    }

    // Save Deleted Items from the ribbon into `destination`, the format chosen by `format` (0: the
    // PST the dialog starts with); `whileAsked` runs once the options are chosen, before OK.
    void Save(UINT format, const fs::path& destination)
    {
        fs::create_directories(destination);
        drivers[CMainFrame::kSaveOptionsDialog] = [this, format, destination](CDialog& d) {
            if (format)
                Press(d, format);
            d.GetDlgItem(CChangeDestinationPathDlg::IDC_DEST_PATH)->SetWindowText(CString::FromUtf8(destination.string()));
            Press(d, IDOK);
            if (whileAsked)
                whileAsked();
        };
        CBCGPRibbonBar1& ribbon = GetMainFrameWnd(*frame)->GetRibbon();
        ribbon.UpdateCommands();
        ASSERT_TRUE(ribbon.GetCommandAction(32793)->isEnabled());
        ribbon.GetCommandAction(32793)->trigger();
        ASSERT_TRUE(WaitFor([&] { return Idle() && !frame->m_bBusy; }, std::chrono::seconds(120)));
        EXPECT_TRUE(boxes.empty()) << "the program said: " << boxes.front();
    }
};

TEST_F(SaveNoticeWindow, APstSaveEndsInAReadableNoticeAndTheNewPstHoldsTheMails)
{
    std::string notice, notes;
    bool noticeShown = false, notesShown = true;
    bool outcomeShown = true;
    drivers[CMainFrame::kPstSavedDialog] = [&](CDialog& d) {
        noticeShown = true;
        auto* text = qobject_cast<QLabel*>(GetWidget(d.GetDlgItem(CPstSaveMsgDlg::IDC_SAVED_TEXT)));
        ASSERT_NE(text, nullptr);
        notice = text->text().remove(QChar(0x200B)).toStdString();
        ExpectWholeText(text);
        CWnd* list = d.GetDlgItem(CPstSaveMsgDlg::IDC_NOTES);
        notesShown = list && GetWidget(list)->isVisible();
        outcomeShown = dynamic_cast<CPstSaveMsgDlg&>(d).ShowsOutcome();
        Press(d, IDOK);
    };
    // A long folder path without blanks, longer than a line of the notice: it wraps at its separators.
    const fs::path destination = scratch.Path() / "Recovered-mail-of-the-whole-team" / "from-the-damaged-mailbox" / "pst";
    Save(0, destination);
    ASSERT_TRUE(noticeShown) << "no notice after the save" << SaveState();
    EXPECT_FALSE(notesShown) << "a save that left nothing out lists what it left out";
    // A full success: the information sign, and no counts line above where the file went.
    EXPECT_FALSE(outcomeShown);

    const fs::path saved(frame->m_strDestPstPath.ToUtf8());
    ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
    EXPECT_EQ(saved.parent_path(), destination);
    EXPECT_EQ(notice, SavedPstText(frame->m_strDestPstPath, static_cast<int64_t>(fs::file_size(saved))).ToUtf8());
    EXPECT_NE(notice.find(saved.string()), std::string::npos) << notice;

    if (!HasTool("pffinfo") || !HasTool("pffexport")) {
        std::cerr << "pffinfo or pffexport is not installed: the new PST is not read back\n";
        return;
    }
    std::string output;
    EXPECT_EQ(testsupport::RunCommand("pffinfo " + testsupport::Quote(saved), &output), 0) << output;
    const fs::path exported = scratch.Path() / "pffexport";
    ASSERT_EQ(testsupport::RunCommand("pffexport -q -m items -t " + testsupport::Quote(exported) + " " +
                                          testsupport::Quote(saved), &output), 0) << output;
    const std::string all = AllTextUnder(exported.string() + ".export");
    for (const std::string& subject : kSubjects)
        EXPECT_NE(all.find(subject), std::string::npos) << subject << " is not in the new PST";
    EXPECT_NE(all.find("quarter,total\nQ1,1234"), std::string::npos) << "the attachment is not in the new PST";
}

// A PST save into a destination that fills up at its first mail: the notice begins with the counts
// and the system's reason, shows the warning sign, and lists the mail that failed and the two the save
// did not reach; the Log Report counts those not reached.
TEST_F(SaveNoticeWindow, AFullDiskShowsTheCountsAndTheListOfTheRest)
{
    QStringList lines, listed;
    bool noticeShown = false, warning = false, listShown = false;
    drivers[CMainFrame::kPstSavedDialog] = [&](CDialog& d) {
        noticeShown = true;
        auto* text = qobject_cast<QLabel*>(GetWidget(d.GetDlgItem(CPstSaveMsgDlg::IDC_SAVED_TEXT)));
        ASSERT_NE(text, nullptr);
        lines = text->text().remove(QChar(0x200B)).split(u'\n');
        ExpectWholeText(text);
        warning = dynamic_cast<CPstSaveMsgDlg&>(d).ShowsOutcome();
        CWnd* list = d.GetDlgItem(CPstSaveMsgDlg::IDC_NOTES);
        listShown = list && GetWidget(list)->isVisible();
        if (list)
            listed = list->GetWindowText().q().split(u'\n');
        Press(d, IDOK);
    };
    const fs::path destination = scratch.Path() / "full";
    {
        // Room for an empty store and no more: the first mail finds the disk full.
        const testsupport::FileSizeLimit limit(300 * 1024);
        Save(0, destination);
    }
    ASSERT_TRUE(noticeShown) << "no notice after the save" << SaveState();
    EXPECT_TRUE(warning) << "the information sign after a save that saved nothing";
    ASSERT_GE(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0].toStdString(), "0 items were saved; 3 could not be saved.");
    EXPECT_TRUE(lines[1].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << lines[1].toStdString();
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("File saved at :"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(listShown);
    ASSERT_EQ(listed.size(), 3) << listed.join(u'|').toStdString();
    EXPECT_TRUE(listed[0].startsWith(QStringLiteral("Not saved: Quarterly figures ["))) << listed[0].toStdString();
    EXPECT_TRUE(listed[1].startsWith(QStringLiteral("Not reached: Lunch on Friday ["))) << listed[1].toStdString();
    EXPECT_TRUE(listed[2].startsWith(QStringLiteral("Not reached: Offsite agenda ["))) << listed[2].toStdString();
    EXPECT_TRUE(std::any_of(frame->m_arrLog.begin(), frame->m_arrLog.end(), [](const Loginfo& row) {
        return row.m_strDescription.q() == QStringLiteral("2 items were not reached: the save ended before them.");
    })) << "the Log Report does not count the items not reached";
}

TEST_F(SaveNoticeWindow, AnEmlSaveEndsInAReadableNoticeAndEachMailIsAFile)
{
    bool noticeShown = false, linkShown = false;
    std::string result, list;
    drivers[CSaveMsgEmlDlg::kDoneModeName] = [&](CDialog& d) {
        noticeShown = true;
        auto& done = dynamic_cast<CSaveMsgEmlDlg&>(d);
        result = done.ResultText().ToUtf8();
        list = done.NotSavedList().ToUtf8();
        linkShown = done.LinkVisible();
        ExpectWholeText(qobject_cast<QLabel*>(GetWidget(d.GetDlgItem(CSaveMsgEmlDlg::IDC_RESULT_TEXT))));
        EXPECT_TRUE(apptest::CloseByTitleBar(d.Widget(), &d)) << "the notice does not close";
    };
    const fs::path destination = scratch.Path() / "eml";
    Save(CChangeDestinationPathDlg::IDC_FORMAT_EML, destination);
    ASSERT_TRUE(noticeShown) << "no notice after the save" << SaveState();
    EXPECT_EQ(result, "Selected messages saved successfully.");
    EXPECT_EQ(list, "");
    EXPECT_TRUE(linkShown);

    std::vector<std::string> mails;
    for (const auto& entry : fs::recursive_directory_iterator(destination))
        if (entry.path().extension() == ".eml")
            mails.push_back(WholeText(entry.path()));
    ASSERT_EQ(mails.size(), kSubjects.size());
    for (const std::string& subject : kSubjects)
        EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                                [&](const std::string& m) { return m.find("Subject: " + subject) != std::string::npos; }),
                  1)
            << subject;
    EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                            [](const std::string& m) { return m.find("figures.csv") != std::string::npos; }),
              1)
        << "the attachment is not in its mail";
}


// Selections that come while Save Options is open (a posted selection, the reading pane's job that
// fills the grid and reads its first mail) leave the user's choice as it is: the save runs and ends in
// its notice.
TEST_F(SaveNoticeWindow, SelectionsWhileTheOptionsAreOpenLeaveTheChosenSave)
{
    bool noticeShown = false;
    drivers[CSaveMsgEmlDlg::kDoneModeName] = [&](CDialog& d) {
        noticeShown = true;
        EXPECT_TRUE(apptest::CloseByTitleBar(d.Widget(), &d)) << "the notice does not close";
    };
    whileAsked = [this] {
        frame->SendMessage(WM_SELECT_FOLDER_ITEM, 0, reinterpret_cast<LPARAM>(frame->m_hTreeRoot));
        ASSERT_NE(frame->m_folderRecords.m_pInboxFolder, nullptr);
        frame->SendMessage(WM_SELECT_FOLDER_ITEM, 0,
                           reinterpret_cast<LPARAM>(frame->m_folderRecords.m_pInboxFolder->hTreeItem));
    };
    const fs::path destination = scratch.Path() / "eml";
    Save(CChangeDestinationPathDlg::IDC_FORMAT_EML, destination);
    ASSERT_TRUE(noticeShown) << "no notice after the save" << SaveState();
    size_t mails = 0;
    for (const auto& entry : fs::recursive_directory_iterator(destination))
        mails += entry.path().extension() == ".eml" ? 1 : 0;
    EXPECT_EQ(mails, kSubjects.size());
}

// A load that found nothing leaves nothing to save: Save Deleted Items says so, and no options, no
// store and no notice of a save follow.
TEST(SaveNothing, AfterALoadThatFoundNothingSaveDeletedItemsSaysSo)
{
    RegisterMapiProviders();
    InstallSaveDialogs();
    apptest::ProgramRun run;
    const fs::path mailbox = run.scratch.Path() / "intact.pst";
    ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, R"({"folders": [{"path": "Inbox", "items": [
        {"kind": "mail", "subject": "Kept", "body": "Still here."}]}]})"));
    run.onCreate = [](CMainFrame& made) { made.m_pfnOutlookWindowOpen = [] { return false; }; };
    ASSERT_TRUE(run.Start(mailbox));
    ASSERT_TRUE(WaitFor([&] { return run.Idle() && run.frame->m_bItemsLoaded && !run.frame->m_bBusy; },
                        std::chrono::seconds(120)));
    ASSERT_EQ(run.frame->LoadedItemCount(), 0);
    bool asked = false, noticed = false;
    run.drivers[CMainFrame::kSaveOptionsDialog] = [&asked](CDialog& d) {
        asked = true;
        apptest::ProgramRun::Press(d, IDOK);
    };
    for (const char* notice : {CMainFrame::kPstSavedDialog, CSaveMsgEmlDlg::kDoneModeName})
        run.drivers[notice] = [&noticed](CDialog& d) {
            noticed = true;
            d.EndDialog(IDOK);
        };
    run.boxes.clear();
    CBCGPRibbonBar1& ribbon = GetMainFrameWnd(*run.frame)->GetRibbon();
    ribbon.UpdateCommands();
    ASSERT_TRUE(ribbon.GetCommandAction(32793)->isEnabled());
    ribbon.GetCommandAction(32793)->trigger();
    ASSERT_TRUE(WaitFor([&] { return run.Idle() && !run.frame->m_bBusy; }, std::chrono::seconds(60)));
    EXPECT_FALSE(asked) << "Save Options opened";
    EXPECT_FALSE(noticed) << "a save's notice came";
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], CString::Load(IDS_NOTHING_TO_SAVE).ToUtf8());
    EXPECT_EQ(run.frame->m_nSaveFormat, -1);
}

} // namespace
} // namespace savenotice
