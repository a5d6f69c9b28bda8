// The folder records on their own: names cut on a whole character, and what a view is told of the
// folders and rows while a load appends and when the records are cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FolderRecords.h"
#include "ndb/Index.h"

namespace {

// Records every notification as a line of text.
class RecordingListener : public FolderRecordsListener {
public:
    void OnFolderAdded(const itemsintreeview& folder, size_t row) override
    {
        lines.push_back("folder " + folder.strName.ToUtf8() + " @" + std::to_string(row));
    }
    void OnRowsAppended(const itemsintreeview& folder, FolderRowKind kind, size_t first, size_t count) override
    {
        lines.push_back("rows " + folder.strName.ToUtf8() + " kind " + std::to_string(static_cast<int>(kind)) + " @" +
                        std::to_string(first) + " +" + std::to_string(count));
    }
    void OnReset() override { lines.push_back("reset"); }

    std::vector<std::string> lines;
};

PostedMailHeader Mail(const char16_t* subject)
{
    PostedMailHeader header;
    header.strSubject = CString(subject);
    return header;
}

} // namespace

TEST(FolderRecords, LongNamesAreCutAt123CharactersOnAWholeCharacter)
{
    FolderRecords records;
    const std::u16string plain(130, u'x');
    std::u16string pair(122, u'y');
    pair += u"\U0001F600tail"; // the pair takes units 122 and 123
    records.AddFolderRecord(nullptr, nullptr, CString(plain), 0, 1, 0);
    records.AddFolderRecord(nullptr, nullptr, CString(pair), 0, 2, 0);
    EXPECT_EQ(records.FindFolder(1)->strName.ToUtf16(), std::u16string(123, u'x'));
    EXPECT_EQ(records.FindFolder(2)->strName.ToUtf16(), std::u16string(122, u'y'));
}

TEST(FolderRecords, AViewIsToldOfFoldersRowsAndResetAndItsIdentitiesHoldWhileTheLoadAppends)
{
    FolderRecords records;
    RecordingListener view;
    records.AddListener(&view);

    itemsintreeview& inbox = records.AddFolder(nullptr, nullptr, CString(u"Inbox"), ITEM_KIND_MAIL, 0x8062, 0x8022);
    itemsintreeview& notes = records.AddFolder(nullptr, nullptr, CString(u"Notes"), ITEM_KIND_NOTE, 0x8122, 0x8022);
    records.FileMail(inbox, Mail(u"first"));
    const FrameMailNode* firstRow = &inbox.pItems->mails.front();

    ItemStaging stage;
    stage.m_strStageTitle = CString(u"Buy milk");
    stage.m_strStageNoteBody = CString(u"Buy milk");
    EXPECT_TRUE(records.FileStagedItem(notes, ITEM_KIND_NOTE, stage));
    EXPECT_TRUE(records.FileStagedItem(inbox, ITEM_KIND_NOTE, stage)); // a text-only row in a mail folder

    // Many more folders and rows: the first folder and its first row keep their identities.
    for (int i = 0; i < 200; ++i) {
        records.AddFolder(nullptr, nullptr, CString(QString::number(i)), ITEM_KIND_MAIL, 0x9000 + i, 0x8022);
        records.FileMail(inbox, Mail(u"more"));
    }
    EXPECT_EQ(&records.FolderAt(0), &inbox);
    EXPECT_EQ(&records.FolderAt(1), &notes);
    EXPECT_EQ(&inbox.pItems->mails.front(), firstRow);
    EXPECT_EQ(records.FolderCount(), 202u);
    EXPECT_EQ(FolderRecords::RowCount(inbox, FolderRowKind::Mail), 202u);
    EXPECT_EQ(inbox.nItemCount, 202);
    EXPECT_EQ(FolderRecords::RowCount(notes, FolderRowKind::Note), 1u);
    EXPECT_EQ(FolderRecords::RowCount(notes, FolderRowKind::Mail), 0u);

    ASSERT_GE(view.lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(view.lines.begin(), view.lines.begin() + 5),
              (std::vector<std::string>{"folder Inbox @0", "folder Notes @1", "rows Inbox kind 0 @0 +1",
                                        "rows Notes kind 1 @0 +1", "rows Inbox kind 0 @1 +1"}));
    EXPECT_EQ(view.lines.back(), "rows Inbox kind 0 @201 +1");

    // A task without summary text is not kept, and nothing is told.
    const size_t told = view.lines.size();
    EXPECT_FALSE(records.FileStagedItem(notes, ITEM_KIND_TASK, ItemStaging{}));
    EXPECT_EQ(view.lines.size(), told);

    records.Clear();
    EXPECT_EQ(view.lines.back(), "reset");
    EXPECT_EQ(records.FolderCount(), 0u);
    EXPECT_EQ(records.FindFolder(0x8062), nullptr);

    records.RemoveListener(&view);
    records.AddFolder(nullptr, nullptr, CString(u"Inbox"), ITEM_KIND_MAIL, 0x8062, 0x8022);
    EXPECT_EQ(view.lines.back(), "reset");
}

