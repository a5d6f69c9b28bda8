#pragma once
// CHoverButton: a small picture button that shows its second picture while the pointer rests on it,
// with a tooltip. The picture strip holds the normal picture and the hot one side by side.
#include <QPixmap>

#include "Controls.h"

class CHoverButton : public CBitmapButton {
public:
    // Loads the strip `id` and sizes the button to one picture, keeping its place.
    BOOL LoadBitmaps(UINT id);
    void SetToolTipText(const CString& text);
    BOOL PreTranslateMessage(MSG* pMsg);
    void DrawItem(DRAWITEMSTRUCT* pDrawItem) override;

    bool IsHot() const { return m_bHover; }
    QSize GetPictureSize() const { return QSize(m_nPictureWidth, m_nPictureHeight); }
    const CToolTipCtrl& GetToolTip() const { return m_toolTip; }

protected:
    bool WantsMouseMessages() const override { return true; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnMouseMove();
    void OnMouseHover();
    void OnMouseLeave();
    void Redraw();

    bool m_bHover = false;
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    QPixmap m_strip;
    bool m_bTracking = false;
    CToolTipCtrl m_toolTip;
};
