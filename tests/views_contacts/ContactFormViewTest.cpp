// The contact cards of a contacts folder: one tile per record in the folder's order, the tile size
// and pictures, the tool tip of the card under the pointer, the reset, and cards that keep their
// texts after the frame's records are gone.
#include <QAbstractScrollArea>
#include <QTest>

#include "ContactFormView.h"
#include "MainFrm.h"

namespace {

struct Cards {
    Cards()
    {
        view.Create(nullptr, 4);
        view.SetFolderRecords(&frame.m_folderRecords);
        view.Widget()->resize(900, 600);
        view.Widget()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.Widget()));
    }
    itemsintreeview& Folder(int contacts, int lists)
    {
        itemsintreeview& folder = frame.m_folderRecords.AddFolder(nullptr, nullptr, CString(u"Contacts"),
                                                                  ITEM_KIND_CONTACT, 0x8062, 0x8022);
        for (int i = 0; i < contacts + lists; ++i) {
            ItemStaging stage;
            ContactsDetailsData& record = stage.m_stageContact;
            record.nLayout = i < contacts ? 0 : 1;
            record.strDisplayName = CString(QStringLiteral("Card %1").arg(i));
            record.strSummary = CString(QStringLiteral("Fullname : Card %1\r\nCompany : Example").arg(i));
            record.AddDetailLine(CString(QStringLiteral("Fullname : Card %1").arg(i)));
            frame.m_folderRecords.FileStagedItem(folder, ITEM_KIND_CONTACT, stage);
        }
        frame.m_folderRecords.m_pCurrentFolder = &folder;
        return folder;
    }
    CMainFrame frame;
    CContactFormView view;
};

TEST(ContactFormViewTest, FiveHundredContactsMakeFiveHundredCardsInOrder)
{
    Cards c;
    c.Folder(498, 2);
    c.view.FillContacts();
    CBCGPWinUITilesCtrl& tiles = c.view.m_wndTiles;
    ASSERT_EQ(tiles.GetCount(), 500);
    EXPECT_EQ(tiles.GetTileSize(), QSize(260, 175)); // at 96 dots per inch
    EXPECT_EQ(tiles.GetHorzMargin(), 5);
    EXPECT_EQ(tiles.GetVertMargin(), 5);
    EXPECT_TRUE(tiles.AreTileToolTipsEnabled());
    EXPECT_EQ(tiles.GetFillBrush().color(), QColor(Qt::white));
    EXPECT_EQ(tiles.GetTile(0)->GetHeader().q(), "\n" + QString(8, u' ') + "Card 0");
    EXPECT_EQ(tiles.GetTile(499)->GetHeader().q(), "\n" + QString(11, u' ') + "Card 499"); // a list, its name whole
    EXPECT_EQ(tiles.GetTile(0)->GetTextColor(), QColor(0, 0, 0, 255));
    EXPECT_TRUE(tiles.GetTile(0)->GetName().IsEmpty());

    // The picture tells a contact from a list.
    const QPixmap contact = tiles.GetTile(0)->GetImage();
    const QPixmap list = tiles.GetTile(499)->GetImage();
    ASSERT_FALSE(contact.isNull());
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(contact.deviceIndependentSize().toSize(), QSize(255, 171));
    EXPECT_NE(contact.toImage(), list.toImage());
    EXPECT_EQ(tiles.GetTile(1)->GetImage().cacheKey(), contact.cacheKey()); // one picture for every contact

    // A card found by hit test shows its record's summary as its tool tip.
    tiles.EnsureVisible(250);
    const QRect card = tiles.GetTileRect(250);
    ASSERT_EQ(tiles.HitTest(card.center()), 250);
    EXPECT_EQ(tiles.GetToolTipAt(card.center()).q(), QStringLiteral("Fullname : Card 250\r\nCompany : Example"));
    // Only what can be seen is drawn.
    EXPECT_GT(tiles.GetLayout().Columns(), 1);
    tiles.RedrawWindow();
    EXPECT_GT(tiles.GetLastPaintedCount(), 0);
    EXPECT_LT(tiles.GetLastPaintedCount(), 40);
}

TEST(ContactFormViewTest, EachFillStartsAfreshAndRefreshEmpties)
{
    Cards c;
    c.Folder(3, 0);
    c.view.FillContacts();
    c.view.FillContacts();
    EXPECT_EQ(c.view.m_wndTiles.GetCount(), 3);
    c.view.Refresh();
    EXPECT_EQ(c.view.m_wndTiles.GetCount(), 0);
    // A folder without records, or none at all, leaves the cards empty.
    c.frame.m_folderRecords.m_pCurrentFolder = nullptr;
    c.view.FillContacts();
    EXPECT_EQ(c.view.m_wndTiles.GetCount(), 0);
}

TEST(ContactFormViewTest, CardsKeepTheirTextsWhenTheRecordsAreFreed)
{
    Cards c;
    c.Folder(2, 1);
    c.view.FillContacts();
    c.frame.m_folderRecords.Clear();
    ASSERT_EQ(c.view.m_wndTiles.GetCount(), 3);
    EXPECT_EQ(c.view.m_wndTiles.GetTile(2)->GetToolTipText().q(), QStringLiteral("Fullname : Card 2\r\nCompany : Example"));
    c.view.m_wndTiles.RedrawWindow();
    EXPECT_EQ(c.view.m_wndTiles.GetLastPaintedCount(), 3);
}

} // namespace
