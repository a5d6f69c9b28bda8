#pragma once
// What the save dialogs ask of the window that runs them besides the save request they fill: the
// program's message box (MessageBoxHost), the other dialogs of the save by their class names, the
// name of the mailbox being saved and the system's age, which rules out some formats. The main frame
// answers it; a test answers it with a double of its own.
#include <cstdint>

#include "CString.h"
#include "MessageBoxHost.h"

class SaveDialogHost : public MessageBoxHost {
public:

    // The dialogs of the save by the class names they run under (see RunModalDialog).
    static constexpr const char* kSaveOptionsDialog = "CChangeDestinationPathDlg";
    static constexpr const char* kCompactOptionDialog = "CCompactOptionDlg"; // DialogResult 1 OK, 2 closed
    static constexpr const char* kSplitOptionDialog = "CSplitOptionDlg";     // result 1 applied, else not
    static constexpr const char* kOffice365LoginDialog = "COffice365DetailsDlg"; // result 1 confirmed
    static constexpr const char* kOversizeDialog = "COversizePSTMsgDlg";     // sets m_bOversizeContinue
    static constexpr const char* kSaveProgressDialog = "CSavePstFileDlg";    // runs the save job
    static constexpr const char* kPstSavedDialog = "CPstSaveMsgDlg";         // where the PST went, its size

    // Runs a dialog of the program by its class name; the dialog's result.
    virtual intptr_t RunModalDialog(const char* dialog) = 0;
    // The name of the mailbox being saved; the output store is named after it.
    virtual CString SourceName() const = 0;
    // Whether the program runs on an old Windows: Outlook Express folders only there, the cloud only
    // on newer ones.
    virtual bool OnOldWindows() const = 0;
};
