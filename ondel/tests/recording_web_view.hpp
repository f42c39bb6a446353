#pragma once
// A web view that records the scripts it is asked to run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondel/web_view_ref.hpp"

namespace kestrane::ondel::testing {

struct WebViewLog {
    std::vector<std::string> scripts;
    int focus_calls = 0;
    bool destroyed = false;
    // Set: every operation fails with this host error text.
    std::optional<std::string> fail_with;
};

class RecordingWebView final : public WebViewCore {
  public:
    explicit RecordingWebView(std::shared_ptr<WebViewLog> log) : log_(std::move(log)) {}
    ~RecordingWebView() override { log_->destroyed = true; }

    std::expected<void, std::string> set_bounds(const WebViewBounds&) override { return result(); }
    std::expected<void, std::string> focus() override {
        ++log_->focus_calls;
        return result();
    }
    std::expected<void, std::string> evaluate_script(std::string_view script) override {
        if (log_->fail_with)
            return result();
        log_->scripts.emplace_back(script);
        return {};
    }

  private:
    std::expected<void, std::string> result() const {
        if (log_->fail_with)
            return std::unexpected(*log_->fail_with);
        return {};
    }
    std::shared_ptr<WebViewLog> log_;
};

// A web view owned by the calling thread, with the log of what it ran.
struct RecordedWebView {
    std::shared_ptr<WebViewLog> log = std::make_shared<WebViewLog>();
    std::optional<WebViewRef> ref{WebViewRef(std::make_unique<RecordingWebView>(log))};
};

}  // namespace kestrane::ondel::testing
