/*
 * Gives tests a main frame whose views only note what they are told, so a test can send the frame
 * messages and then compare vectors, maps and counters. FrameWithViews owns one double for each
 * view it attaches and hands the frame their addresses; whatever the frame calls on a view ends up
 * in that double's public fields. The doubles share no state and judge nothing themselves, so the
 * expectations stay in the tests. PumpUntil runs the calling thread's event loop while another
 * thread sends to it.
 */
#pragma once
// Recording stand-ins for the views the main frame drives, and a pump for tests that send from a
// worker thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <map>
#include <vector>

#include "ItemOutputs.h"
#include "FrameViews.h"
#include "MainFrm.h"

namespace framedoubles {

// Runs the event loop in slices of up to 10 ms until done() holds or the time is up. processEvents
// returns early when nothing is pending, so this polls rather than sleeps.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met during the last slice still counts as
    // success. done() must therefore bear being called again after it was true.
    return done();
}

// DeleteAll empties only the items. Captions, selections and enable calls keep their history over
// a reset, and the handle counter runs on, so an old handle is not given to a new item.
class RecordingTree : public IFolderTreeView {
public:
    struct Item {
        HTREEITEM parent = nullptr;
        CString text;
        int32_t image = -1;
    };

    void DeleteAll() override
    {
        ++deleteAllCalls;
        items.clear();
    }
    // The call brings no image for a root, so 11 is stored for it, with a null parent.
    HTREEITEM InsertRoot(const CString& text) override { return Add(nullptr, text, 11); }
    HTREEITEM InsertItem(HTREEITEM parent, const CString& text, int32_t image) override
    {
        return Add(parent, text, image);
    }
    // The last caption wins and is kept apart from the item, so At(item).text still gives the text
    // from the insertion.
    void SetItemCaption(HTREEITEM item, const CString& caption) override { captions[item] = caption; }
    void EnsureSelected(HTREEITEM item) override { selected.push_back(item); }
    void Enable(bool enable, uint32_t color) override { enables.emplace_back(enable, color); }

    // Throws std::out_of_range for a handle that is not in the tree, such as one from before
    // DeleteAll.
    const Item& At(HTREEITEM item) const { return items.at(item); }

    std::map<HTREEITEM, Item> items;
    std::map<HTREEITEM, CString> captions;
    std::vector<HTREEITEM> selected;
    std::vector<std::pair<bool, uint32_t>> enables;
    int deleteAllCalls = 0;

private:
    HTREEITEM Add(HTREEITEM parent, const CString& text, int32_t image)
    {
        // The counter is raised first, so the first handle is 0x1001. A handle is a mere number
        // here, never null and never dereferenced.
        const HTREEITEM item = reinterpret_cast<HTREEITEM>(++m_next);
        items[item] = Item{parent, text, image};
        return item;
    }
    uintptr_t m_next = 0x1000;
};

// Keeps three of the header's fields for each row. Removals are counted as well, because an empty
// list alone can't show that it was emptied.
class RecordingScanList : public IScanListView {
public:
    struct Row {
        int64_t kind;
        CString subject;
        char16_t importance;
    };
    void AddItemRow(const PostedMailHeader& header) override
    {
        rows.push_back({header.nKind, header.strSubject, header.chImportance});
    }
    void RemoveAllRows() override
    {
        ++removeAllCalls;
        rows.clear();
    }
    std::vector<Row> rows;
    int removeAllCalls = 0;
};

class RecordingNavigation : public INavigationCounts {
public:
    void UpdateCounts(const ModuleCounts& counts) override { updates.push_back(counts); }
    void Reset() override { ++resets; }
    std::vector<ModuleCounts> updates;
    int resets = 0;
};

// The position starts at -1, which lets a test tell "never set" from a bar set back to 0.
class RecordingStatusBar : public IStatusBar {
public:
    void SetStatusText(const CString& value) override { texts.push_back(value); }
    void SetProgressPos(int32_t value) override
    {
        pos = value;
        ++posCalls;
    }
    void ShowProgress(bool show) override { progressShown = show; }
    // A test clears hasSavePane to play a status bar without that pane.
    bool HasSavePane() const override { return hasSavePane; }
    void ShowSavePane(bool show) override { savePaneShown = show; }
    void RecalcLayout() override { ++layouts; }

