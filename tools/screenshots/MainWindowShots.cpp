// screenshots: the whole main window, once per module page and for the mail page with the reading
// pane below the list and beside it. The program has no main window yet; its shots join the table
// here when it has one.
#include "Shots.h"

QString AddMainWindowShots(ShotTable&)
{
    return QStringLiteral("the main window (module pages 0 to 6, mail page stacked and side by side): "
                          "the program has no main window yet");
}
