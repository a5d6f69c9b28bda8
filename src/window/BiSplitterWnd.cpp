/*
 * Shows up to two child windows in a QSplitter but works out the bar position with its own
 * arithmetic. Create builds the nested widgets, and SetPane or ShowPaneWindow moves a view from
 * its hidden waiting place into a pane. A drag of the bar reaches SetSplitterPos and a resize
 * reaches WindowProc; both end in RecalcLayout, which turns the saved position and the recorded
 * extent into pane sizes. Those two values belong together, since the position is in pixels of
 * that extent. Create must come first, because the pane widgets exist only after it.
 */
#include "BiSplitterWnd.h"

#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// The splitter's window: reports its size changes to the splitter as WM_SIZE.
class SplitterHost : public QWidget {
public:
    explicit SplitterHost(CWnd* owner) : m_owner(owner) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The minimised state belongs to the top-level window, so window() is asked and not this
        // child widget.
        const WPARAM kind = window()->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED;
        m_owner->SendMessage(WM_SIZE, kind, MAKELPARAM(event->size().width(), event->size().height()));
    }

private:
    CWnd* m_owner;
};

// MulDiv: a x b / c, rounded to the nearest.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const long long product = static_cast<long long>(a) * b;
    // Halves round away from zero: 5 x 3 / 2 has product 15 and half 1, so 16 / 2 gives 8, and -5
    // x 3 / 2 gives -8.
    const long long half = (c > 0 ? c : -c) / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / c);
}

} // namespace

CBiSplitterWnd::CBiSplitterWnd() = default;
CBiSplitterWnd::~CBiSplitterWnd() = default;

BOOL CBiSplitterWnd::Create(CWnd* parent, DWORD style, UINT id)
{
    m_dwStyle = style;
    auto* host = new SplitterHost(this);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pSplitter = new QSplitter;
    m_pSplitter->setChildrenCollapsible(false);
    // The bar moves when the user lets it go, as a rubber band while dragging.
    m_pSplitter->setOpaqueResize(false);
    m_pSplitter->setHandleWidth(m_nBarThickness);
    m_pSplitter->setOrientation(SideBySide() ? Qt::Horizontal : Qt::Vertical);
    for (QWidget*& pane : m_hosts) {
        pane = new QWidget;
        // The explicit minimum lets a pane shrink below the size its view asks for; without it
        // QSplitter could refuse the sizes that RecalcLayout sets.
        pane->setMinimumSize(1, 1);
        auto* paneLayout = new QVBoxLayout(pane);
        paneLayout->setContentsMargins(0, 0, 0, 0);
        m_pSplitter->addWidget(pane);
    }
    layout->addWidget(m_pSplitter);
    // splitterMoved follows a moved handle and not setSizes, so RecalcLayout can set sizes without
    // starting itself again.
    QObject::connect(m_pSplitter, &QSplitter::splitterMoved, m_pSplitter, [this](int pos) { SetSplitterPos(pos); });
    AttachWidget(host, parent, id);
    host->hide();
    return TRUE;
}

void CBiSplitterWnd::AdoptView(std::unique_ptr<CWnd> view)
{
    // Made with an empty rectangle: it shows once it is put into a pane.
    Park(view.get());
    m_views.push_back(std::move(view));
}

void CBiSplitterWnd::Park(CWnd* wnd)
{
    // A window out of the panes waits hidden in the splitter's own window.
    if (QWidget* widget = GetWidget(wnd)) {
        widget->hide();
        // The change of parent also takes the widget out of the pane's layout.
        widget->setParent(Widget());
    }
}

// The callers check the index and park the pane's former window first; otherwise two views would
// share one pane.
void CBiSplitterWnd::PlaceInPane(int pane, CWnd* wnd)
{
    QWidget* widget = GetWidget(wnd);
    if (!widget)
        return;
    m_hosts[pane]->layout()->addWidget(widget);
    widget->show();
}

