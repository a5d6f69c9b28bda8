#pragma once
// Notifications and calls that a worker queues for a window without waking the window's thread at once.
#include <functional>

#include "WinTypes.h"

// Queues a notification as PostMessage does, but lets the window's thread sleep on: it runs, in order
// with everything else sent or posted to that thread, when the sender's next send or post wakes the
// thread, or once 20 ms have passed since the first one that waits and another is queued, or once 64
// of them wait. The sender hands its notifications and calls over a few dozen at a time (and all of
// them before it sends or posts anything, queues for another thread or ends), so until then another
// thread's wake-up does not run them. A run of one message with the same parameters is kept as one
// entry and handled as many times as it was queued. For messages that point to no record of the
// sender and whose result the sender does not need; the sender's last word to the window must be a
// send or a post. A sender that has run 512 entries ahead of the window's thread waits until that
// thread has taken half of them. On the window's own thread the handler runs at once. False for a
// window that is gone.
bool QueueMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Runs `call` on the window's thread, queued as QueueMessage queues a notification (never merged
// with another): in order with everything sent, posted and queued to that thread, while the sender
// goes on. The call owns what it captures, so the records its messages point to stay valid however
// long it waits; it is dropped unrun when the window goes first, and what it captured is released
// then (or, for a call still with the sender then, once the window's thread reaches it). On the
// window's own thread it runs at once. False for a window that is gone: nothing runs then.
bool QueueWindowCall(HWND hWnd, std::function<void()> call);

// Returns when the window's thread has run everything sent, posted or queued to it from this thread
// before; at once on the window's own thread and for a window that is gone.
void WaitForWindowThread(HWND hWnd);
