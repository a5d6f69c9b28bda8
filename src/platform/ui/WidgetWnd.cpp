#include "WidgetWnd.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

QWidget* GetWidget(const CWnd* wnd)
{
    return wnd ? static_cast<QWidget*>(wnd->GetWidgetObject()) : nullptr;
}

bool ShowWindow(HWND hWnd, int command)
{
    QWidget* widget = IsWindow(hWnd) ? GetWidget(hWnd) : nullptr;
    if (!widget)
        return false;
    const bool wasVisible = !widget->isHidden();
    widget->setVisible(command != SW_HIDE);
    return wasVisible;
}

bool IsWindowVisible(HWND hWnd)
{
    QWidget* widget = IsWindow(hWnd) ? GetWidget(hWnd) : nullptr;
    return widget && widget->isVisible();
}

bool MoveWindow(HWND hWnd, const QRect& rect, bool repaint)
{
    QWidget* widget = IsWindow(hWnd) ? GetWidget(hWnd) : nullptr;
    if (!widget)
        return false;
    widget->setGeometry(rect);
    if (repaint)
        widget->update();
    return true;
}

int GetLogicalDpi(const QWidget* widget)
{
    const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

CWnd* CWidgetWnd::GetDlgItem(int id)
{
    const auto it = m_children.find(static_cast<UINT>(id));
    return it != m_children.end() && IsWindow(it->second) ? it->second : nullptr;
}

void CWidgetWnd::SetFont(const QFont& font)
{
    if (QWidget* widget = Widget())
        widget->setFont(font);
}

CWidgetWnd::~CWidgetWnd()
{
    if (auto* owner = dynamic_cast<CWidgetWnd*>(m_pParent); owner && IsWindow(owner))
        owner->UnregisterChild(this);
}

void CWidgetWnd::UnregisterChild(const CWnd* child)
{
    std::erase_if(m_children, [child](const auto& entry) { return entry.second == child; });
}

// Watches a window's widget for the pointer resting on it and leaving it, as TrackMouseEvent asks.
class MouseTracker : public QObject {
public:
    MouseTracker(CWidgetWnd* wnd, QWidget* widget) : QObject(widget), m_wnd(wnd)
    {
        m_hover.setSingleShot(true);
        connect(&m_hover, &QTimer::timeout, this, [this] { Fire(TME_HOVER, WM_MOUSEHOVER); });
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
    void Arm(UINT hoverTime)
    {
        if (m_wnd->m_dwTrack & TME_HOVER)
            m_hover.start(static_cast<int>(hoverTime));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
            m_wnd->SendMessage(WM_MOUSEMOVE);
            break;
        case QEvent::Leave:
            m_hover.stop();
            Fire(TME_LEAVE, WM_MOUSELEAVE);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Fire(DWORD flag, UINT message)
    {
        if (!(m_wnd->m_dwTrack & flag))
            return;
        // A hover report ends the hover request; the leave report ends both.
        m_wnd->m_dwTrack &= flag == TME_LEAVE ? 0 : ~flag;
        m_wnd->SendMessage(message);
    }

    CWidgetWnd* m_wnd;
    QTimer m_hover;
};

bool CWidgetWnd::TrackMouseEvent(DWORD flags, UINT hoverTime)
{
    QWidget* widget = Widget();
    if (!widget)
        return false;
    auto* tracker = widget->findChild<MouseTracker*>(QString(), Qt::FindDirectChildrenOnly);
    if (!tracker)
        tracker = new MouseTracker(this, widget);
    m_dwTrack |= flags;
    tracker->Arm(hoverTime);
    return true;
}

void CWidgetWnd::AttachWidget(QWidget* widget, CWnd* parent, UINT id)
{
    m_nID = id;
    m_pParent = parent;
    if (QWidget* parentWidget = GetWidget(parent))
        widget->setParent(parentWidget);
    SetWidgetObject(widget);
    if (auto* owner = dynamic_cast<CWidgetWnd*>(parent))
        owner->RegisterChild(id, this);
    ApplyText();
    widget->setEnabled(IsWindowEnabled());
    if (WantsMouseMessages())
        new MouseTracker(this, widget);
    // A control made while its window is on screen shows at once.
    if (parent && GetWidget(parent) && GetWidget(parent)->isVisible())
        widget->show();
}

void CWidgetWnd::NotifyParent(UINT code)
{
    if (IsWindow(m_pParent))
        m_pParent->SendMessage(WM_COMMAND, MAKEWPARAM(m_nID, code), reinterpret_cast<LPARAM>(this));
}

LRESULT CWidgetWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    if (message == WM_SETTEXT)
        ApplyText();
    else if (message == WM_ENABLE)
        if (QWidget* widget = Widget())
            widget->setEnabled(wParam != 0);
    return result;
}
