#pragma once
// CNewAboutDlg: the About box. Product name and version, the system's name and version, an
// optional support link from the product's settings, and a button that opens "License.htm" beside
// the program.
#include <QColor>
#include <QString>
#include <functional>
#include <map>

#include "KitDialog.h"

// The product key's string values; `opened` is false when the key does not exist.
struct ProductKeyValues {
    bool opened = false;
    std::map<QString, QString> values;
};
// Reads the product key from the application's settings.
ProductKeyValues ReadProductKeyFromSettings();

class CNewAboutDlg : public CBCGPDialog {
public:
    enum { IDD = 298 };
    enum : UINT {
        IDC_SUPPORT_LINK = 1013,
        IDC_PICTURE = 1073,
        IDC_FOOTNOTE = 1075,
        IDC_VERSION = 1102,
        IDC_VIEW_LICENSE = 1106,
        IDC_OS_NAME = 1118,
        IDC_OS_VERSION = 1119,
        IDC_PRODUCT_GROUP = 1242,
        IDC_PRODUCT_NAME = 1245,
        IDC_SYSTEM_GROUP = 1250,
    };

    explicit CNewAboutDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    // Inputs: the DPI scale the picture is chosen by (0: the screen's), and the product key reader.
    int m_nDpiScale = 0;
    std::function<ProductKeyValues()> m_pfnReadProductKey = ReadProductKeyFromSettings;

    CString m_strSupportLink;
    int m_bLinkVisited = 0;
    UINT GetPictureId() const { return m_nPictureId; }
    QColor GetLinkColor() const { return m_bLinkVisited ? QColor(128, 0, 128) : QColor(0, 0, 255); }

    CBCGPButton m_btnViewLicense, m_btnClose;
    CBCGPStatic m_picture;
    CStatic m_stOsName, m_stOsVersion, m_stSupportLink;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void LoadSupportLinks();
    void GetWindowsVersionText();
    void OnSupportLink();
    void OnViewLicense();
    void OnClose();
    void PaintLink();

    UINT m_nPictureId = 0;
    CStatic m_stProductName, m_stVersionLabel, m_stVersion, m_stOsNameLabel, m_stOsVersionLabel, m_stFootnote;
    CButton m_frame, m_grpProduct, m_grpSystem;
};
