#include "run_loop/run_loop_sender.hpp"

#include "run_loop/main_thread.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane {

RunLoopSender RunLoopSender::for_main_thread() {
    if (RunLoop::is_run_loop_thread())
        return RunLoop::current().new_sender();
    // Only for its stop when nothing is recorded; the answer is not needed.
    (void)MainThreadFacilitator::is_main_thread();
    return RunLoopSender({}, false);
}

bool RunLoopSender::send(Closure closure) const {
    if (!direct_)
        return MainThreadFacilitator::send(std::move(closure));
    auto queue = queue_.lock();
    if (!queue)
        return false;  // the run loop is gone: the closure is destroyed unrun
    queue->push(std::move(closure));
    return true;
}

bool RunLoopSender::wake() const {
    if (!direct_)
        return MainThreadFacilitator::wake();
    return send([] {});
}

}  // namespace kestrane