// A null `wnd` changes the style and caption and leaves the pane's present window in place.
BOOL CBiSplitterWnd::SetPane(int pane, DWORD paneStyle, const CString& caption, CWnd* wnd)
{
    if (pane < 0 || pane > 1)
        return FALSE;
    m_panes[pane].style = paneStyle;
    m_panes[pane].caption = caption;
    if (wnd) {
        if (m_panes[pane].wnd && m_panes[pane].wnd != wnd)
            Park(m_panes[pane].wnd);
        PlaceInPane(pane, wnd);
        m_panes[pane].wnd = wnd;
    }
    if (m_panes[pane].visible && !IsSplitterVisible())
        ShowSplitter();
    SetActivePane(pane);
    return TRUE;
}

void CBiSplitterWnd::ModifySplitterStyle(DWORD remove, DWORD add)
{
    // Bits are removed before others are added, so a bit named in both ends up set.
    m_dwStyle = (m_dwStyle & ~remove) | add;
    if (m_pSplitter)
        m_pSplitter->setOrientation(SideBySide() ? Qt::Horizontal : Qt::Vertical);
    RecalcLayout();
}

DWORD CBiSplitterWnd::GetPaneStyle(int pane) const
{
    return pane == 0 || pane == 1 ? m_panes[pane].style : 0;
}

void CBiSplitterWnd::ModifyPaneStyle(int pane, DWORD remove, DWORD add)
{
    if (pane != 0 && pane != 1)
        return;
    m_panes[pane].style = (m_panes[pane].style & ~remove) | add;
    RecalcLayout();
}

// Leaves the pane's visible flag alone: in a hidden pane the window takes its place now and
// appears once the pane is shown.
void CBiSplitterWnd::ShowPaneWindow(UINT id, int pane)
{
    CWnd* wnd = GetPaneChild(id);
    if ((pane != 0 && pane != 1) || !wnd)
        return;
    if (m_panes[pane].wnd && m_panes[pane].wnd != wnd)
        Park(m_panes[pane].wnd);
    // A window taken from the other pane leaves it empty.
    const int other = 1 - pane;
    if (m_panes[other].wnd == wnd)
        m_panes[other].wnd = nullptr;
    m_panes[pane].wnd = wnd;
    PlaceInPane(pane, wnd);
}

// A null window is in no pane, although an empty pane stores null as well.
int CBiSplitterWnd::PaneOf(const CWnd* wnd) const
{
    for (int i = 0; i < 2; ++i)
        if (wnd && m_panes[i].wnd == wnd)
            return i;
    return -1;
}

CWnd* CBiSplitterWnd::GetPaneWindow(int pane) const
{
    return pane == 0 || pane == 1 ? m_panes[pane].wnd : nullptr;
}

void CBiSplitterWnd::HidePaneOfWindow(CWnd* wnd)
{
    if (const int pane = PaneOf(wnd); pane >= 0)
        HidePane(pane);
}

void CBiSplitterWnd::ShowPaneOfWindow(CWnd* wnd)
{
    if (const int pane = PaneOf(wnd); pane >= 0)
        ShowPane(pane);
}

void CBiSplitterWnd::HidePane(int pane)
{
    if (pane != 0 && pane != 1)
        return;
    ::ShowWindow(m_panes[pane].wnd, SW_HIDE);
    m_panes[pane].visible = false;
    // RecalcLayout hides this pane's host, and QSplitter gives its room to the other pane.
    if (m_panes[1 - pane].visible) {
        RecalcLayout();
        return;
    }
    // Both would be hidden: the splitter itself goes.
    if (QWidget* host = Widget())
        host->hide();
}

void CBiSplitterWnd::ShowSplitter()
{
    if (QWidget* host = Widget())
        host->show();
}

void CBiSplitterWnd::ShowPane(int pane)
{
    if (pane != 0 && pane != 1)
        return;
    CPane& self = m_panes[pane];
    CPane& other = m_panes[1 - pane];
    const bool splitterShown = IsSplitterVisible();
    if (self.visible) {
        if (!splitterShown)
            ShowSplitter();
        return;
    }
    ::ShowWindow(self.wnd, SW_SHOW);
    self.visible = true;
    if (other.visible && !splitterShown) {
        // The other pane was only remembered as visible inside a hidden splitter.
        ::ShowWindow(other.wnd, SW_HIDE);
        other.visible = false;
    }
    if (!splitterShown)
        ShowSplitter();
    RecalcLayout();
}

