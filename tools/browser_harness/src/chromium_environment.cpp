// The environment and the controller over a headless Chromium, and the
// layer's entry point.

#include <windows.h>

#include <optional>
#include <utility>

#include "chromium_web_view.hpp"

namespace kestrane::browser_harness {
namespace {

// Gives the literal text "true" or "false" that recorded calls use to show a flag.
const char* flag(bool value) {
    return value ? "true" : "false";
}

// The browser's own user agent, told as WebView2 on Windows tells it.
std::string windows_user_agent(std::string agent) {
    const auto open = agent.find('(');
    const auto close = agent.find(')', open);
    if (open != std::string::npos && close != std::string::npos) {
        agent.replace(open, close - open + 1, "(Windows NT 10.0; Win64; x64)");
    }
    if (const auto headless = agent.find("HeadlessChrome/"); headless != std::string::npos) {
        agent.erase(headless, 8);
    }
    // Kept as the version only when no "Chrome/" appears in the agent.
    std::string version = "0.0.0.0";
    if (const auto chrome = agent.find("Chrome/"); chrome != std::string::npos) {
        const auto start = chrome + 7;
        // If no space follows the version, find yields npos and substr takes the version through
        // to the end of the string.
        version = agent.substr(start, agent.find(' ', start) - start);
    }
    return agent + " Edg/" + version;
}

// Shares its view with whoever asked core_web_view2 for it. Destroying the controller closes the
// browser tab, whether or not close was called first.
class ChromiumController final : public wv::Controller {
  public:
    explicit ChromiumController(std::shared_ptr<ChromiumWebView> view) : view_(std::move(view)) {}
    ~ChromiumController() override { view_->close_target(); }

    // Answers only for the interface versions the harness can stand in for. Any other request gets
    // kNoInterface.
    wv::HResult query(wv::Interface which) override {
        return which == wv::Interface::Controller2 || which == wv::Interface::Controller4
                   ? wv::kOk
                   : wv::kNoInterface;
    }
    // Hands out the same view object on every call, so every caller sees one shared page state.
    wv::HResult core_web_view2(std::shared_ptr<wv::CoreWebView2>& out) override {
        out = view_;
        return wv::kOk;
    }
    wv::HResult set_bounds(wv::Rect bounds) override {
        view_->set_bounds(bounds);
        return wv::kOk;
    }
    // Visibility has no headless counterpart, so the call is only recorded.
    wv::HResult set_is_visible(bool visible) override {
        record_call(std::string("Controller::set_is_visible(") + flag(visible) + ")");
        return wv::kOk;
    }
    wv::HResult move_focus(wv::MoveFocusReason reason) override {
        record_call("Controller::move_focus(" + std::to_string(static_cast<int>(reason)) + ")");
        return wv::kOk;
    }
    wv::HResult close() override {
        record_call("Controller::close");
        // close_target guards itself with a flag, so the destructor that runs later sends no
        // second Target.closeTarget.
        view_->close_target();
        return wv::kOk;
    }
    wv::HResult set_default_background_color(wv::Color color) override {
        // The colour channels go over unchanged, but alpha is scaled to 0..1. For example, a = 255
        // becomes 1.0 and a = 128 becomes about 0.502.
        view_->send(
            "Emulation.setDefaultBackgroundColorOverride",
            {{"color", {{"r", color.r}, {"g", color.g}, {"b", color.b}, {"a", color.a / 255.0}}}});
        return wv::kOk;
    }
    wv::HResult set_allow_external_drop(bool allow) override {
        record_call(std::string("Controller::set_allow_external_drop(") + flag(allow) + ")");
        return wv::kOk;
    }

  private:
    std::shared_ptr<ChromiumWebView> view_;
};

// Options that keep only the default background colour. It is read back in
// create_core_web_view2_controller_with_options, and private mode is recorded but has no effect.
class ChromiumControllerOptions final : public wv::ControllerOptions {
  public:
    wv::HResult query(wv::Interface which) override {
        return which == wv::Interface::ControllerOptions3 ? wv::kOk : wv::kNoInterface;
    }
    wv::HResult set_is_in_private_mode_enabled(bool value) override {
        record_call(std::string("ControllerOptions::set_is_in_private_mode_enabled(") +
                    flag(value) + ")");
        return wv::kOk;
    }
    wv::HResult set_default_background_color(wv::Color color) override {
        background = color;
        return wv::kOk;
    }
    // Stays empty unless the host sets a colour. When it is empty, the set-up sends no background
    // override.
    std::optional<wv::Color> background;
};

// One controller creation: a new tab, attached, set up, then the completion.
struct ControllerCreation : std::enable_shared_from_this<ControllerCreation> {
    // The order of work is start, then Target.createTarget, then attach, then set_up, then the
    // completion. Every browser callback captures a shared_ptr to this creation, which keeps it
    // alive until the last reply arrives.
    std::shared_ptr<BrowserConnection> connection;
    std::string user_agent;
    wv::NativeWindow parent = nullptr;
    std::optional<wv::Color> background;
    // Called at most once, either with kOk and a controller or with kFail. The done flag enforces
    // this.
    wv::Completion<std::shared_ptr<wv::Controller>> completed;
    std::shared_ptr<ChromiumWebView> view;
    // Counts the set-up replies still outstanding. Only a successful reply that brings it to zero
    // completes the creation.
    std::size_t steps_left = 0;
    bool done = false;

