#pragma once
// The module folder panes of the navigation bar: one titled group with one task per folder of the
// module, in the order the folders arrived. A click on a task fills the module's view with that
// folder's items. The calendar, contacts, tasks, notes and journal panes differ only by the table
// of their module and the view they fill.
#include <QString>
#include <optional>
#include <vector>

#include "FrameRecords.h"
#include "NavigationHost.h"
#include "WidgetWnd.h"

class CCalendarBarDlg;
class IModuleViews;
class QLabel;
class QToolButton;
class QVBoxLayout;

class CFolderTasksPane : public CWidgetWnd {
public:
    struct Module {
        UINT captionId;    // the pane's caption
        UINT groupTitleId; // the group's title, as it stands
        const char* taskArt;
        UINT commandId;
        int32_t itemKind; // the kind of the module's folders and items
    };

    explicit CFolderTasksPane(const Module& module) : m_module(module) {}

    // The pane as a child of `parent`, with the module's caption; the records give the folder lists.
    bool Create(CWnd* parent, UINT id);
    void SetRecords(std::optional<NavigationRecords> records);
    void SetImageSize(int size) { m_nImageSize = size; }

    // Rebuilds the group from the module's folder list; when the user picked the page, the folder
    // with the most items of the module's kind opens at once.
    void FillFolders();
    // A task was clicked: the module's view shows the folder of the tree item (empty for a folder
    // the frame no longer knows or that has no items).
    virtual void OnClickFolderTask(HTREEITEM folderItem);
    // Every task of the group goes; the title stays.
    void RemoveAllTasks();

    bool HasGroup() const { return m_pGroupTitle != nullptr; }
    CString GetGroupTitle() const;
    int GetTaskCount() const { return static_cast<int>(m_tasks.size()); }
    CString GetTaskText(int index) const;
    HTREEITEM GetTaskData(int index) const;
    // Clicks the task as the user would.
    void ClickTask(int index);

protected:
    // The records' list of the module's folders.
    virtual const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const = 0;
    // The module's view emptied, then filled with the folder's items.
    virtual void EmptyView(IModuleViews& views) = 0;
    virtual void FillView(IModuleViews& views, const itemsintreeview& folder) = 0;
    // Before the group is rebuilt (the notes pane empties its list).
    virtual void BeforeFill(IModuleViews&) {}

    std::optional<NavigationRecords> m_records;

private:
    struct Task {
        QToolButton* button;
        HTREEITEM folderItem;
    };
    IModuleViews& Views() const;
    void AddGroup();

    Module m_module;
    QVBoxLayout* m_pLayout = nullptr;
    QLabel* m_pGroupTitle = nullptr;
    std::vector<Task> m_tasks;
    int m_nImageSize = 16;
};

class CCalendarListBar : public CFolderTasksPane {
public:
    CCalendarListBar();
    // The calendar page whose month calendar marks the appointments' days.
    void SetCalendarPage(CCalendarBarDlg* page) { m_pCalendarPage = page; }

protected:
    const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const override;
    void EmptyView(IModuleViews& views) override;
    void FillView(IModuleViews& views, const itemsintreeview& folder) override;

private:
    CCalendarBarDlg* m_pCalendarPage = nullptr;
};

class CContactBar : public CFolderTasksPane {
public:
    CContactBar();

protected:
    const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const override;
    void EmptyView(IModuleViews& views) override;
    void FillView(IModuleViews& views, const itemsintreeview& folder) override;
};

class CTasksBar : public CFolderTasksPane {
public:
    CTasksBar();

protected:
    const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const override;
    void EmptyView(IModuleViews& views) override;
    void FillView(IModuleViews& views, const itemsintreeview& folder) override;
};

class CNotesBar : public CFolderTasksPane {
public:
    CNotesBar();

protected:
    const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const override;
    void EmptyView(IModuleViews& views) override;
    void FillView(IModuleViews& views, const itemsintreeview& folder) override;
    void BeforeFill(IModuleViews& views) override;
};

class CJournalBar : public CFolderTasksPane {
public:
    CJournalBar();

protected:
    const std::vector<OutlookShortcutBarFoldersDetails>* FolderList() const override;
    void EmptyView(IModuleViews& views) override;
    void FillView(IModuleViews& views, const itemsintreeview& folder) override;
};
