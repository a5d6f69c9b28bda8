// screenshots: the contacts and notes modules of the loaded session, reached as a user reaches them
// (the page's navigation button): the contact cards, the notes list, and note previews opened by a
// double click on a note.
#include <QListView>

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "NotesListView.h"
#include "NotesPreviewDlg.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

// The first folder of `kind` that holds items.
itemsintreeview* FolderOfKind(CMainFrame& frame, int32_t folderKind)
{
    for (itemsintreeview* folder = frame.m_folderRecords.m_pFolderList; folder; folder = folder->pNext)
        if (folder->nFolderKind == folderKind && folder->pItems)
            return folder;
    return nullptr;
}

// The main window once the navigation button of the page (2 Contacts, 4 Notes) is clicked: the page
// shows its first folder with items.
QImage ModuleShot(RecoverySession& session, int page)
{
    CMainFrame& frame = session.Frame();
    if (!GetMainFrameWnd(frame) || !ClickNavigationPage(frame, page))
        return QImage();
    return GrabWidget(GetWidget(&frame));
}

// The preview of the first note of `color`, opened by a double click on its icon.
QImage NotePreviewShot(RecoverySession& session, int32_t color)
{
    CMainFrame& frame = session.Frame();
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    itemsintreeview* folder = FolderOfKind(frame, FOLDER_KIND_NOTES);
    auto* view = window ? dynamic_cast<CNotesListView*>(window->GetView(6)) : nullptr;
    if (!folder || !view || !ClickNavigationPage(frame, 4))
        return QImage();
    GrabWidget(GetWidget(&frame)); // lays the list out
    for (int row = 0; row < view->Model().rowCount(); ++row) {
        const FrameNoteNode* note = view->Model().NodeAt(row);
        if (!note || note->nColor != color)
            continue;
        QImage picture;
        view->m_pfnRunPreview = [&picture](CNotesPreviewDlg& dialog) { picture = GrabModal(dialog); };
        view->OnItemDblClk(view->GetListView()->visualRect(view->Model().index(row)).center());
        view->m_pfnRunPreview = nullptr;
        return picture;
    }
    return QImage();
}

} // namespace

void AddCardAndNoteShots(ShotTable& table)
{
    table.push_back({"contacts-cards", [](RecoverySession& s) { return ModuleShot(s, 2); }});
    table.push_back({"notes-list", [](RecoverySession& s) { return ModuleShot(s, 4); }});
    table.push_back({"note-preview-yellow", [](RecoverySession& s) { return NotePreviewShot(s, 3); }});
    table.push_back({"note-preview-green-japanese", [](RecoverySession& s) { return NotePreviewShot(s, 1); }});
    table.push_back({"note-preview-purple-rtf", [](RecoverySession& s) { return NotePreviewShot(s, 0); }});
}
