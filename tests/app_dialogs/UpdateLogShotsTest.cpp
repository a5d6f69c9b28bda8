// Pictures of the log report and of each update wizard page for review: with QUORVAN_SCREENSHOT_DIR
// set (scripts/screenshots) they are grabbed to PNGs there; otherwise the test is skipped.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "DialogTestSupport.h"
#include "FoundItem.h"
#include "LogReportDialog.h"
#include "QuorvanApp.h"
#include "UpdateHost.h"
#include "UpdateWizard.h"
#include "KitThemes.h"
#include "VisualManager.h"

namespace {

using namespace dialogtest;
using namespace updatetest;

// Shows the widget, lets it paint and writes its picture as name.png in the directory from the
// environment. A failed save is reported by EXPECT, so the remaining pictures are still taken.
void Save(QWidget* widget, const QString& name)
{
    widget->show();
    // Running the event loop for 80 ms lets the pending show, layout and paint events arrive
    // before the grab.
    QTest::qWait(80);
    EXPECT_TRUE(widget->grab().save(qEnvironmentVariable("QUORVAN_SCREENSHOT_DIR") + u'/' + name + QStringLiteral(".png")));
}

TEST(Screenshots, LogReportAndUpdateWizard)
{
    if (qEnvironmentVariableIsEmpty("QUORVAN_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QUORVAN_SCREENSHOT_DIR not set";
    // In the look the program starts with on a fresh installation (AppTheme 8), as the user sees them.
    CBCGPVisualManager::SetLook(ThemeForAppTheme(8).look);
    testsupport::ScratchDir scratch{"shots"};
    DialogFrame frame{scratch.Path() / "work"};

    frame.m_dlgLog.AddScanHeaderOrFooter(CString(u"/home/ana/Mail/Outlook.pst"), CString(u"241.07 MB"),
                                         CString(u"Mon 14 Dec 2026 06:51:22"), 0);
    frame.m_dlgLog.AddFolderEntry("Inbox");
    // The third subject mixes an accented letter, a dash and Japanese characters, so the picture
    // also shows how non-ASCII text is drawn.
    const char16_t* subjects[] = {u"Quarterly figures", u"Re: Lunch on Friday?", u"Caf\u00E9 menu \u2014 \u65E5\u672C"};
    int n = 0;
    for (const char16_t* subject : subjects) {
        const CString text(subject);
        // The index runs 0, 1, 2 through the Inbox and starts again at 0 for the contact.
        frame.m_dlgLog.AddItemEntry(&text, n++, ITEM_KIND_MAIL);
    }
    frame.m_dlgLog.AddFolderEntry("Contacts");
    const CString contact(u"Ana Example");
    frame.m_dlgLog.AddItemEntry(&contact, 0, ITEM_KIND_CONTACT);
    frame.m_dlgLog.AddScanHeaderOrFooter(CString(), CString(), CString(u"Mon 14 Dec 2026 06:52:40"), 1);
    // Must be registered before the command below opens the dialog. It takes the picture, then
    // ends the dialog.
    frame.drivers[CMainFrame::kLogReportDialog] = [](CDialog& d) {
        Save(d.Widget(), QStringLiteral("log-report"));
        d.EndDialog(IDCANCEL);
    };
    frame.OnCommand(32786);

    UpdateHost host;
    host.Put(QStringLiteral(".txt"), "8.0.0.1 Faster scans\n");
    QByteArray installer(3 << 20, 'x');
    host.PutInstaller(installer);
    // 3 MiB in chunks of 16384 bytes makes 192 chunks, each held back by the delay, so the
    // download page can be caught with the transfer still under way.
    host.Route(UpdateHost::FilePath(QStringLiteral(".exe")), {{QStringLiteral("chunk"), 16384}, {QStringLiteral("delay"), 0.05}});
    CQuorvanTaldrinFennrawApp app;
    app.m_pAutoUpdater = std::make_unique<CAutoUpdater>(&app);
    CUpdatePropertySheet::SetShowHook([&](CUpdatePropertySheet& sheet) {
        Save(&sheet, QStringLiteral("update-start"));
        sheet.next();
        Save(&sheet, QStringLiteral("update-checking"));
        AfxPumpUntil([&] { return sheet.m_pProcessPage->isComplete(); }, std::chrono::seconds(30));
        Save(&sheet, QStringLiteral("update-found"));
        sheet.next();
        AfxPumpUntil([&] { return sheet.m_pFinalPage->m_stElapsed.GetWindowText().GetLength() > 0; },
                     std::chrono::seconds(30));
        // The condition is never true, so this pumps for the full 600 ms and lets the progress
        // move on before the picture.
        AfxPumpUntil([] { return false; }, std::chrono::milliseconds(600));
        Save(&sheet, QStringLiteral("update-download"));
        // Has to be set before reject(), which asks whether to abort the running download; 1
        // answers OK.
        frame.answers = {1};
        sheet.reject();
    });
    frame.OnCommand(32775);
}

} // namespace
