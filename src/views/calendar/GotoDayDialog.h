#pragma once
// Go To Date (dialog 401): a date picker whose day, once OK is pressed, the calendar view moves to.
#include <QDate>

#include "KitDialog.h"

class QDateEdit;

// A short-date picker with its drop-down calendar on the right.
class CDatePickerCtrl : public CWidgetWnd {
public:
    bool Create(const QRect& rect, CWnd* parent, UINT id);
    QDate GetDate() const;
    void SetDate(const QDate& day);
    QDateEdit* Edit() const;
};

class CGotoDayDialog : public CBCGPDialog {
public:
    static constexpr UINT IDD = 401;
    enum : UINT { IDC_DATE_PICKER = 1101, IDC_DATE_LABEL = 1104 };

    // OK leaves the day chosen in `goToDate` (days since 30 December 1899); null: nowhere.
    explicit CGotoDayDialog(double* goToDate, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    QDate m_dtDate; // exchanged with the picker
    CBCGPStatic m_label;
    CDatePickerCtrl m_picker;
    CBCGPButton m_ok;

protected:
    void CreateControls() override;
    void OnOK() override;

private:
    double* m_pGoToDate;
};
