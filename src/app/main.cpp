// quorvan [MAILBOX]: the program's window. A mailbox named on the command line waits for the
// start's open command.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "HtmlView.h"
#include "ItemOutputs.h"
#include "MainFrameWnd.h"
#include "MapiProviders.h"
#include "QuorvanApp.h"
#include "SaveDialogs.h"

int main(int argc, char** argv)
{
    kit::PrepareHtmlEngine(); // the HTML view's sandbox and context sharing, before the application exists
    // A mail body is a still document: the view composes it in software, which shows it at once,
    // while the OpenGL path compiles its shaders first on a display without a graphics card
    // (seconds for the first mail on a virtual machine or a remote display).
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication qtApp(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvan Data Recovery"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvan"));

    // The mail and profile libraries and Outlook's application object, found by ProgID.
    RegisterMapiProviders();
    CQuorvanTaldrinFennrawApp app;
    // The engines write through the output library: the save, the exports and the attached mails.
    app.m_pEngineOutputs = &ItemOutputs::Instance();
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
