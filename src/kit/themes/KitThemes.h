#pragma once
// The theme table: the looks that the AppTheme setting and the theme commands name, without any
// widget, so that the frame's own logic can pick a theme headless.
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
