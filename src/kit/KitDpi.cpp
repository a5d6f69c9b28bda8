/*
 * Sorts screen resolutions into four scale steps for choosing pictures, and scales single pixel
 * values exactly.
 */
#include "KitDpi.h"

#include <cmath>

#include "WidgetWnd.h"

int DpiScaleForLogicalDpi(int logicalDpi)
{
    if (logicalDpi < 120)
        return 100;
    if (logicalDpi < 144)
        return 125;
    if (logicalDpi < 192)
        return 150;
    return 200;
}

int GetDpiScale(const QWidget* widget)
{
    return DpiScaleForLogicalDpi(GetLogicalDpi(widget));
}

UINT ChooseByDpiScale(int scale, UINT at100, UINT at125, UINT at150, UINT at200)
{
    switch (scale) {
    case 125:
        return at125;
    case 150:
        return at150;
    case 200:
        return at200;
    default:
        return at100;
    }
}

int ScaleByKitDpi(int value, const QWidget* widget)
{
    // Uses the real resolution, not the step: at 110 dots per inch, 16 becomes 18 (18.33 rounded),
    // though the step is still 100.
    return static_cast<int>(std::lround(value * GetLogicalDpi(widget) / 96.0));
}
