#include "Shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "WinThread.h"

namespace {
std::function<bool(const QString&)>& OpenHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}
} // namespace

void AfxSetShellOpenHook(std::function<bool(const QString& target)> hook)
{
    OpenHook() = std::move(hook);
}

bool ShellOpen(const QString& target)
{
    if (target.trimmed().isEmpty())
        return false;
    if (OpenHook())
        return OpenHook()(target);
    // A target with a scheme is a link; anything else names a local file.
    const QUrl url = QUrl(target, QUrl::StrictMode);
    const bool isLink = url.isValid() && url.scheme().size() > 1;
    return QDesktopServices::openUrl(isLink ? url : QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath()));
}

void AfxInstallWaitCursor()
{
    AfxSetWaitCursorHook([](bool) {
        // Workers begin and end the wait on their own threads, and their reports may cross: the
        // user-interface thread follows the depth as it stands when it looks.
        QMetaObject::invokeMethod(qApp, [] {
            static bool shown = false;
            const bool wanted = AfxGetWaitCursorDepth() > 0;
            if (wanted == shown)
                return;
            shown = wanted;
            if (wanted)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        }, Qt::QueuedConnection);
    });
}
