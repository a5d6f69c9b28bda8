#pragma once
// The frame's modal dialogs by class name: what the window plugs into CMainFrame::m_pfnModalDialog.
//     frame.m_pfnModalDialog = [&frame](const char* name) { return RunFrameDialog(frame, name); };
#include <cstdint>

class CMainFrame;

// Runs the dialog `name` modally over the frame and returns its result; 0 for a name it does not know.
intptr_t RunFrameDialog(CMainFrame& frame, const char* name);
// Plugs RunFrameDialog into the frame's dialog seam.
void InstallFrameDialogs(CMainFrame& frame);
