#include "KitDialog.h"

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
