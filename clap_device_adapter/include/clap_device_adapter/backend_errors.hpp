#pragma once
// Failures of the back end that no editor command waits for (host calls
// refused for arriving on the wrong thread). Each (code, operation) pair is
// reported once per instance; every reported error is kept for any page that
// subscribes later, and an attached page gets new ones at once. Page channels
// belong to the main thread, so a report made on another thread is handed to
// the main thread and sent there.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clap_device_adapter/channel.hpp"
#include "clap_device_adapter/guarded.hpp"
#include "clap_device_adapter/main_thread_poster.hpp"

namespace kestrane {

struct BackendError {
    std::string code;
    std::string message;
    bool operator==(const BackendError&) const = default;
};

// {"code", "message", "type": "kelvra.backend_error.v1"}.
nlohmann::json backend_error_event(const BackendError& error);

class BackendErrors : public std::enable_shared_from_this<BackendErrors> {
  public:
    static std::shared_ptr<BackendErrors> create(MainThreadPoster main_thread);

    // Any thread. Queues the error the first time its (code, operation) pair
    // is seen and sends it to the attached page from the main thread.
    void report(std::string_view code, std::string_view operation, std::string message);

    // Main thread. Stores the channel (ending the one stored before) and sends
    // every error reported so far, in report order.
    std::expected<void, std::string> attach_channel(ChannelHandle channel);
    // Main thread. Releases the stored channel, which ends it.
    void detach_channel();

    // The errors kept so far, in report order.
    std::vector<BackendError> pending() const;

  private:
    explicit BackendErrors(MainThreadPoster main_thread) : main_thread_(std::move(main_thread)) {}
    // Main thread: sends the errors the attached page has not had yet.
    void flush_to_attached();
    // Main thread: sends one error that could not be kept to the attached page.
    void send_to_attached(const BackendError& error);
    friend struct BackendErrorsProbe;  // tests poison the locks

    struct Attached {
        ChannelHandle channel;
        std::size_t delivered = 0;  // how many pending errors the page has had
    };

    MainThreadPoster main_thread_;
    mutable Guarded<std::vector<BackendError>> pending_;
    Guarded<Attached> channel_;
    Guarded<std::set<std::pair<std::string, std::string>, std::less<>>> reported_;
};

}  // namespace kestrane
