/*
 * Builds the About box, fills it and answers its clicks. CreateControls lays out the controls,
 * some with empty text; OnInitDialog then fits the picture, sets the product name and calls
 * LoadSupportLinks, GetWindowsVersionText and PaintLink. The product key comes through a
 * replaceable reader function, by default the one that reads the settings file. LoadSupportLinks
 * keeps the address in m_strSupportLink for OnSupportLink to open, and m_bLinkVisited decides the
 * colour that PaintLink applies.
 */
#include "NewAboutDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSysInfo>

#include "Artwork.h"
#include "KitDpi.h"
#include "Registry.h"
#include "Shell.h"
#include "StringTable.h"

namespace {
const QString kProductKeyGroup = QStringLiteral("HKEY_LOCAL_MACHINE/Software/Quorvan Data Recovery/Quorvan Lumicase");
} // namespace

// The key counts as opened when its group holds at least one value or one subgroup, so an empty
// group is treated like a missing one. Values inside subgroups are not collected.
ProductKeyValues ReadProductKeyFromSettings()
{
    const std::unique_ptr<QSettings> settings = OpenSettingsFile();
    ProductKeyValues key;
    settings->beginGroup(kProductKeyGroup);
    for (const QString& name : settings->childKeys())
        key.values[name] = settings->value(name).toString();
    key.opened = !key.values.empty() || !settings->childGroups().isEmpty();
    return key;
}

CNewAboutDlg::CNewAboutDlg(CWnd* parent) : CBCGPDialog(IDD, parent)
{
    EnableVisualManagerStyle(TRUE, TRUE);
}

void CNewAboutDlg::CreateControls()
{
    SetTemplateSize(384, 217);
    m_picture.Create(CString(), SS_BITMAP | WS_VISIBLE, Dlu(0, 0, 103, 217), this, IDC_PICTURE);
    m_frame.Create(CString(), BS_GROUPBOX | WS_VISIBLE, Dlu(110, 4, 268, 184), this, 0xFFFF);
    m_stProductName.Create(CString(), WS_VISIBLE, Dlu(120, 14, 250, 16), this, IDC_PRODUCT_NAME);
    m_grpProduct.Create(u"Product Information", BS_GROUPBOX | WS_VISIBLE, Dlu(118, 36, 252, 32), this, IDC_PRODUCT_GROUP);
    m_stVersionLabel.Create(u"Version :", WS_VISIBLE, Dlu(128, 50, 50, 10), this, 0xFFFF);
    m_stVersion.Create(u"8.0.0.0", WS_VISIBLE, Dlu(182, 50, 180, 10), this, IDC_VERSION);
    m_grpSystem.Create(u"System Information", BS_GROUPBOX | WS_VISIBLE, Dlu(118, 76, 252, 46), this, IDC_SYSTEM_GROUP);
    m_stOsNameLabel.Create(u"O. S. :", WS_VISIBLE, Dlu(128, 90, 50, 10), this, 0xFFFF);
    m_stOsName.Create(CString(), WS_VISIBLE, Dlu(182, 90, 182, 10), this, IDC_OS_NAME);
    m_stOsVersionLabel.Create(u"Version :", WS_VISIBLE, Dlu(128, 104, 50, 10), this, 0xFFFF);
    m_stOsVersion.Create(CString(), WS_VISIBLE, Dlu(182, 104, 182, 10), this, IDC_OS_VERSION);
    // SS_NOTIFY lets a static control report clicks, which OnCommand passes on to OnSupportLink.
    m_stSupportLink.Create(CString(), SS_NOTIFY | WS_VISIBLE, Dlu(120, 132, 248, 10), this, IDC_SUPPORT_LINK);
    m_stFootnote.Create(u"Recovers deleted mails, appointments, contacts, tasks, notes and journal entries "
                        u"from Outlook PST and OST files.",
                        WS_VISIBLE, Dlu(120, 160, 250, 20), this, IDC_FOOTNOTE);
    m_btnViewLicense.Create(u"View License", WS_VISIBLE, Dlu(250, 196, 62, 14), this, IDC_VIEW_LICENSE);
    m_btnClose.Create(u"Close", BS_DEFPUSHBUTTON | WS_VISIBLE, Dlu(318, 196, 56, 14), this, IDOK);
}

