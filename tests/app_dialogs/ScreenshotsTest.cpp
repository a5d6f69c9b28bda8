// Pictures of the dialogs for review: with QUORVAN_SCREENSHOT_DIR set (scripts/screenshots), each
// dialog in its states is grabbed to a PNG there; otherwise the test is skipped.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPixmap>
#include <fstream>

#include "DetectFileDlg.h"
#include "DialogTestSupport.h"
#include "FileDialogs.h"
#include "FindPstDlg.h"
#include "ProgressDlgs.h"
#include "SaveMsgEmlDlg.h"
#include "SavedScans.h"
#include "ScanFileDlgs.h"
#include "TraversePstFileDlg.h"
#include "KitThemes.h"
#include "VisualManager.h"

namespace {

using namespace dialogtest;

// Opens the dialogs one after another and saves pictures of them. Each block sets a modal hook
// before its DoModal; the hook gets the running dialog, fills it where needed, grabs it and then
// ends or closes it so that DoModal can return. The blocks share one frame and one scratch
// directory, so what a block changes in the frame or in global settings is still there for the
// next one unless it is put back.
void Grab(CDialog& dialog, const QString& name)
{
    const QString folder = qEnvironmentVariable("QUORVAN_SCREENSHOT_DIR");
    QWidget* widget = dialog.Widget();
    widget->show();
    // Lets the event loop run for 50 ms, so that showing, layout and painting are done before the
    // grab.
    QTest::qWait(50);
    // Saving fails when the folder cannot be written to; being an EXPECT, that marks the test
    // failed and the remaining pictures are still tried.
    EXPECT_TRUE(widget->grab().save(folder + u'/' + name + QStringLiteral(".png")));
}

TEST(Screenshots, Dialogs)
{
    // An empty value counts as unset, since the file names would otherwise begin with a bare slash
    // and point at the root directory.
    if (qEnvironmentVariableIsEmpty("QUORVAN_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
    // In the look the program starts with on a fresh installation (AppTheme 8), as the user sees them.
    CBCGPVisualManager::SetLook(ThemeForAppTheme(8).look);
    testsupport::ScratchDir scratch{"shots"};
    DialogFrame frame{scratch.Path() / "work"};
    const fs::path mailbox = scratch.Path() / "Mail" / "Outlook.pst";
    fs::create_directories(mailbox.parent_path());
    // The file exists and has a size of 5000 bytes, but its content is no mailbox.
    std::ofstream(mailbox) << std::string(5000, 'x');

    {
        CTraversePstFileDlg selection(frame.MailboxSelection());
        frame.m_bLoadedScan = 0;
        CDialog::SetModalHook([&](CDialog& d) {
            auto& s = static_cast<CTraversePstFileDlg&>(d);
            s.SetSourcePath(CString::FromUtf8(mailbox.string()));
            Grab(d, QStringLiteral("selection"));
            // The same running dialog is switched to its second layout, so one DoModal yields two
            // pictures.
            s.ShowProgressLayout();
            Grab(d, QStringLiteral("selection-progress"));
            CDetectFile detect(frame, frame, nullptr, &s);
            // Set from within the selection dialog's hook: the detection box runs nested in it and
            // is ended first, then the selection dialog itself.
            CDialog::SetModalHook([&](CDialog& box) {
                Grab(box, QStringLiteral("detection"));
                box.EndDialog(IDCANCEL);
            });
            detect.DoModal();
            d.EndDialog(IDCANCEL);
        });
        selection.DoModal();
    }
    {
        CFindPstDlg find(frame);
        CDialog::SetModalHook([&](CDialog& d) {
            auto& f = static_cast<CFindPstDlg&>(d);
            // The shift gives three magnitudes of file size: 1536 bytes, then 1536 * 1024 =
            // 1572864, then 1610612736, about 1.5 KB, 1.5 MB and 1.5 GB.
            for (int i = 0; i < 3; ++i)
                f.AddUnlessListed(FoundMailbox{CString::FromUtf8("/home/user/Mail/Archive" + std::to_string(i) + ".pst"),
                                               int64_t{1536} << (10 * i), 1420070400, 1700000000, 1700000000});
            Grab(d, QStringLiteral("find-results"));
            ::SendMessage(&d, WM_CLOSE);
        });
        find.DoModal();
    }
    {
        // Set before the index path is asked for below. The setting belongs to no object of this
        // test, so the end of the block puts it back to empty.
        savedscans::SetProgramFolder(CString::FromUtf8((scratch.Path() / "program").string()));
        for (int i = 0; i < 3; ++i) {
            const fs::path file = scratch.Path() / ("QuorvanScanInfo_Monday, March " + std::to_string(i + 1) + ", 2026, 10_00_00.DAT");
            std::ofstream(file) << "x";
            SaveScanInfoXml scan{CString::FromUtf8(file.filename().string()), CString::FromUtf8(file.string()),
                                 CString(u"Outlook"), CString::FromUtf8(mailbox.string()),
                                 CString::FromUtf8("Monday, March " + std::to_string(i + 1) + ", 2026, 10_00_00")};
            savedscans::AppendIndexEntry(savedscans::IndexPath(), savedscans::BuildIndexEntry(scan));
        }
        CLoadScanInformationList scans(frame, frame);
        CLoadScanInformationDlg load(scans);
        CDialog::SetModalHook([&](CDialog& d) {
            Grab(d, QStringLiteral("load-scan"));
            ::SendMessage(&d, WM_CLOSE);
        });
        load.DoModal();
        savedscans::SetProgramFolder(CString());
    }
    {
        CSaveScanInfoDlg save(frame, frame.m_strScanSaveFolder, frame.m_strScanCopyPath);
        CDialog::SetModalHook([&](CDialog& d) {
            Grab(d, QStringLiteral("save-scan"));
            ::SendMessage(&d, WM_CLOSE);
        });
        save.DoModal();
    }
    // The notice after a load, and after one whose free space was not known for sure.
    for (const bool unsure : {false, true}) {
        // Set before the summary dialog is built on the frame; the last member is what differs
        // between the two rounds.
        frame.m_loadOutcome = {false, 7, {}, unsure};
        CRecoverySummaryDialog summary(frame.Request(), frame, frame);
        CDialog::SetModalHook([&](CDialog& d) {
            // Two names, because the second round would otherwise overwrite the first picture.
            Grab(d, unsure ? QStringLiteral("summary-free-space-unsure") : QStringLiteral("summary"));
            d.EndDialog(IDCANCEL);
        });
        summary.DoModal();
    }
    // Without this the dialogs below would run on a frame that still holds the last round's
    // outcome.
    frame.m_loadOutcome = {};
    {
        CShowProgressDlg loading(frame, frame);
        CDialog::SetModalHook([&](CDialog& d) {
            auto& l = static_cast<CShowProgressDlg&>(d);
            // Position 4 in a range of 0 to 10 shows the bar 40 percent full.
            l.m_progress.SetRange32(0, 10);
            l.m_progress.SetPos(4);
            Grab(d, QStringLiteral("loading"));
            d.EndDialog(IDCANCEL);
        });
        loading.DoModal();
    }
    // The export dialog: waiting (no mail given, so no worker starts), and finished.
    for (const int32_t done : {0, 1}) {
        CSaveMsgEmlDlg exporting(frame, frame.m_pfnOpenDocument);
        // Set before DoModal, so that the dialog already opens in the state to be pictured.
        exporting.m_bDoneMode = done;
        CDialog::SetModalHook([&](CDialog& d) {
            Grab(d, done ? QStringLiteral("export-finished") : QStringLiteral("export-waiting"));
            d.EndDialog(IDCANCEL);
        });
        exporting.DoModal();
    }
}

} // namespace
