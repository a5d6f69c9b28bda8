#pragma once
// Themes: the looks that the AppTheme setting and the theme commands name. Office 2016 Colorful and
// White are drawn; every other look is shown as the nearest of the two, keeping its own command.
#include <QColor>
#include <QString>

#include "KitThemes.h"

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
