#include "clap_device_adapter/gui_operation_queue.hpp"

#include <utility>

namespace kestrane {

struct GuiOperationQueue::Link {
    bool released = false;           // its turn ended, or the entry was dropped
    std::shared_ptr<Link> previous;  // the entry before it, until that one is done
    Waker next_waiter;               // the entry after it, while it waits on this one

    // Done: released, and so is every entry before it. Done predecessors are
    // let go, so the chain never grows beyond the entries still pending.
    bool done() {
        if (previous && previous->done())
            previous.reset();
        return released && !previous;
    }

    // The first entry at or before this one that has not been released.
    Link* blocker() {
        Link* link = this;
        while (link->released && link->previous)
            link = link->previous.get();
        return link;
    }
};

GuiOperationQueue::Turn& GuiOperationQueue::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        complete();
        link_ = std::move(other.link_);
    }
    return *this;
}

void GuiOperationQueue::Turn::complete() {
    auto link = std::move(link_);
    if (!link)
        return;
    link->released = true;
    auto waiter = std::move(link->next_waiter);
    link.reset();
    std::move(waiter).wake();
}

Future<GuiOperationQueue::Turn> GuiOperationQueue::enter() {
    auto link = std::make_shared<Link>();
    link->previous = std::exchange(last_, link);
    // Dropping the future before the turn comes releases the entry through
    // the turn it holds.
    return from_poll<Turn>(
        [turn = std::optional<Turn>(Turn(link))](const Waker& waker) mutable -> Poll<Turn> {
            Link& self = *turn->link_;
            if (!self.previous || self.previous->done()) {
                self.previous.reset();
                return Poll<Turn>(std::move(*turn));
            }
            self.previous->blocker()->next_waiter = waker;
            return {};
        });
}

bool GuiOperationQueue::busy() const {
    return last_ && !last_->done();
}

}  // namespace kestrane