    std::vector<CString> texts;
    int32_t pos = -1;
    int posCalls = 0;
    bool progressShown = false;
    bool hasSavePane = true;
    bool savePaneShown = false;
    int layouts = 0;
};

class RecordingMailView : public IMailView {
public:
    void FillFromList() override { ++fills; }
    void SelectFirstRow() override { ++firstRowSelections; }
    void RemoveAllRows() override { ++removeAllCalls; }
    int fills = 0, firstRowSelections = 0, removeAllCalls = 0;
};

// A window that records the messages it receives.
class RecordingWnd : public CWnd {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Message> messages;

protected:
    // The base class is not called and the parameters are stored as plain numbers, so a test may
    // send made-up values such as 0x1234.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.push_back({message, wParam, lParam});
        return 0;
    }
};

// The main window's parts, recorded: each call as a short text ("hide 1", "category 132", ...).
class RecordingWindow : public IFrameWindow {
public:
    // The comma operator logs the call first and then gives the prepared result, so a call set to
    // fail is in the log too.
    bool CreateBars() override { return log("bars"), barsOk; }
    bool CreateSplitterAndViews() override { return log("splitter"), splitterOk; }
    int GetClientHeight() const override { return 600; }
    bool HasRibbon() const override { return true; }
    // Looked up by the id last given to ActivateCategory, or 132 before the first call.
    CString GetActiveCategoryName() const override { return CString::Load(activeCategory); }
    void ActivateCategory(UINT id) override
    {
        activeCategory = id;
        log("category " + std::to_string(id));
    }
    void ShowPaneWindow(UINT view, int pane) override { log("view " + std::to_string(view) + " in " + std::to_string(pane)); }
    void ShowPaneOfWindow(UINT view) override { log("show pane of " + std::to_string(view)); }
    void HidePane(int pane) override { log("hide " + std::to_string(pane)); }
    void ModifySplitterStyle(DWORD remove, DWORD add) override
    {
        log("style -" + std::to_string(remove) + " +" + std::to_string(add));
    }
    void SetSplitterPos(int pos) override { log("pos " + std::to_string(pos)); }
    void SetBarThickness(int thickness) override { log("bar " + std::to_string(thickness)); }
    void RecalcLayout() override { log("layout"); }
    bool HasFolderTree() const override { return true; }
    void ShowFolderTree(bool show) override
    {
        treeShown = show;
        log(show ? "tree shown" : "tree hidden");
    }
    HWND GetNavigationTabWnd() const override { return tabWnd; }
    // Six pages, numbered one lower than the module pages.
    int GetNavigationPageId(int index) const override { return index >= 0 && index < 6 ? index + 1 : -1; }
    // Counted apart from calls, as looks and links are kept in lists of their own, so these don't
    // appear in the order of calls a test compares.
    void LayoutNavigationBar() override { ++navigationLayouts; }
    void FillModuleFolders(int page) override { log("fill " + std::to_string(page)); }
    void ActivateCalendarView() override { log("calendar view"); }
    void ApplyLook(UINT command) override { looks.push_back(command); }
    bool OpenUrl(const CString& url) override
    {
        // The link is recorded even when browser is false and the call reports failure.
        urls.push_back(url.ToUtf8());
        return browser;
    }

    void log(const std::string& call) { calls.push_back(call); }

    std::vector<std::string> calls;
    std::vector<UINT> looks;
    std::vector<std::string> urls;
    bool browser = true; // whether a program takes the links
    UINT activeCategory = 132;
    bool treeShown = false;
    bool barsOk = true, splitterOk = true;
    HWND tabWnd = nullptr;
    int navigationLayouts = 0;
};

// A frame with every view attached to a recording double.
struct FrameWithViews {
    // The views are attached once the frame is built, so nothing its constructor does is recorded.
    FrameWithViews()
    {
        frame.m_pFolderTree = &tree;
        frame.m_pScanListView = &scanList;
        frame.m_pNavigationBar = &navigation;
        frame.m_pStatusBar = &status;
        frame.m_pMailView = &mailView;
    }
    RecordingTree tree;
    RecordingScanList scanList;
    RecordingNavigation navigation;
    RecordingStatusBar status;
    RecordingMailView mailView;
    // Declared last, so the frame is built after the doubles and destroyed before them; it holds
    // plain pointers to them throughout its life.
    CMainFrame frame{&ItemOutputs::Instance()};
};

} // namespace framedoubles
