#include "Dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

std::function<void(CDialog&)>& ModalHook()
{
    static std::function<void(CDialog&)> hook;
    return hook;
}

// The dialogs whose modal loops run, the innermost last (all on the user-interface thread).
std::vector<CDialog*>& RunningDialogs()
{
    static std::vector<CDialog*> running;
    return running;
}

// The key code a Windows keyboard message would carry for `key`.
WPARAM VirtualKeyOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_F1:
        return VK_F1;
    default:
        break;
    }
    const int key = event.key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return static_cast<WPARAM>(key);
    return static_cast<WPARAM>(event.nativeVirtualKey());
}

// The frame the window manager puts around a window: the main window's where it has one, else the
// style's title bar and frame.
QMargins WindowFrameMargins(const QWidget& dialog)
{
    const int frame = dialog.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &dialog);
    const int title = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    QMargins margins(frame, title + frame, frame, frame);
    if (const QWidget* parent = dialog.parentWidget()) {
        const QWidget* owner = parent->window();
        const QRect outer = owner->frameGeometry(), inner = owner->geometry();
        margins.setLeft(std::max(margins.left(), inner.left() - outer.left()));
        margins.setTop(std::max(margins.top(), inner.top() - outer.top()));
        margins.setRight(std::max(margins.right(), outer.right() - inner.right()));
        margins.setBottom(std::max(margins.bottom(), outer.bottom() - inner.bottom()));
    }
    return margins;
}

// Where a dialog placed at `pos` goes so that its frame, title bar included, stays on the screen.
QPoint KeptOnScreen(const QWidget& dialog, QPoint pos)
{
    const QScreen* screen = ScreenOfDialog(dialog);
    if (!screen)
        return pos;
    const QRect room = screen->availableGeometry();
    const QMargins frame = WindowFrameMargins(dialog);
    const QSize outer = dialog.size().grownBy(frame);
    const int left = std::clamp(pos.x() - frame.left(), room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
    const int top = std::clamp(pos.y() - frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
    return QPoint(left + frame.left(), top + frame.top());
}

} // namespace

QScreen* ScreenOfDialog(const QWidget& dialog)
{
    if (const QWidget* parent = dialog.parentWidget())
        if (QScreen* screen = parent->window()->screen())
            return screen;
    return dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
}

QSize RoomForDialog(const QWidget& dialog)
{
    const QScreen* screen = ScreenOfDialog(dialog);
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = WindowFrameMargins(dialog);
    const QSize room = screen->availableGeometry().size();
    return QSize(std::max(1, room.width() - frame.left() - frame.right()),
                 std::max(1, room.height() - frame.top() - frame.bottom()));
}

bool FitDialogToScreen(QWidget& dialog)
{
    const QSize room = RoomForDialog(dialog);
    const QSize size = dialog.size();
    if (size.width() <= room.width() && size.height() <= room.height())
        return false;
    const QSize fitted = size.boundedTo(room);
    if (dialog.minimumSize() != dialog.maximumSize()) {
        // A dialog that can be resized lays itself out again in the smaller size.
        dialog.setMinimumSize(dialog.minimumSize().boundedTo(fitted));
        dialog.resize(fitted);
        return true;
    }
    // A dialog of a fixed size keeps its controls where they are, on a page of that size that
    // scrolls inside the smaller dialog.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("DialogPage"));
    page->setFixedSize(size);
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow())
            continue;
        const bool hidden = child->isHidden();
        const QRect geometry = child->geometry();
        child->setParent(page);
        child->setGeometry(geometry);
        child->setVisible(!hidden);
    }
    auto* area = new QScrollArea(&dialog);
    area->setObjectName(QStringLiteral("DialogScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    area->setWidgetResizable(false);
    // The dialog's own background shows through, as it did behind its controls.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    dialog.setFixedSize(fitted);
    area->setGeometry(QRect(QPoint(), fitted));
    area->show();
    return true;
}

QRect DialogUnitsToPixels(const QRect& dlu, const QFont& font)
{
    // The dialog base units: the average width of the Latin letters and the height of the font.
    const QFontMetrics metrics(font);
    const double baseX = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    const double baseY = metrics.height();
    auto x = [&](int v) { return qRound(v * baseX / 4.0); };
    auto y = [&](int v) { return qRound(v * baseY / 8.0); };
    return QRect(x(dlu.x()), y(dlu.y()), x(dlu.width()), y(dlu.height()));
}

// The dialog's widget: Esc and the close box come back to the dialog as messages.
class DialogWidget : public QDialog {
public:
    DialogWidget(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    void reject() override { m_owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)); }

protected:
    bool event(QEvent* event) override
    {
        // Qt makes a new native window for a shown dialog when a child comes that draws with OpenGL
        // (the web view's first page does), and the new window starts out modeless: it would no
        // longer block the windows below it, and they would block it, close box included. The new
        // window gets the dialog's modality before it is shown.
        if (event->type() == QEvent::WinIdChange && windowHandle() && windowModality() != Qt::NonModal)
            windowHandle()->setModality(windowModality());
        return QDialog::event(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        m_owner->SendMessage(WM_CLOSE);
    }

private:
    CDialog* m_owner;
};

// Gives the dialog the first look at every key pressed in it while it runs modally.
class KeyFilter : public QObject {
public:
    explicit KeyFilter(CDialog* dialog) : m_dialog(dialog) { qApp->installEventFilter(this); }
    ~KeyFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* target = qobject_cast<QWidget*>(watched);
        QWidget* dialog = m_dialog->Widget();
        if (!target || !dialog || (target != dialog && !dialog->isAncestorOf(target)))
            return false;
        MSG msg;
        msg.hwnd = m_dialog;
        msg.message = event->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
        msg.wParam = VirtualKeyOf(*static_cast<QKeyEvent*>(event));
        return m_dialog->PreTranslateMessage(&msg) != FALSE;
    }

private:
    CDialog* m_dialog;
};

