/*
 * Keeps weak references to a run loop's abortable tasks, so a shutdown can abort whichever are
 * still alive without keeping any of them alive itself. Tasks are added one by one and are counted
 * or aborted under the list's lock. The abort path still runs when that lock is poisoned, and the
 * count path then reports zero.
 */
#include "run_loop/task.hpp"

#include <algorithm>

#include "kelvra_log/log.hpp"

namespace kestrane {

namespace {
constexpr const char* kTarget = "merrowind_run_loop::run_loop";
}

void TaskList::add(std::weak_ptr<AbortableTask> task) {
    auto list = list_.lock();
    list->push_back(std::move(task));
    // Pruning only past the threshold keeps most adds to a single push, so size() may still count
    // expired entries.
    if (list->size() > kPruneAbove) {
        std::erase_if(*list, [](const std::weak_ptr<AbortableTask>& t) { return t.expired(); });
    }
}

void TaskList::abort_all() {
    if (list_.poisoned()) {
        KLOG_ERROR(kTarget, "task list lock is poisoned; aborting the tasks anyway");
    }
    // The taken entries are destroyed here at return, after the lock guard's scope has ended.
    std::vector<std::weak_ptr<AbortableTask>> entries;
    {
        auto list = list_.lock_ignoring_poison();
        for (const auto& entry : *list) {
            auto task = entry.lock();
            if (!task)
                continue;
            try {
                task->abort();
            } catch (...) {
                KLOG_ERROR(kTarget,
                           "panic during task abort in shutdown (ignored to prevent crash): {}",
                           "task abort failed");
            }
        }
        entries = std::exchange(*list, {});
    }
}

std::size_t TaskList::live_count() {
    if (list_.poisoned())
        return 0;
    auto list = list_.lock_ignoring_poison();
    return static_cast<std::size_t>(
        std::count_if(list->begin(), list->end(),
                      [](const std::weak_ptr<AbortableTask>& t) { return !t.expired(); }));
}

std::size_t TaskList::size() {
    auto list = list_.lock_ignoring_poison();
    return list->size();
}

}  // namespace kestrane
