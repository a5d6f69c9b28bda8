#include "VisualManager.h"

#include <QApplication>

namespace {

KitLook g_look = KitLook::Office2016Colorful;

} // namespace

KitPalette CBCGPVisualManager::PaletteFor(KitLook look)
{
    KitPalette p;
    p.accent = QColor(0x00, 0x72, 0xC6);
    p.ribbonText = QColor(0x26, 0x26, 0x26);
    p.panelLabel = QColor(0x66, 0x66, 0x66);
    p.window = Qt::white;
    if (DrawnLook(look) == KitLook::Office2016White) {
        p.tabRow = Qt::white;
        p.tabText = QColor(0x44, 0x44, 0x44);
        p.activeTab = Qt::white;
        p.activeTabText = p.accent;
        p.ribbon = Qt::white;
        p.separator = QColor(0xE1, 0xE1, 0xE1);
        p.hover = QColor(0xE5, 0xF1, 0xFB);
        p.pressed = QColor(0xCC, 0xE4, 0xF7);
        p.statusBar = QColor(0xF3, 0xF3, 0xF3);
        p.statusText = QColor(0x44, 0x44, 0x44);
    } else {
        p.tabRow = p.accent;
        p.tabText = Qt::white;
        p.activeTab = QColor(0xF3, 0xF3, 0xF3);
        p.activeTabText = p.accent;
        p.ribbon = QColor(0xF3, 0xF3, 0xF3);
        p.separator = QColor(0xD5, 0xD5, 0xD5);
        p.hover = QColor(0xDD, 0xDD, 0xDD);
        p.pressed = QColor(0xC8, 0xC8, 0xC8);
        p.statusBar = p.accent;
        p.statusText = Qt::white;
    }
    return p;
}

QString CBCGPVisualManager::StyleSheetFor(const KitPalette& p)
{
    // Kit widgets are found by object name, so the sheet leaves every other widget to the style.
    QString sheet = QStringLiteral(R"(
#KitRibbonBar { background: @ribbon; }
#KitTabRow { background: @tabRow; }
#KitTabRow QToolButton { color: @tabText; background: transparent; border: none; padding: 5px 14px 6px 14px; }
#KitTabRow QToolButton:hover { background: @tabHover; }
#KitTabRow QToolButton:checked { color: @activeTabText; background: @activeTab; border: 1px solid @tabBorder; border-bottom: none; }
#KitTabRow QToolButton#KitAppButton { color: white; background: @accent; font-weight: 600; padding: 5px 18px 6px 18px; }
#KitTabRow QToolButton#KitAppButton:hover { background: @accentDark; }
#KitTabRow QToolButton#KitAppButton::menu-indicator { image: none; width: 0px; }
#KitTabRow QToolButton#KitTabRowButton { padding: 5px 10px 6px 10px; }
#KitCategory { background: @ribbon; border-top: 1px solid @tabBorder; border-bottom: 1px solid @separator; }
#KitPanel { background: transparent; }
#KitPanelLabel { color: @panelLabel; }
#KitPanelSeparator { background: @separator; }
#KitCategory QToolButton { color: @ribbonText; background: transparent; border: 1px solid transparent; border-radius: 0px; padding: 2px; }
#KitCategory QToolButton:hover { background: @hover; border-color: @hoverBorder; }
#KitCategory QToolButton:pressed, #KitCategory QToolButton:checked { background: @pressed; border-color: @pressedBorder; }
#KitCategory QToolButton:disabled { color: #A0A0A0; }
#KitCategory QToolButton::menu-indicator { image: none; width: 0px; }
#KitStatusBar { background: @statusBar; }
#KitStatusBar QLabel, #KitStatusBar QToolButton { color: @statusText; background: transparent; border: none; padding: 1px 6px; }
#KitStatusBar QToolButton:hover { background: @statusHover; }
#KitStatusBar QProgressBar { background: white; border: 1px solid @separator; min-height: 10px; max-height: 12px; }
#KitStatusBar QProgressBar::chunk { background: #2E9E55; }
QDialog[kitLook="true"] { background: @window; }
QDialog[kitLook="true"] QPushButton { background: #FDFDFD; color: #262626; border: 1px solid #ABABAB; padding: 3px 12px; min-height: 18px; }
QDialog[kitLook="true"] QPushButton:hover { background: @hover; border-color: @accent; }
QDialog[kitLook="true"] QPushButton:pressed { background: @pressed; }
QDialog[kitLook="true"] QPushButton:default { border: 1px solid @accent; }
QDialog[kitLook="true"] QGroupBox { border: 1px solid @separator; margin-top: 8px; padding-top: 6px; }
QDialog[kitLook="true"] QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: @accent; }
QMenu#KitMenu { background: white; border: 1px solid #C6C6C6; padding: 3px; }
QMenu#KitMenu::item { padding: 6px 24px 6px 28px; color: #262626; }
QMenu#KitMenu::item:selected { background: @hover; }
QMenu#KitMenu::item:disabled { color: #A0A0A0; }
QMenu#KitMenu::icon { left: 8px; }
QMenu#KitMenu::indicator { width: 8px; height: 8px; left: 7px; border: 3px solid transparent; border-radius: 7px; }
QMenu#KitMenu::indicator:checked { background: @accent; border-color: white; }
)");
    const bool white = p.tabRow == QColor(Qt::white);
    const std::pair<const char*, QColor> colours[] = {
        {"@tabRow", p.tabRow}, {"@tabText", p.tabText}, {"@activeTabText", p.activeTabText},
        {"@activeTab", p.activeTab}, {"@accentDark", p.accent.darker(125)}, {"@accent", p.accent},
        {"@ribbonText", p.ribbonText}, {"@ribbon", p.ribbon}, {"@panelLabel", p.panelLabel},
        {"@separator", p.separator}, {"@hoverBorder", white ? QColor(0xCC, 0xE4, 0xF7) : p.hover},
        {"@hover", p.hover}, {"@pressedBorder", white ? QColor(0x99, 0xC9, 0xEF) : p.pressed},
        {"@pressed", p.pressed}, {"@statusBar", p.statusBar}, {"@statusText", p.statusText},
        {"@statusHover", white ? p.hover : p.accent.darker(120)}, {"@window", p.window},
        {"@tabHover", white ? QColor(0xF3, 0xF3, 0xF3) : p.accent.darker(115)},
        {"@tabBorder", white ? QColor(0xD4, 0xD4, 0xD4) : p.activeTab},
    };
    for (const auto& [name, colour] : colours)
        sheet.replace(QLatin1String(name), colour.name());
    return sheet;
}

void CBCGPVisualManager::SetLook(KitLook look)
{
    g_look = look;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(StyleSheetFor(PaletteFor(look)));
}

KitLook CBCGPVisualManager::GetLook()
{
    return g_look;
}

KitPalette CBCGPVisualManager::GetPalette()
{
    return PaletteFor(g_look);
}
