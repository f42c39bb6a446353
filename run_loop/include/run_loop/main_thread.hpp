#pragma once
// The process-wide record of the main thread (the thread that created the run
// loop) and of a direct sender to it. Every operation may be called on any
// thread. Until RunLoop::init records a run loop, and after the last
// RunLoop::deinit, every operation except `reset` stops with
// "MainThreadFacilitator is not initialized. Call RunLoop::init() first.".

#include <cstdint>

#include "run_loop/run_loop_sender.hpp"

namespace kestrane {

class MainThreadFacilitator {
  public:
    MainThreadFacilitator() = delete;

    // True when the caller is the recorded main thread (by OS thread id).
    static bool is_main_thread();

    // Forwards the closure to the main run loop; true when it was queued,
    // false (the closure destroyed unrun) when the run loop's queue is gone.
    static bool send(Closure closure);

    // Wakes the main run loop (an empty closure).
    static bool wake();

    // Forgets the recorded sender; the last RunLoop::deinit calls it.
    static void reset();

    // Records the main thread and its sender unless one is recorded. A record
    // made by another thread stops with "RunLoop::set_as_main_thread() was
    // already called on another thread.". Called by RunLoop::init.
    static void record(const RunLoopSender& direct_sender, std::uint32_t os_thread_id);
};

}  // namespace kestrane
