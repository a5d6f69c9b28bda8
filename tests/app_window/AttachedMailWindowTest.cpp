// The program's own window on a recovered mail that carries another mail: the reading pane lists the
// attached mail by its subject, its file is the whole mail (with the mail's own attachment), and a
// failed open names it as the list shows it. With the reading pane beside the list, the mail grid
// shows Subject and Date within its width.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include "AppDialogs.h"
#include "Dialog.h"
#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "QuorvanApp.h"
#include "ReadingBody.h"
#include "ReadingPaneFormView.h"
#include "Shell.h"
#include "TestTemp.h"
#include "TraversePstFile.h"

namespace attachedmail {
namespace {

namespace fs = std::filesystem;

// One deleted mail in the Inbox with a file and a mail attached; the attached mail has a file of its own.
constexpr const char* kDescription = R"({
  "folders": [{"path": "Inbox", "items": [{
    "kind": "mail", "subject": "Quarterly figures",
    "from": {"name": "Ada Lindqvist", "email": "ada@example.org"},
    "to": [{"name": "Bruno Okafor", "email": "bruno@example.org"}],
    "delivery_time": "2024-03-01T09:30:00Z",
    "body": "The figures are attached.",
    "attachments": [
      {"name": "figures.csv", "text": "quarter,total\nQ1,1234\n"},
      {"embedded": {"kind": "mail", "subject": "Earlier figures: Q4/Q3",
                    "from": {"name": "Chen Wei", "email": "chen@example.org"},
                    "delivery_time": "2024-02-01T08:00:00Z",
                    "body": "The figures of last quarter.",
                    "attachments": [{"name": "q4.txt", "text": "Q4,999\n"}]}}],
    "delete": true}]}]
})";

bool WriteDeletedMailbox(const fs::path& folder, const fs::path& out)
{
    const fs::path spec = folder / "attached.json";
    QFile file(QString::fromStdString(spec.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(kDescription) < 0)
        return false;
    file.close();
    QProcess mkpst;
    mkpst.start(QStringLiteral(QUORVAN_MKPST_EXE), {QStringLiteral("--out"), QString::fromStdString(out.string()),
                                                    QStringLiteral("--spec"), QString::fromStdString(spec.string())});
    const bool ran =
        mkpst.waitForFinished(120000) && mkpst.exitStatus() == QProcess::NormalExit && mkpst.exitCode() == 0;
    EXPECT_TRUE(ran) << mkpst.readAllStandardError().toStdString();
    return ran && fs::exists(out);
}

std::string WholeFile(const CString& path)
{
    QFile file(path.q());
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The program started on the mailbox, recovered and loaded, with its mail library registered as the
// program's start registers it.
class AttachedMailWindowTest : public ::testing::Test, protected apptest::ProgramRun {
protected:
    void SetUp() override
    {
        const fs::path mailbox = scratch.Path() / "attached.pst";
        ASSERT_TRUE(WriteDeletedMailbox(scratch.Path(), mailbox));
        RegisterMapiProviders();
        ASSERT_TRUE(Start(mailbox));
        ASSERT_TRUE(WaitFor([&] { return Idle() && frame->m_bItemsLoaded; }, std::chrono::seconds(120)));
        pane = dynamic_cast<CReadingPaneFormView*>(frame->m_hReadingPane);
        ASSERT_NE(pane, nullptr);
    }
    void TearDown() override { AfxSetShellOpenHook(nullptr); }

    CReadingPaneFormView* pane = nullptr;
};

TEST_F(AttachedMailWindowTest, TheReadingPaneListsTheAttachedMailByItsSubjectAndItsFileIsTheMail)
{
    // The load shows the Inbox and its one mail in the reading pane.
    ASSERT_TRUE(WaitFor([&] { return Idle() && pane->m_arrAttachmentNames.size() == 2; }, std::chrono::seconds(60)))
        << pane->m_arrAttachmentNames.size() << " attachments listed";
    EXPECT_EQ(pane->m_editSubject.GetWindowText().ToUtf8(), "Quarterly figures");
    ASSERT_EQ(pane->m_arrAttachmentPaths.size(), 2u);
    EXPECT_EQ(pane->m_arrAttachmentNames[0].ToUtf8(), "figures.csv");
    EXPECT_EQ(pane->m_arrAttachmentNames[1].ToUtf8(), "Earlier figures: Q4/Q3.eml");
    EXPECT_EQ(pane->m_listAttachments.GetItemText(1, 0).ToUtf8(), "Earlier figures: Q4/Q3.eml");

    // The file behind the row is the attached mail as a mail file, its own attachment inside, and it
    // lies directly in the temporary folder.
    const fs::path mailFile(pane->m_arrAttachmentPaths[1].ToUtf8());
    EXPECT_EQ(mailFile.parent_path(), fs::path(CString(frame->m_szTempFolder).ToUtf8()).lexically_normal());
    const std::string mail = WholeFile(pane->m_arrAttachmentPaths[1]);
    EXPECT_GT(mail.size(), 200u);
    EXPECT_NE(mail.find("Subject: Earlier figures: Q4/Q3"), std::string::npos) << mail.substr(0, 400);
    EXPECT_NE(mail.find("q4.txt"), std::string::npos);
    EXPECT_EQ(mail.find("fileno"), std::string::npos);
    EXPECT_EQ(WholeFile(pane->m_arrAttachmentPaths[0]), "quarter,total\nQ1,1234\n");

    // Opening it hands that file to the desktop; when nothing there opens it, the message names the
    // attachment as the list shows it, not the temporary file.
    std::vector<std::string> opened;
    AfxSetShellOpenHook([&](const QString& target) {
        opened.push_back(target.toStdString());
        return false;
    });
    pane->m_listAttachments.SetItemSelected(1, true);
    boxes.clear();
    pane->SendMessage(WM_COMMAND, MAKEWPARAM(1273, NM_DBLCLK));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], mailFile.string());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"Earlier figures: Q4/Q3.eml\""), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].find(mailFile.filename().string()), std::string::npos) << boxes[0];
}

