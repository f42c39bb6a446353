#pragma once
// Failures of the back end that no editor command waits for (host calls
// refused for arriving on the wrong thread). Each one reaches the page that
// is subscribed when it happens; one that happens while no page listens
// waits for the next page that subscribes, which gets it once. While an error
// waits, repeats of its (code, operation) pair add nothing, so a host that
// hammers a refused call cannot grow the queue. Page channels belong to the
// main thread, so a report made on another thread is handed to the main
// thread and sent there.

#include <memory>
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

    // Any thread. Queues the error unless its (code, operation) pair already
    // waits, and has the main thread send what waits to the attached page.
    void report(std::string_view code, std::string_view operation, std::string message);

    // Main thread. Stores the channel (ending the one stored before) and sends
    // the errors that waited for a page, in report order; they are then gone.
    std::expected<void, std::string> attach_channel(ChannelHandle channel);
    // Main thread. Releases the stored channel, which ends it.
    void detach_channel();

    // The errors waiting for a page, in report order.
    std::vector<BackendError> pending() const;

  private:
    struct Waiting {
        std::string operation;
        BackendError error;
    };

    explicit BackendErrors(MainThreadPoster main_thread) : main_thread_(std::move(main_thread)) {}
    // Main thread: sends what waits to the attached page.
    void flush_to_attached();
    // Main thread: sends one error that could not be kept to the attached page.
    void send_to_attached(const BackendError& error);
    // Puts errors that could not be sent back at the head of the queue.
    void requeue(std::vector<Waiting> unsent);
    friend struct BackendErrorsProbe;  // tests poison the locks

    MainThreadPoster main_thread_;
    mutable Guarded<std::vector<Waiting>> pending_;
    Guarded<ChannelHandle> channel_;
};

}  // namespace kestrane
