#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "clap_device_adapter/backend_errors.hpp"
#include "kelvra_log/log.hpp"
#include "manual_main_thread.hpp"
#include "recording_channel.hpp"

namespace kestrane {

struct BackendErrorsProbe {
    // Leaves the pending list's lock by an exception, which poisons it.
    static void poison_pending(BackendErrors& errors) {
        try {
            auto held = errors.pending_.lock();
            throw std::runtime_error("failed while holding the lock");
        } catch (const std::runtime_error&) {
        }
    }
};

namespace {

using testing::ChannelLog;
using testing::ManualMainThread;
using testing::recording_channel;

constexpr const char kCode[] = "clap.main_thread_violation";

nlohmann::json event(const std::string& message) {
    return {{"code", kCode}, {"message", message}, {"type", "kelvra.backend_error.v1"}};
}

TEST(BackendErrors, EventListsItsMembersInKeyOrder) {
    EXPECT_EQ(backend_error_event({"c", "m"}).dump(),
              R"({"code":"c","message":"m","type":"kelvra.backend_error.v1"})");
}

// What was reported while no page listened reaches the next page once: a
// reload does not bring it back. A listening page gets each error as it
// happens; repeats of an error that still waits add nothing.
TEST(BackendErrors, WaitingErrorsReachTheNextPageOnce) {
    ManualMainThread main;
    auto errors = BackendErrors::create(main.poster());
    for (int i = 0; i < 10; ++i)
        errors->report(kCode, "params.count", "first");
    errors->report(kCode, "note_ports.get", "second");
    main.run_pending();  // nothing attached yet
    ASSERT_EQ(errors->pending().size(), 2u);

    auto page = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(page)));
    EXPECT_EQ(page->sent(), (std::vector{event("first"), event("second")}));
    EXPECT_EQ(page->releases, 0) << "attaching ends nothing on the page's channel";
    EXPECT_TRUE(errors->pending().empty());

    // The host repeats a refused call while the page listens: shown again.
    errors->report(kCode, "params.count", "first");
    main.run_pending();
    EXPECT_EQ(page->sent(), (std::vector{event("first"), event("second"), event("first")}));

    // The page reloads: its channel ends, an error comes meanwhile, and the
    // new page gets that one alone.
    const int releases_before = page->releases;
    errors->detach_channel();
    errors->report(kCode, "state.save", "third");
    main.run_pending();
    auto reloaded = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(reloaded)));
    EXPECT_EQ(reloaded->sent(), std::vector{event("third")});
    EXPECT_EQ(page->sent().size(), 3u);  // the detached channel gets nothing more
    EXPECT_EQ(page->releases, releases_before + 1);

    // Subscribing again (a second subscription of the same page) sends nothing old.
    auto again = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(again)));
    EXPECT_TRUE(again->sent().empty());
}

TEST(BackendErrors, ReportsFromOtherThreadsAreSentOnTheMainThread) {
    ManualMainThread main;
    auto errors = BackendErrors::create(main.poster());
    auto page = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(page)));

    std::thread host_thread([&] { errors->report(kCode, "params.count", "refused"); });
    host_thread.join();
    EXPECT_TRUE(page->sent().empty());  // nothing touched the channel on the host's thread

    EXPECT_EQ(main.run_pending(), 1);
    ASSERT_EQ(page->sent(), std::vector{event("refused")});
    EXPECT_EQ(page->send_threads[0], std::this_thread::get_id());
}

TEST(BackendErrors, WithoutAMainThreadTheErrorWaitsForTheNextPage) {
    ManualMainThread main;
    main.close();
    auto errors = BackendErrors::create(main.poster());
    log::Capture capture;
    errors->report(kCode, "params.count", "refused");
    EXPECT_TRUE(
        capture.contains(log::Level::Error, "Failed to hand backend error to the main thread"));
    auto page = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(page)));
    EXPECT_EQ(page->sent(), std::vector{event("refused")});
}

TEST(BackendErrors, SendFailures) {
    ManualMainThread main;
    auto errors = BackendErrors::create(main.poster());
    errors->report(kCode, "a", "one");
    errors->report(kCode, "b", "two");
    auto page = std::make_shared<ChannelLog>();
    page->fail_sends = true;
    auto attached = errors->attach_channel(recording_channel(page));
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error(), "failed to send pending backend error: web view is gone");

    // The channel stays stored; a later report that fails to send is logged and kept.
    log::Capture capture;
    errors->report(kCode, "c", "three");
    main.run_pending();
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Failed to forward backend error to GUI channel: web view is gone"));
    EXPECT_EQ(errors->pending().size(), 3u);

    // What was never delivered reaches the next page, in report order.
    auto next = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(next)));
    EXPECT_EQ(next->sent(), (std::vector{event("one"), event("two"), event("three")}));
}

// With the pending list's lock poisoned an error cannot be kept, but the page
// attached now still gets it.
TEST(BackendErrors, PoisonedPendingLockStillSendsToTheAttachedPage) {
    ManualMainThread main;
    auto errors = BackendErrors::create(main.poster());
    auto page = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(page)));
    BackendErrorsProbe::poison_pending(*errors);
    log::Capture capture;
    errors->report(kCode, "params.count", "refused");
    EXPECT_TRUE(capture.contains(log::Level::Error, "backend error pending events mutex poisoned"));
    main.run_pending();
    EXPECT_EQ(page->sent(), std::vector{event("refused")});
    EXPECT_TRUE(errors->pending().empty());
}

TEST(BackendErrors, DetachEndsTheStoredChannel) {
    ManualMainThread main;
    auto errors = BackendErrors::create(main.poster());
    errors->detach_channel();  // nothing attached: nothing happens
    auto page = std::make_shared<ChannelLog>();
    ASSERT_TRUE(errors->attach_channel(recording_channel(page)));
    const int releases_before = page->releases;
    errors->detach_channel();
    EXPECT_EQ(page->releases, releases_before + 1);
    errors->report(kCode, "a", "one");
    main.run_pending();
    EXPECT_TRUE(page->sent().empty());
}

}  // namespace
}  // namespace kestrane
