// screenshots: the program's message box in its four kinds, with texts the program shows, and the
// About box.
#include "NewAboutDlg.h"
#include "RecoverySession.h"
#include "Shots.h"
#include "StartStopDlg.h"
#include "StringTable.h"

namespace {

constexpr UINT IDS_EXIT_QUESTION = 412;

struct MessageBoxShot {
    const char* name;
    UINT text;
    int32_t kind, oneButton, yesNo;
};

const MessageBoxShot kMessageBoxes[] = {
    {"messagebox-information", IDS_NO_RECORD_FOUND, MB_KIND_INFORMATION, 1, 0},
    {"messagebox-question-yes-no", IDS_EXIT_QUESTION, MB_KIND_QUESTION, 0, 1},
    {"messagebox-question-advance-scan", IDS_ADVANCE_SCAN_QUESTION, MB_KIND_QUESTION, 0, 1},
    {"messagebox-question-ok-cancel", IDS_STOP_PROCESS_QUESTION, MB_KIND_QUESTION, 0, 0},
    {"messagebox-warning", IDS_SELECT_ITEM_TO_PROCEED, MB_KIND_WARNING, 1, 0},
    {"messagebox-error", IDS_NOT_VALID_MAILBOX, MB_KIND_ERROR, 1, 0},
};

QImage AboutShot()
{
    CNewAboutDlg about;
    // The product key is not read from this machine's settings: the box shows no support link.
    about.m_pfnReadProductKey = [] { return ProductKeyValues(); };
    return GrabModal(about);
}

} // namespace

void AddDialogShots(ShotTable& table)
{
    for (const MessageBoxShot& box : kMessageBoxes)
        table.push_back({box.name, [box](RecoverySession&) {
                             CStartStopDlg dialog(CString::Load(box.text), box.kind, box.oneButton, box.yesNo);
                             return GrabModal(dialog);
                         }});
    table.push_back({"about", [](RecoverySession&) { return AboutShot(); }});
}
