/*
 * Checks ParameterEvents, a registry of listeners for parameter events, custom property changes
 * and custom device events. Subscriptions return handles whose ids come from one counter shared by
 * all three kinds. A host notifier dispatches each kind to its own listeners, and release removes
 * a listener. The second test shows listeners run outside the registry's lock, so one may release
 * itself or subscribe another during a notification.
 */
#include <gtest/gtest.h>

#include "clap_device_adapter/parameter_events.hpp"

namespace kestrane {
namespace {

TEST(ParameterEvents, IdsAreSharedAcrossKindsAndReleaseUnsubscribes) {
    auto events = ParameterEvents::create();
    std::vector<std::string> seen;
    auto a =
        events->subscribe_parameter_events([&](ParameterEvent e) { seen.push_back("p" + e.text); });
    auto b =
        events->subscribe_custom_properties([&](std::string key) { seen.push_back("k" + key); });
    auto c = events->subscribe_custom_events([&](DeviceCustomEventHandle) { seen.push_back("e"); });
    EXPECT_EQ(a.id(), 1u);
    EXPECT_EQ(b.id(), 2u);
    EXPECT_EQ(c.id(), 3u);

    // The notifier picks listeners by argument type, so each call reaches only one kind.
    auto notifier = events->host_notifier();
    (*notifier)(ParameterEvent{1, 0.5, "x"});
    (*notifier)(CustomPropertyChanged{"key"});
    (*notifier)(DeviceCustomEvent::make<int>(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"px", "kkey", "e"}));

    b.release();
    b.release();  // no longer registered: nothing happens
    (*notifier)(CustomPropertyChanged{"key"});
    EXPECT_EQ(seen.size(), 3u);

    // The notifier keeps the registries; releasing after they are gone is harmless.
    ListenerSubscription late = events->subscribe_parameter_events([](ParameterEvent) {});
    notifier.reset();
    events.reset();
    // Releasing after both the notifier and the registry are reset must do nothing.
    late.release();
}

// A listener added during a pass is skipped in that pass; one released during a pass is skipped in
// the next.
TEST(ParameterEvents, ListenersRunOutsideTheLock) {
    auto events = ParameterEvents::create();
    int self_calls = 0;
    int added_calls = 0;
    std::optional<ListenerSubscription> self;
    std::optional<ListenerSubscription> added;
    self = events->subscribe_parameter_events([&](ParameterEvent) {
        ++self_calls;
        self.reset();  // releases its own subscription mid-pass
        if (!added)
            added = events->subscribe_parameter_events([&](ParameterEvent) { ++added_calls; });
    });
    events->notify_parameter_event({1, 0.0, ""});
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 0);  // not called in the pass that added it
    events->notify_parameter_event({1, 0.0, ""});
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(added_calls, 1);
}

}  // namespace
}  // namespace kestrane
