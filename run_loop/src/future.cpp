/*
 * Provides a shared waker whose wake does nothing, for polling futures that need no wake-up.
 */
#include "run_loop/future.hpp"

namespace kestrane {

namespace {
class NoopWakeable final : public Wakeable {
public:
    void wake() override {}
};
}  // namespace

Waker noop_waker() {
    static const Waker waker(std::make_shared<NoopWakeable>());
    return waker;
}

}  // namespace kestrane
