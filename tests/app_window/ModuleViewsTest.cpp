// The main window's contacts and notes views as a folder selection reaches them: the contacts module
// shows the folder's cards, the notes module lists its notes, and the notes list lets go of the
// frame's records when the mailbox is reset.
#include <gtest/gtest.h>

#include <QTest>

#include "ItemOutputs.h"
#include "ContactFormView.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "NotesListView.h"

namespace {

TEST(ModuleViews, ContactsAndNotesFoldersFillTheirViews)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    ASSERT_TRUE(CreateMainWindow(frame));
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    GetWidget(&frame)->resize(1200, 800);
    GetWidget(&frame)->show();
    auto* cards = dynamic_cast<CContactFormView*>(window->GetView(4));
    // A dynamic_cast gives null for a view of another class as well as for a missing one, so the
    // checks below cover both.
    auto* notes = dynamic_cast<CNotesListView*>(window->GetView(6));
    ASSERT_NE(cards, nullptr);
    ASSERT_NE(notes, nullptr);

    FolderRecords& records = frame.m_folderRecords;
    // These handles are made-up numbers, not items of a tree. They must differ, because each one
    // picks its folder in OnFolderSelected below.
    const auto contactsItem = reinterpret_cast<HTREEITEM>(uintptr_t{0x10});
    const auto notesItem = reinterpret_cast<HTREEITEM>(uintptr_t{0x20});
    itemsintreeview& contacts = records.AddFolder(contactsItem, nullptr, CString(u"Contacts"), ITEM_KIND_CONTACT, 0x8062, 0x8022);
    itemsintreeview& noteFolder = records.AddFolder(notesItem, nullptr, CString(u"Notes"), ITEM_KIND_NOTE, 0x8082, 0x8022);
    // The third contact gets layout 1 and the others 0, so the count of 3 expected below includes
    // cards of both layouts. A new ItemStaging in each pass keeps values of one contact out of the
    // next.
    for (int i = 0; i < 3; ++i) {
        ItemStaging stage;
        stage.m_stageContact.nLayout = i == 2 ? 1 : 0;
        stage.m_stageContact.strDisplayName = CString(QStringLiteral("Contact %1").arg(i));
        records.FileStagedItem(contacts, ITEM_KIND_CONTACT, stage);
    }
    // The colours are filed as 3, then 1, and give the titles. Row 1 is expected to be "Note 1",
    // which holds only if the list keeps the filing order; sorted by title, that row would be
    // "Note 3".
    for (int32_t color : {3, 1}) {
        ItemStaging stage;
        stage.m_strStageTitle = CString(QStringLiteral("Note %1").arg(color));
        stage.m_nStageNoteColor = color;
        records.FileStagedItem(noteFolder, ITEM_KIND_NOTE, stage);
    }

    frame.OnFolderSelected(contactsItem);
    EXPECT_EQ(frame.m_nCurrentModule, kPageContacts);
    EXPECT_TRUE(cards->Widget()->isVisible());
    EXPECT_EQ(cards->m_wndTiles.GetCount(), 3);

    frame.OnFolderSelected(notesItem);
    EXPECT_EQ(frame.m_nCurrentModule, kPageNotes);
    EXPECT_TRUE(notes->Widget()->isVisible());
    ASSERT_EQ(notes->Model().rowCount(), 2);
    EXPECT_EQ(notes->Model().index(1).data().toString(), QStringLiteral("Note 1"));

    // The notes page is still showing. Its rows must go through Clear alone, with no new selection
    // to refresh the list.
    records.Clear();
    EXPECT_EQ(notes->Model().rowCount(), 0);
}

} // namespace
