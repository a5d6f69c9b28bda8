#pragma once
// A notification that a worker queues for a window without waking the window's thread at once.
#include "WinTypes.h"

// Queues a notification as PostMessage does, but lets the window's thread sleep on: it runs, in order
// with everything else sent or posted to that thread, when the next send or post wakes the thread, or
// once 20 ms have passed since the first one that waits and another is queued. A run of one message
// with the same parameters is kept as one entry and handled as many times as it was queued. For
// messages that point to no record of the sender and whose result the sender does not need; the
// sender's last word to the window must be a send or a post. On the window's own thread the handler
// runs at once. False for a window that is gone.
bool QueueMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