    // The first failure wins, and later failures or late successes find done already set. Dropping
    // the view releases this creation's hold on the new tab.
    void fail(const std::string& why) {
        if (done) {
            return;
        }
        done = true;
        record_call("controller creation failed: " + why);
        view.reset();
        completed(wv::kFail, nullptr);
    }

    void start() {
        auto self = shared_from_this();
        // An empty session id sends the command at browser level, because no page session exists
        // yet.
        connection->call("Target.createTarget", {{"url", "about:blank"}}, "", [self](Reply reply) {
            if (!reply) {
                return self->fail("Target.createTarget: " + reply.error());
            }
            self->attach(reply->value("targetId", ""));
        });
    }

    void attach(std::string target_id) {
        auto self = shared_from_this();
        // With flatten, the page session shares this connection and is addressed by the sessionId
        // that the reply returns.
        connection->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "",
                         [self, target_id](Reply reply) {
                             if (!reply) {
                                 return self->fail("Target.attachToTarget: " + reply.error());
                             }
                             self->view = std::make_shared<ChromiumWebView>(
                                 self->connection, target_id, reply->value("sessionId", ""));
                             // The view subscribes before any set-up command is sent, so the
                             // events those commands cause already reach on_event.
                             self->view->subscribe();
                             self->set_up();
                         });
    }

