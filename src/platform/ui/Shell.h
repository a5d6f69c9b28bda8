#pragma once
// What the program asks of the desktop shell: open a document or a link with the user's
// application ("open" verb), and show the wait cursor.
#include <QString>
#include <functional>

// Opens a web address or a file with the desktop's application for it; true when the desktop took
// it. An empty target opens nothing.
bool ShellOpen(const QString& target);
// Test seam: answers ShellOpen instead of the desktop.
void AfxSetShellOpenHook(std::function<bool(const QString& target)> hook);

// Shows the application's wait cursor while AfxBeginWaitCursor's depth is above zero, from any
// thread; call once on the user-interface thread after the application object exists.
void AfxInstallWaitCursor();
