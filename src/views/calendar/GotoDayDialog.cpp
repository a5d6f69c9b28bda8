/*
 * Lets the user pick one day and hands it back as a number through a pointer that the caller
 * supplies. OnInitDialog puts today's date into the picker, and OnOK reads the picker again and
 * converts the day. The caller's number is written nowhere but in OnOK, so it must stay alive as
 * long as the dialog can be confirmed.
 */
#include "GotoDayDialog.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFontMetricsF>
#include <QLocale>

#include "CalendarBar.h"

bool CDatePickerCtrl::Create(const QRect& rect, CWnd* parent, UINT id)
{
    auto* edit = new QDateEdit;
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    edit->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    edit->calendarWidget()->setGridVisible(true);
    edit->setGeometry(rect);
    AttachWidget(edit, parent, id);
    return true;
}

QDateEdit* CDatePickerCtrl::Edit() const
{
    return static_cast<QDateEdit*>(Widget());
}

QDate CDatePickerCtrl::GetDate() const
{
    return Edit() ? Edit()->date() : QDate();
}

void CDatePickerCtrl::SetDate(const QDate& day)
{
    // Before Create there is no editor and the call does nothing; an invalid day leaves the
    // picker's day as it was.
    if (Edit() && day.isValid())
        Edit()->setDate(day);
}

CGotoDayDialog::CGotoDayDialog(double* goToDate, CWnd* parent) : CBCGPDialog(IDD, parent), m_pGoToDate(goToDate)
{
    EnableVisualManagerStyle(TRUE, TRUE);
}

void CGotoDayDialog::CreateControls()
{
    SetTemplateSize(238, 49);
    SetWindowText(u"Go To Date");
    m_label.Create(u"Date :", WS_VISIBLE, Dlu(7, 12, 70, 24), this, IDC_DATE_LABEL);
    m_picker.Create(Dlu(82, 17, 92, 14), this, IDC_DATE_PICKER);
    m_ok.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(182, 17, 50, 14), this, IDOK);
}

BOOL CGotoDayDialog::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // The label's own font: Arial, 30 pixels high and about 10 wide, bold, italic and underlined.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(30);
    font.setBold(true);
    font.setItalic(true);
    font.setUnderline(true);
    // The stretch is a percentage of the natural width: 16 gives 10 / 16 * 100 = 62, while 25
    // gives 40 and is held at 50. A width of 0 would divide by zero, so it keeps the normal
    // stretch.
    const double natural = QFontMetricsF(font).averageCharWidth();
    if (natural > 0)
        font.setStretch(std::clamp(static_cast<int>(10.0 / natural * 100.0), 50, 200));
    m_label.SetFont(font);
    // Today's local date.
    m_dtDate = QDate::currentDate();
    m_picker.SetDate(m_dtDate);
    return TRUE;
}

void CGotoDayDialog::OnOK()
{
    m_dtDate = m_picker.GetDate();
    // With a null pointer or an invalid day the dialog still ends with OK, but nothing is written.
    if (m_pGoToDate && m_dtDate.isValid())
        *m_pGoToDate = CCalendarBarDlg::DateOf(m_dtDate);
    EndDialog(IDOK);
}
