// screenshots: the main window's ribbon, each category, the Style menu and the application menu open,
// and the main window's status bar during the load and after it.
#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <algorithm>

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

constexpr UINT kBlueLook = 32875, kWhiteLook = 32876;

// The ribbon's widget with the commands in the state the loaded session gives them (the bar's own
// update pass runs on a timer that no event loop has run since the load).
QWidget* RibbonWidget(RecoverySession& session)
{
    CMainFrameWnd* window = GetMainFrameWnd(session.Frame());
    if (!window)
        return nullptr;
    window->GetRibbon().UpdateCommands();
    return window->GetRibbon().Widget();
}

QImage CategoryShot(RecoverySession& session, int index, UINT look = kBlueLook)
{
    CMainFrameWnd* window = GetMainFrameWnd(session.Frame());
    if (!window)
        return QImage();
    CBCGPRibbonBar1& ribbon = window->GetRibbon();
    CBCGPRibbonCategory* before = ribbon.GetActiveCategory();
    if (look != kBlueLook)
        session.Frame().OnApplicationLook(look);
    ribbon.SetActiveCategory(ribbon.GetCategory(index));
    const QImage picture = GrabWidget(RibbonWidget(session));
    if (look != kBlueLook)
        session.Frame().OnApplicationLook(kBlueLook);
    ribbon.SetActiveCategory(before);
    return picture;
}

// The ribbon with the menu that `open` pops up; the menu is closed again.
QImage MenuShot(RecoverySession& session, const std::function<QMenu*(QWidget*)>& open)
{
    QWidget* ribbon = RibbonWidget(session);
    if (!ribbon)
        return QImage();
    GrabWidget(ribbon); // laid out before the menu is placed under its button
    QMenu* menu = open(ribbon);
    const QImage picture = GrabWithMenu(ribbon, menu);
    if (menu)
        menu->close();
    return picture;
}

QMenu* OpenStyleMenu(QWidget* ribbon)
{
    if (auto* style = ribbon->findChild<QToolButton*>("KitTabRowButton"))
        style->click();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QMenu* OpenApplicationMenu(QWidget* ribbon)
{
    auto* file = ribbon->findChild<QToolButton*>("KitAppButton");
    if (!file || !file->menu())
        return nullptr;
    // The button's own click would run the menu in a loop of its own; it opens where a click opens it.
    file->menu()->popup(file->mapToGlobal(QPoint(0, file->height())));
    return file->menu();
}

// The status bar's picture while the load showed a folder whose name is not in Latin letters, else
// its last one.
QImage LoadStatusShot(RecoverySession& session)
{
    const auto& pictures = session.LoadStatus().GetLoadPictures();
    if (pictures.empty())
        return QImage();
    for (const auto& picture : pictures)
        if (std::any_of(picture.text.begin(), picture.text.end(), [](QChar c) { return c.unicode() >= 0x3000; }))
            return picture.image;
    return pictures.back().image;
}

QImage AfterLoadStatusShot(RecoverySession& session)
{
    CMainFrameWnd* window = GetMainFrameWnd(session.Frame());
    return window ? GrabWidget(window->GetStatusBar().Widget()) : QImage();
}

} // namespace

void AddRibbonShots(ShotTable& table)
{
    const char* categories[] = {"home", "view", "tools", "calendar", "help"};
    for (int index = 0; index < static_cast<int>(std::size(categories)); ++index)
        table.push_back({QStringLiteral("ribbon-%1").arg(categories[index]),
                         [index](RecoverySession& session) { return CategoryShot(session, index); }});
    table.push_back({"ribbon-home-white-theme",
                     [](RecoverySession& session) { return CategoryShot(session, 0, kWhiteLook); }});
    table.push_back({"ribbon-style-menu", [](RecoverySession& session) { return MenuShot(session, OpenStyleMenu); }});
    table.push_back({"ribbon-application-menu",
                     [](RecoverySession& session) { return MenuShot(session, OpenApplicationMenu); }});
}

void AddStatusBarShots(ShotTable& table)
{
    table.push_back({"statusbar-loading", LoadStatusShot});
    table.push_back({"statusbar-after-load", AfterLoadStatusShot});
}
