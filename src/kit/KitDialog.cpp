/*
 * Applies the kit's look to a dialog through a widget property and a styled background, and can
 * stretch a dialog around a label whose text needs more lines.
 */
#include "KitDialog.h"

#include <QLabel>
#include <QVariant>

void CBCGPDialog::EnableVisualManagerStyle(BOOL enable, BOOL)
{
    m_bVisualManagerStyle = enable != 0;
    if (QWidget* dialog = Widget()) {
        dialog->setProperty("kitLook", m_bVisualManagerStyle);
        dialog->setAttribute(Qt::WA_StyledBackground, m_bVisualManagerStyle);
    }
}

BOOL CBCGPDialog::OnInitDialog()
{
    // The widget is new each time the dialog runs: it takes the look again.
    EnableVisualManagerStyle(m_bVisualManagerStyle);
    return CDialog::OnInitDialog();
}

void CBCGPDialog::GrowToShowWhole(CWnd& label)
{
    auto* shown = qobject_cast<QLabel*>(GetWidget(&label));
    QWidget* dialog = Widget();
    if (!shown || !dialog)
        return;
    // A label 30 high whose text needs 45 at its present width gives 15: the label and dialog grow
    // by that, and direct children starting below the label's old bottom move down by it.
    const int extra = shown->heightForWidth(shown->width()) - shown->height();
    if (extra <= 0)
        return;
    const int below = shown->geometry().bottom();
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != shown && child->y() > below)
            child->move(child->x(), child->y() + extra);
    shown->resize(shown->width(), shown->height() + extra);
    const QSize size(dialog->width(), dialog->height() + extra);
    if (dialog->minimumSize() == dialog->maximumSize())
        dialog->setFixedSize(size);
    else
        dialog->resize(size);
}
