#pragma once
// Themes: the looks that the AppTheme setting and the theme commands name. Office 2016 Colorful and
// White are drawn; every other look is shown as the nearest of the two, keeping its own command.
#include <QColor>
#include <QString>

#include "WinTypes.h"

enum class KitLook {
    Office2007Blue,
    Office2007Black,
    Office2007Silver,
    Office2007Aqua,
    Office2010Blue,
    Office2010Black,
    Office2010Silver,
    Office2013,
    Office2016Colorful,
    Office2016White,
};

struct KitTheme {
    int appTheme;          // the "AppTheme" setting
    UINT command;          // the theme command
    const char16_t* label; // the menu label
    KitLook look;
};

// The theme of an AppTheme value: 0..9 as listed, any other value Office 2016 Colorful (8).
const KitTheme& ThemeForAppTheme(int appTheme);
// The theme of a command, or null for a command that names no theme.
const KitTheme* ThemeForCommand(UINT command);
// The look that is drawn for `look`.
KitLook DrawnLook(KitLook look);

// The colours of a drawn look.
struct KitPalette {
    QColor accent;         // the product colour
    QColor tabRow;         // behind the ribbon's tabs
    QColor tabText;        // the text of the tabs that are not active
    QColor activeTab;      // the active tab, joined to the ribbon below it
    QColor activeTabText;
    QColor ribbon;         // the ribbon's body
    QColor ribbonText;
    QColor panelLabel;
    QColor separator;
    QColor hover, pressed; // buttons under the pointer, pressed
    QColor statusBar, statusText;
    QColor window;         // dialogs and views
};

class CBCGPVisualManager {
public:
    // Applies the look to the whole application; every kit widget follows.
    static void SetLook(KitLook look);
    static KitLook GetLook();
    static KitPalette GetPalette();
    static KitPalette PaletteFor(KitLook look);
    // The style sheet of the kit widgets for a palette.
    static QString StyleSheetFor(const KitPalette& palette);
};
