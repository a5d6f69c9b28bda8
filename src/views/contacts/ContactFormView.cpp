/*
 * Shows the records of the current folder as picture tiles in one tile control that fills a white
 * page. Create makes the page and the empty control, and each FillContacts clears the tiles, loads
 * the two pictures afresh and adds a tile per record. The folder is read only during a fill, so a
 * change of folder or records shows after the next one.
 */
#include "ContactFormView.h"

#include <QAbstractScrollArea>
#include <QVBoxLayout>

#include "Artwork.h"
#include "ContactCards.h"
#include "KitDpi.h"
#include "FolderRecords.h"

namespace {

constexpr UINT IDC_TILES = 1;

} // namespace

CContactFormView::~CContactFormView() = default;

bool CContactFormView::Create(CWnd* parent, UINT id)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ContactFormView"));
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("#ContactFormView { background: white; }"));
    AttachWidget(page, parent, id);
    OnInitialUpdate();
    return true;
}

void CContactFormView::OnInitialUpdate()
{
    QWidget* page = Widget();
    // A second call stops here, so the page never gets a second tile control or layout.
    if (!page || m_wndTiles.Widget())
        return;
    // The tile control covers the whole view and scrolls by itself; the form shows no bars.
    m_wndTiles.Create(WS_VISIBLE, page->rect(), this, IDC_TILES);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndTiles.Widget());
    m_wndTiles.EnableTileToolTips(TRUE);
    m_brFill = QBrush(Qt::white);
    SetTileSettings();
}

void CContactFormView::SetTileSettings()
{
    m_wndTiles.RemoveAll();
    m_wndTiles.EnableTileToolTips(TRUE);
    const QWidget* widget = m_wndTiles.Widget();
    m_wndTiles.SetTileSize(QSize(ScaleByKitDpi(kTileWidth, widget),
                                 ScaleByKitDpi(kTileHeight, widget)));
    m_wndTiles.SetHorzMargin(kTileMargin);
    m_wndTiles.SetVertMargin(kTileMargin);
    m_wndTiles.SetFillBrush(m_brFill);
}

QPixmap CContactFormView::CardPicture(UINT id) const
{
    // The picture at the cards' scale, sharp at the screen's pixel ratio.
    const QWidget* widget = m_wndTiles.Widget();
    // The bitmap is loaded in device pixels and then marked with the ratio, so it is drawn at its
    // logical size. If the tile width scales from 260 to 390, the scale is 1.5; at a ratio of 2
    // the bitmap loads at 3 times its size and is drawn at 1.5.
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    const qreal scale = ScaleByKitDpi(kTileWidth, widget) / static_cast<qreal>(kTileWidth);
    QPixmap picture = LoadBitmapResource(id, scale * ratio);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

CBCGPWinUITile CContactFormView::MakeCard(const ContactsDetailsData& record) const
{
    CBCGPWinUITile tile(CString(), QColor(0, 0, 0, 255));
    // Any layout other than 0 takes the list picture, the same test that CardTextsOf uses for the
    // blanks, so picture and text indent stay matched. The pictures are those of the last fill;
    // before one they are null.
    tile.SetImage(record.nLayout != 0 ? m_pictureList : m_pictureContact, false);
    tile.SetToolTipText(record.strSummary);
    const contacts::CardTexts texts = contacts::CardTextsOf(record);
    tile.SetHeader(texts.header);
    tile.SetText(texts.text);
    return tile;
}

void CContactFormView::FillContacts()
{
    if (!m_wndTiles.Widget())
        return;
    if (QWidget* page = Widget())
        m_wndTiles.MoveWindow(page->rect());
    // This drops the old tiles and must come before the loop. The pictures must be loaded before
    // it too, because MakeCard takes them from the members.
    SetTileSettings();
    m_pictureContact = CardPicture(IDB_CONTACT_CARD);
    m_pictureList = CardPicture(IDB_LIST_CARD);
    const itemsintreeview* folder = m_pFolders ? m_pFolders->m_pCurrentFolder : nullptr;
    // Without a folder, or with one that has no items, the view is left empty.
    if (folder && folder->pItems)
        for (const ContactsDetailsData& record : folder->pItems->contacts)
            m_wndTiles.Add(MakeCard(record));
    m_wndTiles.RedrawWindow();
}

void CContactFormView::Refresh()
{
    m_wndTiles.RemoveAll();
    m_wndTiles.RedrawWindow();
}
