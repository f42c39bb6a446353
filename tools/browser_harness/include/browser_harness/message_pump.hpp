#pragma once
// For browser tests: everything the browser answers arrives in this thread's
// message dispatch, so a test waits by dispatching messages.

#include <windows.h>

#include <chrono>
#include <functional>

namespace kestrane::browser_harness {

// Dispatches this thread's messages until `done` holds or `limit` has passed
// (generous by default: the browser may be slow on a busy machine). False
// when the time ran out.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

}  // namespace kestrane::browser_harness