void CBiSplitterWnd::SetActivePane(int pane)
{
    if (pane != 0 && pane != 1)
        return;
    if (QWidget* widget = GetWidget(m_panes[pane].wnd))
        widget->setFocus();
    m_nActivePane = pane;
}

bool CBiSplitterWnd::IsPaneVisible(int pane) const
{
    return (pane == 0 || pane == 1) && m_panes[pane].visible && IsSplitterVisible();
}

bool CBiSplitterWnd::IsSplitterVisible() const
{
    // isHidden tells whether the host itself was hidden. isVisible would also be false while the
    // main window is not yet on screen.
    const QWidget* host = Widget();
    return host && !host->isHidden();
}

CWnd* CBiSplitterWnd::GetPaneChild(UINT id) const
{
    for (const auto& view : m_views)
        if (auto* child = dynamic_cast<CWidgetWnd*>(view.get()); child && child->GetDlgCtrlID() == id)
            return child;
    return nullptr;
}

void CBiSplitterWnd::SetBarThickness(int thickness)
{
    // The panes are not laid out here; the next RecalcLayout takes the new thickness into account.
    m_nBarThickness = std::max(1, thickness);
    if (m_pSplitter)
        m_pSplitter->setHandleWidth(m_nBarThickness);
}

int CBiSplitterWnd::Extent() const
{
    const QWidget* host = Widget();
    return host ? (SideBySide() ? host->width() : host->height()) : 0;
}

void CBiSplitterWnd::SetSplitterPos(int pos)
{
    m_nPos = pos;
    // RecalcLayout may clamp m_nPos, but the saved position keeps the value asked for.
    m_nSavedPos = pos;
    m_nRecordedExtent = Extent();
    RecalcLayout();
}

void CBiSplitterWnd::RecalcLayout()
{
    if (!m_pSplitter)
        return;
    const bool v0 = m_panes[0].visible, v1 = m_panes[1].visible;
    m_hosts[0]->setVisible(v0);
    m_hosts[1]->setVisible(v1);
    if (!(v0 && v1))
        return; // one pane fills the splitter, or none is shown
    const int extent = Extent();
    if (extent <= 0)
        return;
    // A position set while the splitter had no size takes the first real extent as its base. This
    // also keeps a zero divisor away from MulDiv.
    if (m_nRecordedExtent == 0) {
        m_nRecordedExtent = extent;
        if (SideBySide())
            m_nSavedPos = m_nPos;
    }
    switch (m_dwStyle & BSS_RESIZE_MASK) {
    // Pane 0 takes the whole change. With position 300 in extent 1000, a growth to 1200 gives 500,
    // and pane 1 stays at 697 pixels beside a 3 pixel bar.
    case BSS_RESIZE_KEEP_PANE1:
        m_nPos = m_nSavedPos + (extent - m_nRecordedExtent);
        m_nSavedPos = m_nPos;
        m_nRecordedExtent = extent;
        break;
    // With 300 saved at extent 1000, a shrink to 500 gives 150, and a return to 1000 gives 300
    // again.
    case BSS_RESIZE_PROPORTIONAL:
        // From the position the user set last, so a shrink that clamps does not lose the ratio.
        m_nPos = MulDiv(m_nSavedPos, extent, m_nRecordedExtent);
        break;
    default:
        break;
    }
    const int lowest = 2 * FrameWidth(0);
    const int highest = extent - 2 * FrameWidth(1) - m_nBarThickness;
    // The upper limit wins over the lower one, and 0 over both: extent 2 with a 3 pixel bar and no
    // frames has highest -1, so the position is 0.
    m_nPos = std::max(0, std::min(std::max(m_nPos, lowest), highest));
    m_pSplitter->setSizes({m_nPos, std::max(0, extent - m_nPos - m_nBarThickness)});
    ++m_nLayouts;
}

LRESULT CBiSplitterWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZE) {
        // A minimised window, or one with nothing to show, keeps its panes as they are.
        if (wParam != SIZE_MINIMIZED && LOWORD(static_cast<uintptr_t>(lParam)) != 0 &&
            HIWORD(static_cast<uintptr_t>(lParam)) != 0)
            RecalcLayout();
        return 0;
    }
    return CWidgetWnd::WindowProc(message, wParam, lParam);
}