    // The binding and its script come before any script of the host's.
    void set_up() {
        std::vector<std::pair<std::string, Json>> steps = {
            {"Page.enable", Json::object()},
            {"Runtime.enable", Json::object()},
            {"Runtime.addBinding", {{"name", kMessageBinding}}},
            {"Fetch.enable", view->fetch_patterns()},
            {"Page.addScriptToEvaluateOnNewDocument", {{"source", webview_shim_script()}}},
            {"Emulation.setUserAgentOverride", {{"userAgent", user_agent}, {"platform", "Win32"}}},
        };
        // The viewport takes the parent window's client size when the window reports a nonzero
        // size. Otherwise no metrics override is sent here.
        RECT client{};
        if (parent != nullptr && GetClientRect(static_cast<HWND>(parent), &client) &&
            client.right > 0 && client.bottom > 0) {
            steps.push_back({"Emulation.setDeviceMetricsOverride",
                             {{"width", client.right},
                              {"height", client.bottom},
                              {"deviceScaleFactor", 1},
                              {"mobile", false}}});
        }
        if (background) {
            const auto& c = *background;
            steps.push_back(
                {"Emulation.setDefaultBackgroundColorOverride",
                 {{"color", {{"r", c.r}, {"g", c.g}, {"b", c.b}, {"a", c.a / 255.0}}}}});
        }
        // Set before the first call goes out, so that no reply can see a stale count.
        steps_left = steps.size();
        auto self = shared_from_this();
        for (auto& [method, params] : steps) {
            connection->call(
                method, std::move(params), view->session_id(), [self, method](Reply reply) {
                    if (!reply) {
                        // A failure in any step fails the whole creation, and the replies still to
                        // come for the other steps then change nothing.
                        return self->fail(method + ": " + reply.error());
                    }
                    // Replies come in order: the last one ends the set-up.
                    if (--self->steps_left == 0 && !self->done) {
                        self->done = true;
                        self->completed(wv::kOk, std::make_shared<ChromiumController>(self->view));
                    }
                });
        }
    }
};

class ChromiumEnvironment final : public wv::Environment,
                                  public std::enable_shared_from_this<ChromiumEnvironment> {
  public:
    explicit ChromiumEnvironment(std::shared_ptr<BrowserConnection> connection)
        : connection_(std::move(connection)) {}

    // Advertises only Environment2 and Environment10 beyond the base interface.
    wv::HResult query(wv::Interface which) override {
        return which == wv::Interface::Environment2 || which == wv::Interface::Environment10
                   ? wv::kOk
                   : wv::kNoInterface;
    }
    wv::HResult create_core_web_view2_controller(
        wv::NativeWindow parent,
        wv::Completion<std::shared_ptr<wv::Controller>> completed) override {
        // Without options there is no background colour, so the set-up leaves the browser's
        // default background.
        return create_controller(parent, std::nullopt, std::move(completed));
    }
    wv::HResult create_web_resource_response(
        std::shared_ptr<wv::Stream> content, std::int32_t status_code, std::string reason_phrase,
        std::string headers, std::shared_ptr<wv::WebResourceResponse>& out) override {
        // The response only holds the given fields. PausedRequest::answer turns it into a
        // Fetch.fulfillRequest later.
        out = std::make_shared<wv::WebResourceResponse>(wv::WebResourceResponse{
            std::move(content), status_code, std::move(reason_phrase), std::move(headers)});
        return wv::kOk;
    }
    wv::HResult create_web_resource_request(std::string uri, std::string method,
                                            std::shared_ptr<wv::Stream> post_data,
                                            std::string headers,
                                            std::shared_ptr<wv::WebResourceRequest>& out) override {
        // Parses "Name: value" lines split on '\n', drops leading spaces from each value and skips
        // lines with no colon. For example, "Accept: text/html\nX-A:1" gives (Accept, text/html)
        // and (X-A, 1).
        std::vector<wv::HttpHeader> listed;
        std::string_view text = headers;
        while (!text.empty()) {
            const auto end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') {
                    value.remove_prefix(1);
                }
                listed.push_back({std::string(line.substr(0, colon)), std::string(value)});
            }
        }
        out = make_request(std::move(uri), std::move(method), std::move(listed),
                           std::move(post_data));
        return wv::kOk;
    }
    wv::HResult create_core_web_view2_controller_options(
        std::shared_ptr<wv::ControllerOptions>& out) override {
        out = std::make_shared<ChromiumControllerOptions>();
        return wv::kOk;
    }
    wv::HResult create_core_web_view2_controller_with_options(
        wv::NativeWindow parent, std::shared_ptr<wv::ControllerOptions> options,
        wv::Completion<std::shared_ptr<wv::Controller>> completed) override {
        // Only options made by create_core_web_view2_controller_options can be read, so options
        // from elsewhere get kInvalidArg.
        auto* ours = dynamic_cast<ChromiumControllerOptions*>(options.get());
        if (ours == nullptr) {
            return wv::kInvalidArg;
        }
        return create_controller(parent, ours->background, std::move(completed));
    }

  private:
    wv::HResult create_controller(wv::NativeWindow parent, std::optional<wv::Color> background,
                                  wv::Completion<std::shared_ptr<wv::Controller>> completed) {
        // The parent must be a live window handle, because the set-up reads its client rectangle.
        if (parent == nullptr || !IsWindow(static_cast<HWND>(parent))) {
            return wv::kInvalidArg;
        }
        if (!completed) {
            return wv::kPointer;
        }
        auto creation = std::make_shared<ControllerCreation>();
        creation->connection = connection_;
        creation->parent = parent;
        creation->background = background;
        creation->completed = std::move(completed);
        // Once the user agent is known, creations skip the Browser.getVersion round trip.
        if (!user_agent_.empty()) {
            creation->user_agent = user_agent_;
            creation->start();
            return wv::kOk;
        }
        auto self = shared_from_this();
        // Each creation that starts before the first version reply arrives sends its own query,
        // and each reply rewrites the cache with the same value.
        connection_->call("Browser.getVersion", Json::object(), "", [self, creation](Reply reply) {
            if (!reply) {
                return creation->fail("Browser.getVersion: " + reply.error());
            }
            self->user_agent_ = windows_user_agent(reply->value("userAgent", ""));
            creation->user_agent = self->user_agent_;
            creation->start();
        });
        return wv::kOk;
    }

    std::shared_ptr<BrowserConnection> connection_;
    std::string user_agent_;
};

}  // namespace
}  // namespace kestrane::browser_harness

namespace kestrane::webview2 {

std::optional<StartFailure> create_environment_with_options(
    const std::optional<std::string>& browser_executable_folder,
    const std::string& user_data_folder, const EnvironmentOptions& options,
    Completion<std::shared_ptr<Environment>> completed) {
    namespace harness = kestrane::browser_harness;
    // A null completion is refused before anything is recorded or connected.
    if (!completed) {
        return StartFailure{kPointer, {}};
    }
    harness::record_call("create_environment_with_options(browser folder: " +
                         browser_executable_folder.value_or("none") + ", user data: " +
                         user_data_folder + ", arguments: " + options.additional_browser_arguments +
                         ", language: " + options.language + ")");
    // All environments share one browser connection. When it cannot be made, the error text is
    // returned at once and the completion is never called.
    auto connection = harness::BrowserConnection::shared();
    if (!connection) {
        return StartFailure{kFail, "Browser harness: " + connection.error()};
    }
    auto environment = std::make_shared<harness::ChromiumEnvironment>(*connection);
    (*connection)->post([environment, completed = std::move(completed)] {
        completed(kOk, environment);
    });
    return std::nullopt;
}

}  // namespace kestrane::webview2
