// quorvan [MAILBOX]: the program's window. A mailbox named on the command line waits for the
// start's open command.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "HtmlView.h"
#include "MainFrameWnd.h"
#include "MapiProviders.h"
#include "QuorvanApp.h"
#include "SaveDialogs.h"

int main(int argc, char** argv)
{
    kit::PrepareHtmlEngine(); // the HTML view's schemes and sandbox, before the application exists
    QApplication qtApp(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvan Data Recovery"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvan"));

    // The mail and profile libraries and Outlook's application object, found by ProgID.
    RegisterMapiProviders();
    CQuorvanTaldrinFennrawApp app;
    InstallWindowSeams(app);
    InstallSaveDialogs();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        app.m_strCommandLineMailbox = QFileInfo(arguments[1]).absoluteFilePath();
    if (!app.InitInstance())
        return app.ExitInstance();
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
