#pragma once
// DPI scale buckets: dialogs and views pick their pictures and icon sizes by 100, 125, 150 or 200.
#include <initializer_list>
#include <utility>

#include "WinTypes.h"

class QWidget;

// 100 below 120 dots per inch, 125 below 144, 150 below 192, else 200.
int DpiScaleForLogicalDpi(int logicalDpi);
// The bucket of the screen that shows `widget` (the primary screen without one).
int GetDpiScale(const QWidget* widget = nullptr);
// The picture for `scale` from (scale, id) pairs; the 100 picture for a scale without one.
UINT ChooseByDpiScale(int scale, UINT at100, UINT at125, UINT at150, UINT at200);
// `value` pixels at 96 dots per inch on the screen of `widget` (the primary screen without one),
// scaled by the kit's DPI factor and rounded to the nearest pixel.
int ScaleByKitDpi(int value, const QWidget* widget = nullptr);