// Keeps a modal dialog centred on its parent's window while that window is still being placed
// (the window manager maximises the main window after the first dialog shows), as long as the
// dialog stands where it was put. A dialog that would open exactly over the dialog under it is
// set down and to the right by a title bar's height, so that it is seen to open and its buttons
// are not where the other's were.
class DialogPlacer : public QObject {
public:
    DialogPlacer(QWidget& dialog, CDialog* under) : m_dialog(&dialog)
    {
        if (QWidget* parent = dialog.parentWidget())
            m_owner = parent->window();
        if (under && under->Widget() && under->Widget()->isVisible()) {
            const QPoint there = under->Widget()->frameGeometry().topLeft();
            if ((dialog.frameGeometry().topLeft() - there).manhattanLength() < 8) {
                const int step = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
                dialog.move(KeptOnScreen(dialog, dialog.pos() + QPoint(step, step)));
            }
            m_owner = nullptr; // a dialog over a dialog stays where it opened
        }
        m_placed = dialog.pos();
        m_shown.start();
        if (m_owner) {
            m_owner->installEventFilter(this);
            dialog.installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_owner || !m_dialog || (event->type() != QEvent::Resize && event->type() != QEvent::Move))
            return QObject::eventFilter(watched, event);
        if (watched == m_dialog) {
            // The window manager may set a new window down where it likes once it maps it; in the
            // first moments after it opens no user has moved it yet, so it goes back to the middle.
            if (m_shown.elapsed() < kSettleMs && (m_dialog->pos() - m_placed).manhattanLength() > 8)
                QTimer::singleShot(0, this, [this] { Centre(); });
        } else if (watched == m_owner) {
            if (m_shown.elapsed() >= kSettleMs && (m_dialog->pos() - m_placed).manhattanLength() > 48) {
                m_owner->removeEventFilter(this); // the user moved it: it stays
                m_dialog->removeEventFilter(this);
                m_owner = nullptr;
            } else {
                Centre();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr qint64 kSettleMs = 1500;

    void Centre()
    {
        if (!m_owner || !m_dialog)
            return;
        const QRect frame = m_dialog->frameGeometry();
        QRect target(QPoint(), frame.size());
        target.moveCenter(m_owner->frameGeometry().center());
        if (const QScreen* screen = m_owner->screen()) {
            const QRect room = screen->availableGeometry();
            target.moveLeft(std::clamp(target.left(), room.left(), std::max(room.left(), room.right() - target.width())));
            target.moveTop(std::clamp(target.top(), room.top(), std::max(room.top(), room.bottom() - target.height())));
        }
        m_dialog->move(target.topLeft());
        m_placed = m_dialog->pos();
    }

    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_owner;
    QPoint m_placed;
    QElapsedTimer m_shown;
};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParent) : m_nIDTemplate(nIDTemplate)
{
    m_pParent = pParent;
}

CDialog::~CDialog()
{
    KillAllTimers();
    DestroyDialogWidget();
}

void CDialog::SetModalHook(std::function<void(CDialog&)> hook)
{
    ModalHook() = std::move(hook);
}

BOOL CDialog::PreTranslateMessage(MSG*)
{
    return FALSE;
}

QRect CDialog::Dlu(int x, int y, int cx, int cy) const
{
    const QWidget* widget = Widget();
    return DialogUnitsToPixels(QRect(x, y, cx, cy), widget ? widget->font() : QApplication::font());
}

void CDialog::CreateDialogWidget()
{
    DestroyDialogWidget();
    // Without a parent the dialog belongs to the innermost dialog that runs, else to the main window,
    // so that it stays above the window it was opened from.
    QWidget* parentWidget = GetWidget(m_pParent);
    if (!parentWidget && !RunningDialogs().empty())
        parentWidget = RunningDialogs().back()->Widget();
    if (!parentWidget && AfxGetMainWnd())
        parentWidget = GetWidget(AfxGetMainWnd());
    auto* widget = new DialogWidget(this, parentWidget ? parentWidget->window() : nullptr);
    widget->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The parent window is only the dialog's owner: it is never registered as a child of it.
    SetWidgetObject(widget);
    ApplyText();
    CreateControls();
    widget->setFixedSize(Dlu(0, 0, m_sizeDlu.width(), m_sizeDlu.height()).size());
}

void CDialog::DestroyDialogWidget()
{
    SetWidgetObject(nullptr);
}

INT_PTR CDialog::DoModal()
{
    if (!qApp || QThread::currentThread() != qApp->thread())
        return -1;
    m_bEnded = false;
    m_nModalResult = -1;
    CreateDialogWidget();
    OnInitDialog();
    if (!m_bEnded) {
        QDialog* widget = GetDialogWidget();
        FitDialogToScreen(*widget);
        widget->setWindowModality(Qt::ApplicationModal);
        widget->show();
        DialogPlacer placer(*widget, RunningDialogs().empty() ? nullptr : RunningDialogs().back());
        KeyFilter keys(this);
        QEventLoop loop;
        m_pLoop = &loop;
        RunningDialogs().push_back(this);
        if (auto hook = std::exchange(ModalHook(), nullptr))
            QTimer::singleShot(0, widget, [this, hook] { hook(*this); });
        if (!m_bEnded)
            loop.exec(QEventLoop::DialogExec);
        RunningDialogs().pop_back();
        m_pLoop = nullptr;
    }
    KillAllTimers();
    DestroyDialogWidget();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    m_bEnded = true;
    if (QWidget* widget = Widget())
        widget->hide();
    if (m_pLoop)
        m_pLoop->exit();
}

UINT_PTR CDialog::SetTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    m_timers.insert(nIDEvent);
    return CWidgetWnd::SetTimer(nIDEvent, nElapse);
}

BOOL CDialog::KillTimer(UINT_PTR nIDEvent)
{
    m_timers.erase(nIDEvent);
    return CWidgetWnd::KillTimer(nIDEvent);
}

void CDialog::KillAllTimers()
{
    for (const UINT_PTR id : std::exchange(m_timers, {}))
        CWidgetWnd::KillTimer(id);
}

void CDialog::ApplyText()
{
    if (QWidget* widget = Widget())
        widget->setWindowTitle(GetWindowText().q());
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        return OnCommand(wParam, lParam);
    case WM_CLOSE:
        // A dialog treats its close box, and a close sent by anyone, as Cancel.
        OnCommand(MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_TIMER:
        // A timer killed while its tick waited in the queue stays silent.
        if (m_timers.count(wParam))
            OnTimer(wParam);
        return 0;
    default:
        return CWidgetWnd::WindowProc(message, wParam, lParam);
    }
}