BOOL CNewAboutDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();

    // A positive m_nDpiScale takes precedence over the scale of the widget.
    const int scale = m_nDpiScale > 0 ? m_nDpiScale : GetDpiScale(Widget());
    m_nPictureId = ChooseByDpiScale(scale, 297, 369, 396, 316);
    if (QWidget* picture = m_picture.Widget()) {
        QPixmap bitmap = LoadBitmapResource(m_nPictureId, Widget()->devicePixelRatioF());
        // The control's size is in logical pixels, so it is multiplied by the bitmap's own ratio:
        // a 150 by 300 control at ratio 2 needs 300 by 600 pixels. The proportions may change,
        // because the picture has to fill the control.
        m_picture.SetBitmap(bitmap.scaled(picture->size() * bitmap.devicePixelRatio(), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
    }

    const CString displayName = CString::Load(IDS_DISPLAY_NAME);
    SetWindowText(displayName);
    m_stProductName.SetWindowText(displayName);
    if (QWidget* name = m_stProductName.Widget()) {
        QFont font = name->font();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        font.setBold(true);
        name->setFont(font);
    }
    // The hand over the link.
    m_stSupportLink.SetCursor(Qt::PointingHandCursor);

    LoadSupportLinks();
    GetWindowsVersionText();
    PaintLink();
    return TRUE;
}

void CNewAboutDlg::LoadSupportLinks()
{
    // Without a reader the default value has opened false, and the method returns with
    // m_strSupportLink still empty, so a click on the link opens nothing.
    const ProductKeyValues key = m_pfnReadProductKey ? m_pfnReadProductKey() : ProductKeyValues();
    if (!key.opened)
        return;
    auto read = [&](const char* name) {
        const auto it = key.values.find(QString::fromLatin1(name));
        return it == key.values.end() ? QString() : it->second;
    };
    const QString text = read("SupText"), link = read("SupLink");
    // Text and address are needed together; if either is missing or empty, the control is hidden.
    if (!text.isEmpty() && !link.isEmpty()) {
        m_strSupportLink = CString(link);
        m_stSupportLink.SetWindowText(CString(text));
    } else {
        m_stSupportLink.ShowWindow(SW_HIDE);
    }
}

void CNewAboutDlg::GetWindowsVersionText()
{
    m_stOsName.SetWindowText(CString(QSysInfo::prettyProductName()));
    // Qt answers "unknown" when it cannot determine the system's version, and the kernel version
    // is shown instead.
    m_stOsVersion.SetWindowText(CString(QSysInfo::productVersion() == QLatin1String("unknown")
                                            ? QSysInfo::kernelVersion()
                                            : QSysInfo::productVersion()));
}

void CNewAboutDlg::PaintLink()
{
    m_stSupportLink.SetTextLook(GetLinkColor(), true);
}

void CNewAboutDlg::OnSupportLink()
{
    if (m_strSupportLink.IsEmpty())
        return;
    // The link turns from blue to purple once an open has succeeded. The flag must be set before
    // PaintLink, which picks the colour by it.
    if (ShellOpen(m_strSupportLink.q())) {
        m_bLinkVisited = 1;
        PaintLink();
    }
}

void CNewAboutDlg::OnViewLicense()
{
    // A missing file shows nothing of ours: the desktop reports what it cannot open.
    ShellOpen(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("License.htm")));
}

void CNewAboutDlg::OnClose()
{
    EndDialog(IDOK);
}

BOOL CNewAboutDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The low word carries the control's id. Ids not handled here go to the base dialog.
    switch (LOWORD(wParam)) {
    case IDOK:
        OnClose();
        return TRUE;
    case IDC_SUPPORT_LINK:
        OnSupportLink();
        return TRUE;
    case IDC_VIEW_LICENSE:
        OnViewLicense();
        return TRUE;
    default:
        return CBCGPDialog::OnCommand(wParam, lParam);
    }
}
