// A real mailbox scanned and loaded on the program's workers into the main window: the tree holds
// every recorded folder under the mailbox's root with its count, the page captions show the
// module counts, and the module panes list their folders. With QUORVAN_SCREENSHOT_DIR set, the
// navigation bar's pages are written there as pictures.
#include "NavigationSupport.h"

#include <QDir>

#include "PumpUntil.h"
#include "TestData.h"
#include "TestTemp.h"
#include "TraversePstFile.h"
#include "WorkerThreads.h"

using namespace navtest;

namespace {

bool JobsEnded(const CMainFrame& frame)
{
    return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread && !frame.m_bSecondThreadRunning;
}

void Snap(QWidget* widget, const std::string& name)
{
    const QByteArray dir = qgetenv("QUORVAN_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(QString::fromUtf8(dir));
    widget->grab().save(QString::fromUtf8(dir) + u'/' + QString::fromStdString(name) + QStringLiteral(".png"));
}

} // namespace

TEST(RealMailbox, BothScansFillTheTreeAndTheNavigationBar)
{
    const auto path = testdata::File("aspose-net__SampleOstFile.ost");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no test data";
    for (const bool advance : {false, true}) {
        SCOPED_TRACE(advance ? "Advance Scan" : "normal scan");
        testsupport::ScratchDir scratch{"navigation-load"};
        Window w;
        w.frame.m_szWorkFolder = CString::FromUtf8(scratch.Path().string() + "/").ToUtf16();
        w.frame.m_szTempFolder = CString::FromUtf8((scratch.Path() / "temp").string()).ToUtf16();
        w.frame.m_nPstFormat = PST_FORMAT_UNICODE;
        w.frame.m_bAdvanceScan = advance ? 1 : 0;
        w.frame.m_bFreshScan = 1;
        w.frame.m_bSelectDialogScanned = 1;
        w.frame.m_strSourcePath = CString::FromUtf8(path.string());
        CTraversePstFile dialog;
        dialog.m_strSourcePath = w.frame.m_strSourcePath;
        BeginScanJob(dialog, w.frame);
        ASSERT_TRUE(WaitFor([] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)));
        ASSERT_TRUE(w.frame.StartLoadJob());
        ASSERT_TRUE(WaitFor([&] { return JobsEnded(w.frame); }, std::chrono::seconds(120)));

        CLeftTreeCtrl& tree = w.Tree();
        const FolderRecords& records = w.frame.m_folderRecords;
        ASSERT_GT(records.FolderCount(), 0u);
        EXPECT_EQ(tree.GetItemText(tree.GetRootItem()), w.frame.m_strSourcePath);
        int64_t filed = 0;
        for (size_t i = 0; i < records.FolderCount(); ++i) {
            const itemsintreeview& folder = records.FolderAt(i);
            const CString expected = folder.nItemCount > 0
                                         ? CString(QStringLiteral("%1 (%2)").arg(folder.strName.q()).arg(folder.nItemCount))
                                         : folder.strName;
            EXPECT_EQ(tree.GetItemText(folder.hTreeItem), expected);
            EXPECT_EQ(tree.IsItemBold(folder.hTreeItem), folder.nItemCount > 0);
            EXPECT_EQ(tree.GetCheckState(folder.hTreeItem), 2);
            filed += folder.nItemCount;
        }
        EXPECT_GT(filed, 0);
        const ModuleCounts counts = w.frame.GetModuleCounts();
        COutlookWnd& pages = w.bar->GetPageWnd();
        EXPECT_EQ(pages.GetPageCaption(0).ToUtf8(), counts.mails > 0 ? "Mail (" + std::to_string(counts.mails) + ")" : "Mail");
        EXPECT_EQ(w.frame.m_bFolderTreeEnabled, 1);

        const std::string scan = advance ? "advance" : "normal";
        Snap(w.bar->Widget(), "real-" + scan + "-mail");
        for (int page = 1; page < pages.GetPageCount(); ++page) {
            if (!pages.OnPageButton(page))
                continue;
            CFolderTasksPane* pane = w.bar->GetFolderPane(page);
            EXPECT_TRUE(pane->HasGroup());
            Snap(w.bar->Widget(), "real-" + scan + "-page" + std::to_string(page));
        }
        ASSERT_TRUE(WaitFor([&] { return JobsEnded(w.frame); }, std::chrono::seconds(60)));
    }
}
