#pragma once
// The program's message box as a dialog asks it of the window that runs it: the box, and the answer
// of the last box or dialog. The main frame answers it; a test answers it with a double of its own.
#include <atomic>
#include <cstdint>

#include "CString.h"
#include "ReaderSession.h" // the kinds of the box

class MessageBoxHost {
public:
    virtual ~MessageBoxHost() = default;

    // The program's message box; its answer goes to DialogResult (see ReaderSession::ShowMessage).
    virtual void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) = 0;
    // The answer of the last box or dialog: 1 OK or Yes, 2 closed, Cancel or No, -1 none.
    virtual std::atomic<int32_t>& DialogResult() = 0;
};
