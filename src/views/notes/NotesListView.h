#pragma once
// The notes view: the main window's notes module (view 6 of the splitter). A list in icon mode shows
// each note of the current notes folder as the icon of its colour with its title; a double click on
// a note opens its preview. The rows point at the frame's note records; the list empties itself when
// the frame frees them.
#include <QPoint>
#include <functional>
#include <optional>

#include "FolderRecords.h"
#include "NotesListModel.h"
#include "PreviewJobHost.h"
#include "WidgetWnd.h"

class CNotesPreviewDlg;
class QListView;

class CNotesListView : public CWidgetWnd, public FolderRecordsListener {
public:
    // The icons and the room each note takes, at 96 dots per inch.
    static constexpr int kIconSize = 32;
    static constexpr int kCellWidth = 96;
    static constexpr int kCellHeight = 76;

    CNotesListView() = default;
    ~CNotesListView() override;

    // Makes the list (child, visible, with a border, large icons) as a child of `parent`, then its
    // initial update.
    bool Create(CWnd* parent, UINT id);
    void OnInitialUpdate();
    // The folder records whose current folder the fill lists and whose rows the list points at, and
    // what the note preview reads.
    void SetRecords(FolderRecords* folders, std::optional<PreviewRecords> previews);

    // Lists the notes of the current folder.
    void FillNotes();
    void DeleteAllItems();
    // Opens the preview of the note under `point` (list coordinates); nothing between the icons.
    void OnItemDblClk(const QPoint& point);

    QListView* GetListView() const;
    notes::NotesListModel& Model() { return m_model; }
    // Runs the preview (modally by default); tests look at it instead.
    std::function<void(CNotesPreviewDlg& dialog)> m_pfnRunPreview;

    // FolderRecordsListener
    void OnFolderAdded(const itemsintreeview&, size_t) override {}
    void OnRowsAppended(const itemsintreeview&, FolderRowKind, size_t, size_t) override {}
    void OnReset() override { DeleteAllItems(); }

private:
    FolderRecords* m_pFolders = nullptr;
    std::optional<PreviewRecords> m_previews;
    notes::NotesListModel m_model;
    std::unique_ptr<QObject> m_pClicks; // the double-click filter of the list
};
