#pragma once
// Waits for a condition while the user-interface thread serves its events.
#include <chrono>
#include <functional>

#include "WinThread.h"

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return AfxPumpUntil(done, timeout);
}
