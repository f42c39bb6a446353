#pragma once
// The first-come queue of the editor's device-using operations. An entry is
// admitted when `enter` is called and gets its turn once every entry admitted
// before it has completed; it completes when its turn is used or released. An
// entry dropped before its turn counts as completed as soon as those before
// it have, so the order stays strict whatever is abandoned. Main thread only.

#include <memory>

#include "run_loop/future.hpp"

namespace kestrane {

class GuiOperationQueue {
    struct Link;

  public:
    // The operation's turn; releasing it (or `complete`) lets the next one in.
    class Turn {
      public:
        Turn(Turn&&) noexcept = default;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { complete(); }
        void complete();

      private:
        friend class GuiOperationQueue;
        explicit Turn(std::shared_ptr<Link> link) : link_(std::move(link)) {}
        std::shared_ptr<Link> link_;
    };

    // Admits an entry now; the future finishes with its turn.
    Future<Turn> enter();
    // Whether an admitted entry has not completed yet.
    bool busy() const;

  private:
    std::shared_ptr<Link> last_;  // the latest admitted entry; none at first
};

}  // namespace kestrane
