/*
 * Draws a small button from a strip of two pictures and swaps to the second while the pointer
 * rests on it. LoadBitmaps supplies the strip, and until then DrawItem paints nothing. WindowProc
 * turns mouse messages into the hover flag, whose changes ask for the repaint in which DrawItem
 * picks the half to show.
 */
#include "HoverButton.h"

#include <QPainter>

#include "Artwork.h"

namespace {
constexpr UINT kHoverTimeMs = 1;
} // namespace

BOOL CHoverButton::LoadBitmaps(UINT id)
{
    QWidget* button = Widget();
    m_strip = LoadBitmapResource(id, button ? button->devicePixelRatioF() : 1.0);
    // Logical size is used here: a strip of 64 x 32 pixels at ratio 2 measures 32 x 16, so one
    // picture is 16 x 16.
    const QSize size = m_strip.deviceIndependentSize().toSize();
    m_nPictureWidth = size.width() / 2;
    m_nPictureHeight = size.height();
    SizeToContent(QSize(m_nPictureWidth, m_nPictureHeight));
    return TRUE;
}

void CHoverButton::SetToolTipText(const CString& text)
{
    if (!m_toolTip.IsCreated()) {
        m_toolTip.Create(this);
        m_toolTip.Activate(false);
    }
    if (m_toolTip.GetToolCount() == 0)
        m_toolTip.AddTool(this, text, 1);
    m_toolTip.UpdateTipText(text, this, 1);
    m_toolTip.Activate(true);
}

BOOL CHoverButton::PreTranslateMessage(MSG* pMsg)
{
    if (!m_toolTip.IsCreated()) {
        m_toolTip.Create(this);
        m_toolTip.Activate(false);
    }
    m_toolTip.RelayEvent(pMsg);
    return FALSE;
}

void CHoverButton::DrawItem(DRAWITEMSTRUCT* pDrawItem)
{
    if (m_strip.isNull())
        return;
    // The strip has a normal and a hot picture; a pressed button shows the hot one.
    const bool pressed = pDrawItem->itemState & ODS_SELECTED;
    const int sourceX = pressed || m_bHover ? m_nPictureWidth : 0;
    const qreal ratio = m_strip.devicePixelRatio();
    // The source rectangle counts the strip's device pixels, the target logical ones, so only the
    // source is multiplied by the ratio.
    const QRectF source(sourceX * ratio, 0, m_nPictureWidth * ratio, m_nPictureHeight * ratio);
    pDrawItem->pDC->drawPixmap(QRectF(pDrawItem->rcItem.topLeft(), QSizeF(m_nPictureWidth, m_nPictureHeight)), m_strip, source);
}

void CHoverButton::Redraw()
{
    if (QWidget* button = Widget())
        button->update();
}

void CHoverButton::OnMouseMove()
{
    // Tracking is requested once per stay; OnMouseLeave clears the flag so that the next entry
    // asks again.
    if (!m_bTracking)
        m_bTracking = TrackMouseEvent(TME_LEAVE | TME_HOVER, kHoverTimeMs);
}

void CHoverButton::OnMouseHover()
{
    m_bHover = true;
    Redraw();
}

void CHoverButton::OnMouseLeave()
{
    m_bTracking = false;
    m_bHover = false;
    Redraw();
}

LRESULT CHoverButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MOUSEMOVE:
        OnMouseMove();
        break;
    case WM_MOUSEHOVER:
        OnMouseHover();
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    default:
        break;
    }
    return CBitmapButton::WindowProc(message, wParam, lParam);
}
