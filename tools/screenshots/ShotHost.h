// screenshots: the window that holds a bar of the kit while its picture is taken, standing where the
// main window will hold it: a white top-level widget of the main window's width, the bars stacked.
#pragma once

#include "WidgetWnd.h"

class QVBoxLayout;

class ShotHost : public CWidgetWnd {
public:
    // `width`: pixels at 96 dots per inch, grown with the screen's density.
    explicit ShotHost(int width);
    // Puts the window's widget (made with this host as its parent) at the bottom of the stack.
    void AddBar(QWidget* bar);
    // The theme command whose menu item shows the radio mark.
    UINT m_nThemeCommand = 32875;

protected:
    // Commands go nowhere; the theme commands show which look is on, every other command is enabled.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    QVBoxLayout* m_pColumn = nullptr;
};
