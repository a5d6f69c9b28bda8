#pragma once
// The frame's modal dialogs by class name: what the window plugs into CMainFrame::m_pfnModalDialog.
//     frame.m_pfnModalDialog = [&frame](const char* name) { return RunFrameDialog(frame, name); };
#include <cstdint>

class CMainFrame;

// Runs the dialog `name` modally over the frame and returns its result; 0 for a name it does not know.
intptr_t RunFrameDialog(CMainFrame& frame, const char* name);
// Dialogs of the libraries above this one, tried in the order added for a name that RunFrameDialog
// does not know (each gives 0 for a name of its own that it does not know either).
using FrameDialogRunner = intptr_t (*)(CMainFrame& frame, const char* name);
void AddFrameDialogs(FrameDialogRunner runner);
// Plugs RunFrameDialog into the frame's dialog seam.
void InstallFrameDialogs(CMainFrame& frame);
