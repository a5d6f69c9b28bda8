// screenshots: a picture of every view and dialog of the program, taken offscreen after a real scan
// and load of a sample mailbox. Each shot is one row of a table: its name (the PNG's file name) and
// the function that brings the program into the state it shows and takes the picture.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <vector>

class QMenu;
class QWidget;
class CDialog;
class RecoverySession;

struct Shot {
    QString name; // the file is name + ".png"
    std::function<QImage(RecoverySession&)> take;
};

// The table of shots, in the order they are taken.
using ShotTable = std::vector<Shot>;

// The shots of each part of the window; each appends its rows.
void AddRibbonShots(ShotTable& table);
void AddStatusBarShots(ShotTable& table);
void AddDialogShots(ShotTable& table);
// The shots of the whole main window (each module page, the mail page stacked and side by side).
void AddMainWindowShots(ShotTable& table);
// The reading pane with each kind of body, the item previews and the attachment question.
void AddReadingShots(ShotTable& table);
// The navigation bar: the folder tree, each page with its folder pane, the month calendar.
void AddNavigationShots(ShotTable& table);
// The report grids: the mail grid, its menus, the scan list, the task and journal grids.
void AddGridShots(ShotTable& table);
// The contact cards, the notes list and note previews.
void AddCardAndNoteShots(ShotTable& table);
// The calendar module in its four layouts and the Go To Date dialog.
void AddCalendarShots(ShotTable& table);
// The Find Message dialog with the hits of a search.
void AddFindShots(ShotTable& table);
// The save dialogs, Save Options in each layout.
void AddSaveShots(ShotTable& table);

// --- Taking pictures
// The widget as it is drawn now, its layout brought up to date first.
QImage GrabWidget(QWidget* widget);
// The widget with an open popup menu drawn over it where the menu stands on the screen; the picture
// grows to hold the whole menu.
QImage GrabWithMenu(QWidget* widget, QMenu* menu);
// Runs the dialog modally, takes its picture once its modal loop runs, and ends it with Cancel.
QImage GrabModal(CDialog& dialog);
// Waits until every HTML view under `widget` has loaded and painted its page.
void WaitForPages(QWidget* widget);

// The width in pixels of a window of `width` at 96 dots per inch, at the screen's density.
int ScaledWidth(int width);

// --- Reaching a state as a user does
class CMainFrame;
// Clicks the navigation bar's page button (0 Mail, 1 Calendar, 2 Contacts, 3 Tasks, 4 Notes,
// 5 Journal) and waits until what the click started has ended; false when the page did not open.
bool ClickNavigationPage(CMainFrame& frame, int page);
// Runs a command from its ribbon button, as a click does; false when the button is disabled.
bool RunRibbonCommand(CMainFrame& frame, unsigned id);