// A session without a window keeps no mail rows: every count a save or the closing selection reads is
// the same as with the rows, and "Lost&Found" still knows its mails' nodes for the save's check states.
TEST(FolderRecords, WithoutMailRowsEveryCountAndLostAndFoundNodeIsKept)
{
    struct Filled {
        FolderRecords records;
        RecordingListener view;
        itemsintreeview *inbox = nullptr, *sent = nullptr, *contacts = nullptr, *lostFound = nullptr;
        NodeEntry lostNode;

        explicit Filled(bool rows)
        {
            records.KeepMailRows(rows);
            records.AddListener(&view);
            inbox = &records.AddFolder(nullptr, nullptr, CString(u"Inbox"), ITEM_KIND_MAIL, 0x8062, 0x8022);
            sent = &records.AddFolder(nullptr, nullptr, CString(u"Sent Items"), ITEM_KIND_MAIL, 0x8082, 0x8022);
            contacts = &records.AddFolder(nullptr, nullptr, CString(u"Contacts"), ITEM_KIND_CONTACT, 0x8122, 0x8022);
            lostFound = &records.AddFolder(nullptr, nullptr, CString(u"Lost&Found"), 0, 5, 0);
            ItemStaging stage;
            stage.m_strStageNoteBody = CString(u"summary");
            records.FileMail(*inbox, Mail(u"one"));
            for (int i = 0; i < 3; ++i)
                records.FileMail(*sent, Mail(u"sent"));
            // Text-only rows: counted in their mail folder, but they are not mails.
            for (int i = 0; i < 4; ++i)
                records.FileStagedItem(*inbox, ITEM_KIND_NOTE, stage);
            records.FileStagedItem(*contacts, ITEM_KIND_CONTACT, stage);
            lostNode.nid = 0x200064;
            PostedMailHeader lost = Mail(u"lost");
            lost.node.pNode = &lostNode;
            records.FileMail(*lostFound, lost);
        }
    };
    Filled kept(true), counted(false);
    EXPECT_TRUE(kept.records.KeepsMailRows());
    EXPECT_FALSE(counted.records.KeepsMailRows());

    for (Filled* f : {&kept, &counted}) {
        SCOPED_TRACE(f == &kept ? "rows kept" : "rows not kept");
        EXPECT_EQ(f->inbox->nItemCount, 5);
        EXPECT_EQ(f->sent->nItemCount, 3);
        EXPECT_EQ(f->records.ReachableCounts().mails, 5);
        EXPECT_EQ(f->records.FolderWithMostMails(), f->sent); // the Inbox has more rows, but fewer mails
        EXPECT_EQ(f->records.CountItemsToSave(), 5 + 3 + 1 + 1);
        EXPECT_EQ(FolderRecords::RowCount(*f->contacts, FolderRowKind::Contact), 1u);
        f->lostFound->nCheckState = FolderRecords::kPartlyChecked;
        EXPECT_EQ(f->records.FolderCheckState(0x200064, 0, false, false), FolderRecords::kChecked);
        EXPECT_EQ(f->records.FolderCheckState(0x200084, 0, false, false), -1);
    }
    EXPECT_EQ(FolderRecords::RowCount(*kept.inbox, FolderRowKind::Mail), 5u);
    EXPECT_EQ(FolderRecords::RowCount(*counted.inbox, FolderRowKind::Mail), 0u);
    EXPECT_EQ(FolderRecords::RowCount(*counted.lostFound, FolderRowKind::Mail), 0u);
    // No view is told of rows that are not there; the contact's row is.
    EXPECT_EQ(counted.view.lines.back(), "rows Contacts kind 3 @0 +1");

    counted.records.Clear();
    EXPECT_EQ(counted.records.FolderWithMostMails(), nullptr);
}
