#pragma once
// A handle that runs closures on the host's main thread (the run loop). Used
// where something learnt on another thread has to reach main-thread-only
// objects such as page channels.

#include <functional>

namespace kestrane {

// Posts the closure and returns true, or returns false (closure dropped unrun)
// when the main thread's loop is gone. Never runs the closure inline.
using MainThreadPoster = std::function<bool(std::function<void()>)>;

}  // namespace kestrane
