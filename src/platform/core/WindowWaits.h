#pragma once
// What a test waits on to know that a worker is blocked on a window's thread before it goes on.
#include "WinTypes.h"

// How many other threads wait for the thread of `hWnd` now: each send (SendMessage,
// RunOnWindowThread, WaitForWindowThread) waiting for its answer, and each thread whose queued calls
// ran far ahead and that waits for room (QueueMessage). 0 for a window that is gone.
int ThreadsWaitingForWindow(HWND hWnd);
