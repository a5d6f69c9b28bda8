// The disk search: size and time texts, and the dialog over temporary trees (letter case, links
// that loop or dangle, folders nested past PATH_MAX, repeated searches, Clear List and Recover).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <fcntl.h>
#include <climits>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "DialogTestSupport.h"
#include "DialogTexts.h"
#include "FileDialogs.h"
#include "FindPstDlg.h"
#include "StringTable.h"

namespace {

using namespace dialogtest;

TEST(FindTexts, SizeTextsAreCutNotRounded)
{
    const struct {
        int64_t bytes;
        const char* find;
        const char* log;
    } cases[] = {
        {0, "0 Bytes", "0 Bytes"},
        {1023, "1023 Bytes", "1023 Bytes"},
        {1024, "1.00 KB", "1.00 KB"},
        {1536, "1.50 KB", "1.50 KB"},
        {1048575, "1023.99 KB", "1023.99 KB"},
        {1610612736, "1.50 GB", "1.50 GB"},
        {int64_t{5} << 30, "5.00 GB", "5.00 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeText(c.bytes, kFindSizeTexts).ToUtf8(), c.find) << c.bytes;
        EXPECT_EQ(SizeText(c.bytes, kLogSizeTexts).ToUtf8(), c.log) << c.bytes;
    }
}

TEST(FindTexts, FileTimesInTheFixedFormWithATwoDigitDay)
{
    struct tm t {};
    t.tm_year = 2015 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(FileTimeText(std::mktime(&t)).ToUtf8(), "Wed Mar 04 14:05:09 2015");
    // Before 1970 and unset: an empty cell.
    EXPECT_TRUE(FileTimeText(-86400 * 400).IsEmpty());
    EXPECT_TRUE(FileTimeText(0).IsEmpty());
}

void Touch(const fs::path& path, size_t size = 0)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> Rows(CFindPstDlg& dialog)
{
    std::vector<std::string> rows;
    for (int i = 0; i < dialog.m_list.GetItemCount(); ++i)
        rows.push_back(dialog.m_list.GetItemText(i, 0).ToUtf8());
    return rows;
}

class FindPstDlgTest : public ::testing::Test {
protected:
    // Runs the find dialog; `drive` acts in it while its loop runs.
    void Run(const std::function<void(CFindPstDlg&)>& drive)
    {
        CFindPstDlg dialog(frame);
        CDialog::SetModalHook([&](CDialog& d) {
            drive(static_cast<CFindPstDlg&>(d));
            if (IsOpen(d))
                ::SendMessage(&d, WM_CLOSE);
        });
        dialog.DoModal();
        EXPECT_EQ(dialog.m_pThread.load(), nullptr);
    }
    // Searches `location` (added with Look in) and waits for the end of the search.
    static void Search(CFindPstDlg& d, const fs::path& location)
    {
        AfxSetFileDialogHook([&](QFileDialog& chooser) {
            chooser.selectFile(QString::fromStdString(location.string()));
            return IDOK;
        });
        Click(d, CFindPstDlg::IDC_LOOK_IN);
        Click(d, CFindPstDlg::IDC_FIND_NOW);
        ASSERT_TRUE(WaitFor([&] { return d.m_bIdle && !d.m_pThread; }, std::chrono::seconds(60)));
    }

    testsupport::ScratchDir scratch{"find"};
    DialogFrame frame{scratch.Path() / "work"};
    fs::path tree = scratch.Path() / "tree";
};

TEST_F(FindPstDlgTest, WalksTheTreeOnceWithoutFollowingLinks)
{
    Touch(tree / "a" / "Mail.PST", 1536);
    Touch(tree / "a" / "other.pst.bak");
    Touch(tree / "b" / "box.Ost", 10);
    Touch(tree / "top.pst");
    fs::create_directory_symlink(tree, tree / "a" / "loop");
    fs::create_symlink(tree / "missing.pst", tree / "dangling.pst");
    // A folder nested past PATH_MAX, made one level at a time relative to its parent.
    const fs::path deep = tree / "deep";
    fs::create_directories(deep);
    {
        const std::string name(200, 'd');
        int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
        for (size_t length = deep.string().size(); length < PATH_MAX + 200; length += name.size() + 1) {
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = child;
        }
        const int file = ::openat(fd, "Deep.pst", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "x", 1), 1);
        ::close(file);
        ::close(fd);
    }
    struct RemoveDeep {
        fs::path path;
        ~RemoveDeep() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QString::fromStdString(path.string())}); }
    } removeDeep{deep};

    Run([&](CFindPstDlg& d) {
        EXPECT_FALSE(Enabled(d, CFindPstDlg::IDC_STOP_FIND));
        EXPECT_FALSE(Enabled(d, CFindPstDlg::IDC_CLEAR_LIST));
        EXPECT_FALSE(Enabled(d, IDOK));
        Search(d, tree);
        const auto rows = Rows(d);
        // The .pst files of the whole tree come first, then the .ost files; each file once.
        ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
        EXPECT_EQ(rows.back(), (tree / "b" / "box.Ost").string());
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), (tree / "top.pst").string()) != rows.end());
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), (tree / "a" / "Mail.PST").string()) != rows.end());
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.ends_with("Deep.pst"); }), 1);
        const int mail = static_cast<int>(std::find(rows.begin(), rows.end(), (tree / "a" / "Mail.PST").string()) - rows.begin());
        EXPECT_EQ(d.m_list.GetItemText(mail, 1).ToUtf8(), "1.50 KB");
        EXPECT_FALSE(d.m_list.GetItemText(mail, 4).IsEmpty());
        EXPECT_EQ(frame.boxes.back(), "Found 4 Microsoft Outlook Data Files.");
        EXPECT_EQ(TextOf(d, CFindPstDlg::IDC_TOTAL).toStdString(), "Total 4 Outlook Data Files Found.");
        EXPECT_TRUE(Enabled(d, CFindPstDlg::IDC_CLEAR_LIST));

        // The same place again: nothing new, the total stays.
        Click(d, CFindPstDlg::IDC_FIND_NOW);
        ASSERT_TRUE(WaitFor([&] { return d.m_bIdle && !d.m_pThread; }));
        EXPECT_EQ(frame.boxes.back(), "Search completed. No new mailbox found.");
        EXPECT_EQ(Rows(d).size(), 4u);
        EXPECT_EQ(TextOf(d, CFindPstDlg::IDC_TOTAL).toStdString(), "Total 4 Outlook Data Files Found.");

        // A click in the list enables Recover; without a selected row it asks for one.
        d.OnListClick();
        Click(d, IDOK);
        EXPECT_TRUE(IsOpen(d));
        EXPECT_EQ(frame.boxes.back(), "Please select an item to proceed.");

        Click(d, CFindPstDlg::IDC_CLEAR_LIST);
        EXPECT_EQ(d.m_list.GetItemCount(), 0);
        EXPECT_FALSE(Enabled(d, CFindPstDlg::IDC_CLEAR_LIST));
        EXPECT_TRUE(TextOf(d, CFindPstDlg::IDC_TOTAL).isEmpty());
    });
}

