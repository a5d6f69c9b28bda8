// screenshots: taking the pictures of widgets, menus and modal dialogs.
#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "Dialog.h"
#include "HtmlView.h"
#include "Shots.h"
#include "WinThread.h"

namespace {

// Lays out the widget and everything in it now, top down, so that panes shown or hidden a moment ago
// stand where they will be drawn (a picture may be taken while a worker's message is handled, before
// the event loop has run the layouts).
void ActivateLayouts(QWidget* widget)
{
    widget->ensurePolished();
    if (QLayout* layout = widget->layout())
        layout->activate();
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            ActivateLayouts(child);
}

} // namespace

int ScaledWidth(int width)
{
    return width * GetLogicalDpi() / 96;
}

QImage GrabWidget(QWidget* widget)
{
    if (!widget)
        return QImage();
    // A splitter places its panes again when one was shown or hidden: let it do so first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ActivateLayouts(widget);
    return widget->grab().toImage();
}

QImage GrabWithMenu(QWidget* widget, QMenu* menu)
{
    const QImage base = GrabWidget(widget);
    if (!menu || !menu->isVisible() || base.isNull())
        return base;
    const QImage popup = GrabWidget(menu);
    // Both in the widget's own coordinates.
    const QRect menuRect(widget->mapFromGlobal(menu->geometry().topLeft()), menu->size());
    const QRect all = widget->rect().united(menuRect);
    const qreal ratio = base.devicePixelRatio();
    QImage canvas((all.size() * ratio), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(-all.topLeft(), base);
    painter.drawImage(menuRect.topLeft() - all.topLeft(), popup);
    painter.setPen(QColor(0, 0, 0, 60));
    painter.drawRect(menuRect.translated(-all.topLeft()).adjusted(0, 0, -1, -1));
    return canvas;
}

QImage GrabModal(CDialog& dialog)
{
    QImage picture;
    CDialog::SetModalHook([&picture](CDialog& shown) {
        picture = GrabWidget(shown.Widget());
        shown.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    CDialog::SetModalHook(nullptr);
    return picture;
}

void WaitForPages(QWidget* widget)
{
    for (kit::HtmlView* view : widget->findChildren<kit::HtmlView*>()) {
        bool loaded = false;
        // Only while this waits: a later load must not write to `loaded` once it is gone.
        const QMetaObject::Connection waiting =
            QObject::connect(view, &kit::HtmlView::loadFinished, view, [&loaded](bool) { loaded = true; });
        AfxPumpUntil([&] { return loaded; }, std::chrono::seconds(5));
        QObject::disconnect(waiting);
    }
    AfxPumpUntil([] { return false; }, std::chrono::milliseconds(300)); // the page is painted
}
