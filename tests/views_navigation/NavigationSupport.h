#pragma once
// The main window on the offscreen platform with a load scripted through the frame's own worker
// messages: folders announced one by one, mails posted into them, items staged and posted.
#include <QTest>
#include <QTreeView>
#include <deque>
#include <gtest/gtest.h>

#include "ItemOutputs.h"
#include "FolderEntry.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "ModuleViewDoubles.h"
#include "OutlookBar.h"
#include "QuorvanApp.h"

namespace navtest {

class CountingMailView : public IMailView {
public:
    void FillFromList() override { ++fills; }
    void SelectFirstRow() override { ++firstRowSelections; }
    void RemoveAllRows() override { ++removals; }
    void SetFillCursor(const itemsintreeview* folder) override { cursor = folder; }
    int fills = 0, firstRowSelections = 0, removals = 0;
    const itemsintreeview* cursor = nullptr;
};

struct Window {
    Window()
    {
        EXPECT_TRUE(CreateMainWindow(frame));
        parts = GetMainFrameWnd(frame);
        bar = parts ? parts->GetOutlookBar() : nullptr;
        frame.m_pModuleViews = &views;
        frame.m_pMailView = &mailView;
        GetWidget(&frame)->resize(1200, 800);
        GetWidget(&frame)->show();
        frame.m_strSourcePath = CString(u"/data/mailbox.pst");
    }
    // The views of this window go before the frame: the jobs a selection started end first.
    ~Window() { frame.StopJobs(); }
    CLeftTreeCtrl& Tree() { return bar->GetTree(); }

    // --- The scripted load, through the frame's messages as the load entry sends them
    void Reset() { frame.SendMessage(WM_RESET_FOLDER_TREE); }
    FolderEntry& Folder(const char* name, uint64_t nid, uint64_t parentId, HTREEITEM parentItem, int32_t kind = 0)
    {
        FolderEntry& entry = entries.emplace_back(FolderEntry{nid, parentId, name, nullptr, kind});
        const FolderParentRef parent{parentId, parentItem ? parentItem : frame.m_hTreeRoot};
        frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&entry), reinterpret_cast<LPARAM>(&parent));
        NodeEntry& node = nodes.emplace_back();
        node.nid = nid;
        folderNodes[nid] = &node;
        return entry;
    }
    void Mails(uint64_t folderId, int count)
    {
        for (int i = 0; i < count; ++i) {
            NodeEntry& node = nodes.emplace_back();
            node.nid = 0x200004 + 0x20 * nodes.size();
            node.nidParent = static_cast<uint32_t>(folderId);
            node.pParent = folderNodes[folderId];
            PostedMailHeader header;
            header.strSubject = CString(u"Mail");
            header.node.pNode = &node;
            ++frame.m_nMailCount;
            frame.m_nCurrentItemKind = ITEM_KIND_MAIL;
            frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&header));
            frame.SendMessage(WM_KIND_COUNT_CHANGED);
        }
    }
    // A staged item of `kind` posted into its folder.
    void Item(uint64_t folderId, int32_t kind, double start = 0)
    {
        NodeEntry& node = nodes.emplace_back();
        node.nid = 0x300004 + 0x20 * nodes.size();
        node.nidParent = static_cast<uint32_t>(folderId);
        node.pParent = folderNodes[folderId];
        frame.m_nCurrentItemKind = kind;
        frame.m_stageAppointment = RecoveredCalendarItem{};
        frame.m_stageAppointment.start.dt = start;
        frame.m_stageContact = ContactsDetailsData{};
        frame.m_stageContact.strDisplayName = CString(u"Someone");
        frame.m_strStageNoteBody = CString(u"summary");
        frame.SendMessage(WM_POST_OTHER_ITEM, 0, reinterpret_cast<LPARAM>(&node));
    }
    void Loaded()
    {
        frame.SendMessage(WM_UPDATE_MODULE_COUNTS, 1);
        frame.m_bItemsLoaded = 1;
        frame.m_bBusy = 0;
        frame.m_bProgressThreadRunning = 0;
        frame.SetCommandsEnabled(TRUE);
        frame.SendMessage(WM_LOAD_COMPLETED);
        frame.SendMessage(WM_ENABLE_FOLDER_TREE, 1);
    }

    CQuorvanTaldrinFennrawApp app; // the document of the calendar's range
    CMainFrame frame{&ItemOutputs::Instance()};
    CMainFrameWnd* parts = nullptr;
    COutlookBar* bar = nullptr;
    RecordingModuleViews views;
    CountingMailView mailView;
    std::deque<FolderEntry> entries;
    std::deque<NodeEntry> nodes;
    std::map<uint64_t, NodeEntry*> folderNodes;
};

// Clicks the point of the tree's viewport.
inline void ClickTree(CLeftTreeCtrl& tree, const QPoint& point, Qt::KeyboardModifiers keys = {})
{
    QTest::mouseClick(tree.TreeView()->viewport(), Qt::LeftButton, keys, point);
}

inline void ClickCheckBox(CLeftTreeCtrl& tree, HTREEITEM item)
{
    tree.TreeView()->scrollTo(tree.IndexOf(item));
    ClickTree(tree, tree.GetStateImageRect(item).center());
}

} // namespace navtest
