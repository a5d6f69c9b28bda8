// The main frame's session state: initial values, the message box seam and the mailbox reset.
#include <gtest/gtest.h>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "StringTable.h"

namespace {

// Drives a CMainFrame directly and checks its state through the public members. One test replaces
// the message box by a function that returns a chosen answer; the next fills the mailbox state by
// hand, resets it and compares what is cleared with what survives. The last one looks texts up in
// the string table by number and needs no frame.
TEST(MainFrame, MessageBoxLeavesTheAnswer)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    std::vector<int32_t> kinds;
    int32_t answer = 2;
    // Capturing by reference lets the test change the answer between calls. The check inside sees
    // the result while ShowMessage() is still in progress, which a check after the call could not.
    frame.m_pfnMessageBox = [&](const CString&, int32_t kind, int32_t, int32_t) {
        kinds.push_back(kind);
        EXPECT_EQ(frame.m_nMsgBoxResult, -1); // -1 while the box is open
        return answer;
    };
    frame.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 0);
    EXPECT_EQ(frame.m_nMsgBoxResult, 2);
    answer = 1;
    frame.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    EXPECT_EQ(frame.m_nMsgBoxResult, 1);
    // The function still returns 1 here, so the -1 below shows that the answer of such a box is
    // not kept.
    frame.ShowMessage(CString::Load(IDS_FILE_CORRUPT), MB_KIND_ERROR, 1, 0, 0);
    EXPECT_EQ(frame.m_nMsgBoxResult, -1); // an OK-only box leaves -1
    EXPECT_EQ(kinds, (std::vector<int32_t>{MB_KIND_QUESTION, MB_KIND_QUESTION, MB_KIND_ERROR}));
}

TEST(MainFrame, ResetReleasesTheScanResultsAndLeavesCanOpen)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    EXPECT_EQ(frame.m_nPstFormat, -1);
    EXPECT_EQ(frame.m_szRecoveredSuffix, u"Recovered");

    // 2 is neither the initial -1 nor the 0 the reset leaves, so the check below tells the three
    // apart.
    frame.m_nPstFormat = 2;
    frame.m_bCanOpen = 0;
    frame.m_bCanSave = 1;
    frame.m_nMailCount = 7;
    frame.m_nSearchPreviewIndex = 3;
    frame.m_setAllAddresses.insert(CString(u"a@example.com"));
    // Only the size of the set is checked, so the frame's own address will do as an entry.
    frame.m_setSavedNodes.insert(&frame);
    frame.m_scanUnicode.InsertBlock(BlockRef{0x40, 0x1000, 16, 1});
    frame.m_scanAnsi.nodes.AppendAtRoot(frame.m_scanAnsi.nodes.NewNode(0x21, 0));
    frame.m_advScanUnicode.blocks.Append({0x40, 0x1000, 16});
    frame.m_advScanAnsi.nodes.AppendAtRoot(frame.m_advScanAnsi.nodes.NewNode(0x21, 0));

    frame.ResetMailbox();
    EXPECT_EQ(frame.m_nPstFormat, 0);
    EXPECT_EQ(frame.m_bCanOpen, 0); // the reset leaves it alone
    EXPECT_EQ(frame.m_bCanSave, 0);
    EXPECT_EQ(frame.m_nMailCount, 0);
    EXPECT_EQ(frame.m_nSearchPreviewIndex, -1);
    EXPECT_TRUE(frame.m_setAllAddresses.empty());
    EXPECT_EQ(frame.m_setSavedNodes.size(), 1u); // only the split dialog empties it
    EXPECT_FALSE(frame.m_scanUnicode.HasBlocks());
    EXPECT_TRUE(frame.m_scanAnsi.nodes.empty());
    EXPECT_TRUE(frame.m_advScanUnicode.blocks.empty());
    EXPECT_TRUE(frame.m_advScanAnsi.nodes.empty());
    frame.ResetMailbox(); // nothing loaded: harmless
    EXPECT_EQ(frame.m_nPstFormat, 0);
}

TEST(StringTable, TextsByNumber)
{
    EXPECT_EQ(CString::Load(IDS_NO_RECORD_FOUND), CString(u"No record found."));
    EXPECT_EQ(CString::Load(IDS_NOT_VALID_MAILBOX), CString(u"Not a valid Outlook mailbox."));
    EXPECT_EQ(CString::Load(IDS_RECOVERING_LOST_FOUND), CString(u"Recovering mails of folder: Lost&&Found"));
    // Starts with text in it, so the failed load is seen to clear the string and not just leave
    // it.
    CString missing(u"x");
    EXPECT_FALSE(missing.LoadString(1));
    EXPECT_TRUE(missing.IsEmpty());
}

} // namespace
