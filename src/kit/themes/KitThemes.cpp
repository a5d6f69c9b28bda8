#include "KitThemes.h"

#include <array>

namespace {

constexpr std::array<KitTheme, 10> kThemes = {{
    {0, 32809, u"Office 2007 &Blue Theme", KitLook::Office2007Blue},
    {1, 32810, u"Office 2007 B&lack Theme", KitLook::Office2007Black},
    {2, 32811, u"Office 2007 &Silver Theme", KitLook::Office2007Silver},
    {3, 32812, u"Office 2007 &Aqua Theme", KitLook::Office2007Aqua},
    {4, 32813, u"Office 2010 Bl&ue Theme", KitLook::Office2010Blue},
    {5, 32814, u"Office 2010 Bla&ck Theme", KitLook::Office2010Black},
    {6, 32815, u"Office 2010 Sil&ver Theme", KitLook::Office2010Silver},
    {7, 32816, u"Office 2013", KitLook::Office2013},
    {8, 32875, u"Office 2016 Colorful Theme", KitLook::Office2016Colorful},
    {9, 32876, u"Office 2016 White Theme", KitLook::Office2016White},
}};

} // namespace

const KitTheme& ThemeForAppTheme(int appTheme)
{
    return appTheme >= 0 && appTheme < static_cast<int>(kThemes.size()) ? kThemes[appTheme] : kThemes[8];
}

const KitTheme* ThemeForCommand(UINT command)
{
    for (const KitTheme& theme : kThemes)
        if (theme.command == command)
            return &theme;
    return nullptr;
}

KitLook DrawnLook(KitLook look)
{
    switch (look) {
    case KitLook::Office2007Silver:
    case KitLook::Office2010Silver:
    case KitLook::Office2013:
    case KitLook::Office2016White:
        return KitLook::Office2016White;
    default:
        return KitLook::Office2016Colorful;
    }
}

