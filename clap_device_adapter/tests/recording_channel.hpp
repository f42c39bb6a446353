#pragma once
// A page channel that records what it is sent and when handles to it end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap_device_adapter/channel.hpp"

namespace kestrane::testing {

struct ChannelLog {
    std::mutex mutex;
    std::vector<nlohmann::json> messages;
    std::vector<std::thread::id> send_threads;
    int releases = 0;
    bool fail_sends = false;
    // What the page would receive, numbered as a page channel numbers it:
    // {"index", "message"} per send, {"end": true, "index"} per release.
    std::uint32_t counter = 0;
    int live_handles = 0;  // handles made and not yet released
    std::vector<nlohmann::json> events;

    std::vector<nlohmann::json> sent() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

class RecordingChannel final : public Channel {
  public:
    explicit RecordingChannel(std::shared_ptr<ChannelLog> log) : log_(std::move(log)) {
        std::lock_guard lock(log_->mutex);
        ++log_->live_handles;
    }
    ~RecordingChannel() override {
        std::lock_guard lock(log_->mutex);
        --log_->live_handles;
        ++log_->releases;
        log_->events.push_back({{"end", true}, {"index", log_->counter}});
    }
    ChannelHandle clone() const override { return std::make_unique<RecordingChannel>(log_); }
    std::expected<void, std::string> send(nlohmann::json message) override {
        std::lock_guard lock(log_->mutex);
        if (log_->fail_sends)
            return std::unexpected(std::string("web view is gone"));
        log_->events.push_back({{"index", log_->counter++}, {"message", message}});
        log_->messages.push_back(std::move(message));
        log_->send_threads.push_back(std::this_thread::get_id());
        return {};
    }

  private:
    std::shared_ptr<ChannelLog> log_;
};

inline ChannelHandle recording_channel(const std::shared_ptr<ChannelLog>& log) {
    return std::make_unique<RecordingChannel>(log);
}

}  // namespace kestrane::testing