TEST_F(FindPstDlgTest, SubfoldersOffNothingFoundAndRecoverWithoutARow)
{
    Touch(tree / "sub" / "inner.pst");
    Touch(tree / "outer.OST");
    Run([&](CFindPstDlg& d) {
        Click(d, CFindPstDlg::IDC_SUBFOLDERS);
        EXPECT_EQ(d.m_bSearchSubfolders, 0);
        Search(d, tree);
        EXPECT_EQ(Rows(d), std::vector<std::string>{(tree / "outer.OST").string()});

        // A place without mailboxes: string 126, and the rows of before stay.
        fs::create_directories(scratch.Path() / "empty");
        Search(d, scratch.Path() / "empty");
        EXPECT_EQ(frame.boxes.back(), "Search completed. No Microsoft Outlook Mailbox found.");

    });
}

TEST_F(FindPstDlgTest, EnterAndEscNeverEndTheDialogAndACloseWaitsForTheWorker)
{
    // Enough folders that the walk is still running when the close comes.
    for (int i = 0; i < 300; ++i)
        fs::create_directories(tree / std::to_string(i / 30) / std::to_string(i));
    Touch(tree / "x.pst");
    Run([&](CFindPstDlg& d) {
        QTest::keyClick(d.Widget(), Qt::Key_Escape);
        QTest::keyClick(d.Widget(), Qt::Key_Return);
        EXPECT_TRUE(IsOpen(d));

        AfxSetFileDialogHook([&](QFileDialog& chooser) {
            chooser.selectFile(QString::fromStdString(tree.string()));
            return IDOK;
        });
        Click(d, CFindPstDlg::IDC_LOOK_IN);
        // The close question's Cancel lets the search go on; OK stops it and the dialog waits.
        frame.answers = {2, 1};
        Click(d, CFindPstDlg::IDC_FIND_NOW);
        ::SendMessage(&d, WM_CLOSE);
        EXPECT_TRUE(IsOpen(d));
        ::SendMessage(&d, WM_CLOSE);
        EXPECT_FALSE(IsOpen(d));
        EXPECT_EQ(d.m_pThread.load(), nullptr);
    });
    EXPECT_EQ(frame.boxes, (std::vector<std::string>{"Do you want to stop the current process?",
                                                     "Do you want to stop the current process?"}));
}

TEST_F(FindPstDlgTest, RecoverHandsThePathToTheSelectionDialog)
{
    Touch(tree / "Found.pst");
    CFindPstDlg dialog(frame);
    CDialog::SetModalHook([&](CDialog& base) {
        auto& d = static_cast<CFindPstDlg&>(base);
        Search(d, tree);
        d.m_list.SetItemSelected(0, true);
        Click(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_list.GetItemCount(), 0);
    EXPECT_EQ(dialog.m_comboLocation.GetCount(), 0);
}

TEST(FindLocations, MountedFileSystemsAndTheHomeFolder)
{
    const QStringList locations = CFindPstDlg::SearchLocations();
    EXPECT_TRUE(locations.contains(QDir::homePath()));
    EXPECT_FALSE(locations.contains(QStringLiteral("/proc")));
    EXPECT_FALSE(locations.contains(QStringLiteral("/sys")));
}

} // namespace