TEST_F(AttachedMailWindowTest, BesideTheReadingPaneTheMailGridKeepsItsTextColumnsReadable)
{
    ASSERT_TRUE(WaitFor([&] { return Idle() && !pane->m_arrAttachmentNames.empty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(frame->m_nCurrentModule, kPageMail);
    if (frame->m_nReadingPanePos != 1)
        frame->OnSwitchReadingPane();
    ASSERT_EQ(frame->m_nSplitterLayout, kLayoutSideBySide);
    auto* mail = dynamic_cast<CMailView*>(frame->m_pMailView);
    ASSERT_NE(mail, nullptr);
    QTreeView* tree = mail->Grid().GetTreeView();
    QHeaderView* header = mail->Grid().GetHeader();
    QCoreApplication::processEvents();
    const int room = tree->viewport()->width();
    ASSERT_GT(room, 0);
    // From, To, Subject and Date show eight characters each at least (with the cells' margins); the
    // date is whole where the grid has room for it beside the others, and where the grid is too
    // narrow even for eight characters each, what it cannot show scrolls into view.
    const int floor = 10 * tree->fontMetrics().averageCharWidth();
    const int date = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(6);
    for (int column = 3; column <= 6; ++column) {
        EXPECT_FALSE(header->isSectionHidden(column));
        EXPECT_GE(header->sectionSize(column), floor) << "column " << column;
    }
    const bool room4All = header->sectionPosition(3) + 3 * floor + date <= room;
    if (room4All) {
        EXPECT_GE(header->sectionSize(6), date) << "the date is cut short";
        EXPECT_LE(header->sectionViewportPosition(6) + header->sectionSize(6), room);
    }
    EXPECT_EQ(tree->horizontalScrollBar()->isVisible(), header->length() > room);

    // Below the list again, the grid has its own widths back.
    frame->OnSwitchReadingPane();
    EXPECT_EQ(frame->m_nSplitterLayout, kLayoutStacked);
    EXPECT_FALSE(mail->Grid().IsCompactColumns());
}

} // namespace
} // namespace attachedmail
