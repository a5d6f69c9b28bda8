#include "ShotHost.h"

#include <QVBoxLayout>

#include "Shots.h"
#include "VisualManager.h"

ShotHost::ShotHost(int width)
{
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_StyledBackground);
    m_pColumn = new QVBoxLayout(widget);
    m_pColumn->setContentsMargins(0, 0, 0, 0);
    m_pColumn->setSpacing(0);
    // As wide as the window, as high as the bars.
    m_pColumn->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_pColumn->addStrut(ScaledWidth(width));
    AttachWidget(widget, nullptr, 0);
}

void ShotHost::AddBar(QWidget* bar)
{
    m_pColumn->addWidget(bar);
    Widget()->show();
}

LRESULT ShotHost::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        return 0;
    if (message == WM_IDLEUPDATECMDUI) {
        auto* state = reinterpret_cast<CCmdUI*>(lParam);
        if (ThemeForCommand(state->m_nID))
            state->SetRadio(state->m_nID == m_nThemeCommand);
        return 0;
    }
    return CWidgetWnd::WindowProc(message, wParam, lParam);
}
