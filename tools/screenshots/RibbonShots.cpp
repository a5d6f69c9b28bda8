// screenshots: the ribbon, each category, the Style menu and the application menu open, and the
// status bar during the load and after it. Until the main window exists, the ribbon is built from the
// kit as the frame's ribbon table says (labels, command ids, image strips and indexes).
#include <QApplication>
#include <QMenu>
#include <QToolButton>

#include "Artwork.h"
#include "RecoverySession.h"
#include "RibbonBar.h"
#include "ShotHost.h"
#include "Shots.h"
#include "StringTable.h"
#include "VisualManager.h"

namespace {

constexpr UINT kSmallImages = 192, kLargeImages = 188;
constexpr UINT kCalendarSmallImages = 204, kCalendarLargeImages = 198;
constexpr UINT IDS_STYLE_TOOLTIP = 121;
constexpr UINT IDS_STYLE_DESCRIPTION = 123;
constexpr UINT IDS_DISPLAY_NAME = 231;

struct ButtonRow {
    UINT id;
    const char16_t* label;
    int smallImage, largeImage;
};

void AddButtons(CBCGPRibbonPanel* panel, std::initializer_list<ButtonRow> rows)
{
    for (const ButtonRow& row : rows)
        panel->Add(new CBCGPRibbonButton(row.id, row.label, row.smallImage, row.largeImage));
}

// The main window's ribbon over the whole width of the window, in the theme of `themeCommand`.
class RibbonWindow {
public:
    explicit RibbonWindow(UINT themeCommand = 32875) : m_host(1000)
    {
        CBCGPVisualManager::SetLook(ThemeForCommand(themeCommand)->look);
        m_host.m_nThemeCommand = themeCommand;
        m_ribbon.Create(&m_host);
        Fill();
        m_host.AddBar(m_ribbon.Widget());
    }
    ~RibbonWindow() { CBCGPVisualManager::SetLook(ThemeForCommand(32875)->look); }

    CBCGPRibbonBar& Ribbon() { return m_ribbon; }
    QWidget* Widget() const { return m_host.Widget(); }
    QToolButton* Button(const char* objectName) const { return Widget()->findChild<QToolButton*>(objectName); }

private:
    void Fill()
    {
        m_ribbon.SetApplicationButton(LoadBitmapResource(208), u"File", CString::Load(IDS_DISPLAY_NAME));
        AddButtons(m_ribbon.AddMainCategory(u"Main Menu", kSmallImages, kLargeImages),
                   {{32784, u"Select Outlook Mailbox", 0, 0}, {32793, u"Save Deleted Items", 1, 1}, {32785, u"Exit", 3, 3}});

        CBCGPRibbonCategory* home = m_ribbon.AddCategory(u"Home", kSmallImages, kLargeImages);
        AddButtons(home->AddPanel(u"Home"), {{32784, u"Select Outlook Mailbox", 0, 0},
                                             {32793, u"Save Deleted Items", 1, 1},
                                             {110, u"Find Message", 6, 6}});
        AddButtons(home->AddPanel(u"Scan Info"), {{270, u"Save Scan", 19, 19}, {273, u"Load Scan", 20, 20}});
        AddButtons(m_ribbon.AddCategory(u"View", kSmallImages, kLargeImages)->AddPanel(u"View"),
                   {{32778, u"Switch Reading Pane", 4, 4}, {32786, u"Log Report", 5, 5}});
        AddButtons(m_ribbon.AddCategory(u"Tools", kSmallImages, kLargeImages)->AddPanel(u"Tools"),
                   {{32775, u"Update Wizard", 7, 7}});
        CBCGPRibbonPanel* mode =
            m_ribbon.AddCategory(u"Calendar", kCalendarSmallImages, kCalendarLargeImages)->AddPanel(u"Mode", 7);
        AddButtons(mode, {{2001, u"Day", 7, 5}, {2002, u"Work Week", 8, 6}, {2003, u"Week", 9, 7}, {2004, u"Month", 10, 8}});
        auto* goTo = mode->Add(new CBCGPRibbonButton(0, u"GoTo", 6, 4));
        goTo->SetMenu({{32821, u"Today"}, {33021, u"Go To Date"}});
        AddButtons(m_ribbon.AddCategory(u"Help", kSmallImages, kLargeImages)->AddPanel(u"Help"),
                   {{32789, u"Help Topics", 10, 10},
                    {32791, u"Support", 12, 12},
                    {32792, u"Knowledgebase", 13, 13},
                    {32781, u"Enquiry", 14, 14},
                    {57664, u"About", 15, 15}});

        auto* style = new CBCGPRibbonButton(32830, u"Style");
        std::vector<RibbonMenuItem> themes;
        for (UINT command : {32875u, 32876u})
            themes.push_back({command, ThemeForCommand(command)->label});
        style->SetMenu(std::move(themes), true);
        style->SetToolTipText(CString::Load(IDS_STYLE_TOOLTIP));
        style->SetDescription(CString::Load(IDS_STYLE_DESCRIPTION));
        m_ribbon.AddToTabs(style);
        m_ribbon.RecalcLayout();
    }

    ShotHost m_host;
    CBCGPRibbonBar m_ribbon;
};

QImage CategoryShot(int index, UINT themeCommand = 32875)
{
    RibbonWindow window(themeCommand);
    window.Ribbon().SetActiveCategory(window.Ribbon().GetCategory(index));
    return GrabWidget(window.Widget());
}

// The ribbon with the menu that `open` pops up; the menu is closed again.
QImage MenuShot(const std::function<QMenu*(RibbonWindow&)>& open)
{
    RibbonWindow window;
    GrabWidget(window.Widget()); // laid out before the menu is placed under its button
    QMenu* menu = open(window);
    const QImage picture = GrabWithMenu(window.Widget(), menu);
    if (menu)
        menu->close();
    return picture;
}

QMenu* OpenStyleMenu(RibbonWindow& window)
{
    if (QToolButton* style = window.Button("KitTabRowButton"))
        style->click();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QMenu* OpenApplicationMenu(RibbonWindow& window)
{
    QToolButton* file = window.Button("KitAppButton");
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
    const auto& pictures = session.StatusBar().GetLoadPictures();
    if (pictures.empty())
        return QImage();
    for (const auto& picture : pictures)
        if (std::any_of(picture.text.begin(), picture.text.end(), [](QChar c) { return c.unicode() >= 0x3000; }))
            return picture.image;
    return pictures.back().image;
}

} // namespace

void AddRibbonShots(ShotTable& table)
{
    const char* categories[] = {"home", "view", "tools", "calendar", "help"};
    for (int index = 0; index < static_cast<int>(std::size(categories)); ++index)
        table.push_back({QStringLiteral("ribbon-%1").arg(categories[index]),
                         [index](RecoverySession&) { return CategoryShot(index); }});
    table.push_back({"ribbon-home-white-theme", [](RecoverySession&) { return CategoryShot(0, 32876); }});
    table.push_back({"ribbon-style-menu", [](RecoverySession&) { return MenuShot(OpenStyleMenu); }});
    table.push_back({"ribbon-application-menu", [](RecoverySession&) { return MenuShot(OpenApplicationMenu); }});
}

void AddStatusBarShots(ShotTable& table)
{
    table.push_back({"statusbar-loading", LoadStatusShot});
    table.push_back({"statusbar-after-load",
                     [](RecoverySession& session) { return GrabWidget(session.StatusBar().Widget()->window()); }});
}
