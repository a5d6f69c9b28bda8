#pragma once
// The frame's modal dialogs by class name: what the window plugs into the frame's dialog seam
// (m_pfnModalDialog), given the records the dialogs take as the frame hands them out (Dialogs()).
#include <cstdint>
#include <functional>

#include <QString>

#include "FrameDialogRecords.h"

// Runs the dialog `name` modally over the main window and returns its result; 0 for a name it does
// not know.
intptr_t RunFrameDialog(const FrameDialogRecords& records, const char* name);
// Dialogs of the libraries above this one, tried in the order added for a name that RunFrameDialog
// does not know (each gives 0 for a name of its own that it does not know either).
using FrameDialogRunner = intptr_t (*)(const FrameDialogRecords& records, const char* name);
void AddFrameDialogs(FrameDialogRunner runner);
// Plugs RunFrameDialog over `records` into the dialog seam `modalDialog`, and the desktop's opening
// of a file into `openDocument`.
void InstallFrameDialogs(std::function<intptr_t(const char*)>& modalDialog,
                         std::function<bool(const QString&)>& openDocument, const FrameDialogRecords& records);
