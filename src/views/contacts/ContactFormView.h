#pragma once
// The contacts view: the main window's contacts module (view 4 of the splitter). It shows the
// contacts and distribution lists of the current contacts folder as cards, one tile per record, with
// a picture that tells a contact from a list, the name as the header, the card lines as the text and
// the item's summary as the tool tip. The cards hold copies of the texts and are for looking only.
#include <QPixmap>

#include "TilesCtrl.h"
#include "WidgetWnd.h"

class FolderRecords;
struct ContactsDetailsData;

class CContactFormView : public CWidgetWnd {
public:
    // Bitmap resources of the card pictures (255 by 171 pixels at 96 dots per inch).
    static constexpr UINT IDB_CONTACT_CARD = 288;
    static constexpr UINT IDB_LIST_CARD = 285;
    // Every card at 96 dots per inch, and the room around and between the cards.
    static constexpr int kTileWidth = 260;
    static constexpr int kTileHeight = 175;
    static constexpr int kTileMargin = 5;

    CContactFormView() = default;
    ~CContactFormView() override;

    // Makes the view (form 259, white, without controls of its own) as a child of `parent`, then
    // its initial update.
    bool Create(CWnd* parent, UINT id);
    void OnInitialUpdate();
    // The folder records whose current folder the fill shows.
    void SetFolderRecords(const FolderRecords* records) { m_pFolders = records; }

    // Builds the cards of the current folder, in the folder's order.
    void FillContacts();
    // Removes every card and repaints.
    void Refresh();

    // The tile of one record, as the fill makes it.
    CBCGPWinUITile MakeCard(const ContactsDetailsData& record) const;

    CBCGPWinUITilesCtrl m_wndTiles;
    QBrush m_brFill{Qt::white};

private:
    // The tile settings of the fill; removes every tile the control held.
    void SetTileSettings();
    QPixmap CardPicture(UINT id) const;

    const FolderRecords* m_pFolders = nullptr;
    QPixmap m_pictureContact;
    QPixmap m_pictureList;
};
