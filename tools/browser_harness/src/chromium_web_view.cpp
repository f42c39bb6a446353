/*
 * Stands in for a WebView2 core web view by driving one page of a headless Chromium over the
 * DevTools protocol. ChromiumWebView sends commands through the shared connection under its
 * session id and turns session events into WebView2 events, calling handlers kept in per-event
 * maps keyed by token. Intercepted requests become PausedRequest objects: handlers may set a
 * response or take a deferral, and answer then fulfils or continues the request exactly once.
 * Content given to navigate_to_string is served from kHtmlContentUrl through the same
 * interception. Calls without a browser counterpart go into a bounded, mutex-guarded record that
 * tests read back.
 */
#include "chromium_web_view.hpp"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "browser_harness/webview2_chromium.hpp"
#include "kelvra_utils/json_reader.hpp"

namespace kestrane::browser_harness {
namespace {

// Every read and write of the record takes this lock.
std::mutex record_mutex;
// The newest calls only: a long session (an editor opened and closed
// again and again) must not grow the process through its record.
std::deque<std::string> record;

const char* flag(bool value) {
    return value ? "true" : "false";
}

// A prefix test, so addresses below the content URL also count as HTML content. serve_html_content
// then refuses every one of them except the exact URL.
bool is_html_content(std::string_view url) {
    return url.starts_with(kHtmlContentUrl);
}

// An address as the host sees it: HTML content is "about:blank".
std::string host_url(std::string url) {
    // Hides the internal content URL from handlers. For example, a navigation to kHtmlContentUrl
    // reports its source as "about:blank".
    return is_html_content(url) ? "about:blank" : url;
}

// What a handler answers goes back to the browser control; a failure is
// recorded so tests can see it.
void answered(std::string_view event, wv::HResult result) {
    // A failing result is written as its unsigned value in eight hex digits with leading zeros.
    // Successful results leave no record.
    if (wv::failed(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        record_call(std::string(event) + " handler failed with " + code);
    }
}

// --- Event arguments ------------------------------------------------------

class MessageArgs final : public wv::WebMessageReceivedEventArgs {
  public:
    MessageArgs(std::string source, Json message)
        : source_(std::move(source)), message_(std::move(message)) {}
    wv::HResult source(std::string& out) override {
        out = source_;
        return wv::kOk;
    }
    wv::HResult try_get_web_message_as_string(std::string& out) override {
        // Only a JSON string message yields text here. For example, postMessage({a:1}) gets
        // kInvalidArg from this call, while web_message_as_json gives {"a":1}.
        if (!message_.is_string()) {
            return wv::kInvalidArg;
        }
        out = message_.get<std::string>();
        return wv::kOk;
    }
    wv::HResult web_message_as_json(std::string& out) override {
        // Compact output, and with the replace handler invalid UTF-8 is replaced instead of making
        // dump throw.
        out = message_.dump(-1, ' ', false, Json::error_handler_t::replace);
        return wv::kOk;
    }

  private:
    std::string source_;
    Json message_;
};

class NavigationStartingArgs final : public wv::NavigationStartingEventArgs {
  public:
    explicit NavigationStartingArgs(std::string uri) : uri_(std::move(uri)) {}
    wv::HResult uri(std::string& out) override {
        out = uri_;
        return wv::kOk;
    }
    wv::HResult set_cancel(bool cancel) override {
        // Read by on_event after every handler has run. If any handler set it, Page.stopLoading is
        // sent.
        cancel_ = cancel;
        return wv::kOk;
    }
    bool cancelled() const { return cancel_; }

  private:
    std::string uri_;
    bool cancel_ = false;
};

class SourceChangedArgs final : public wv::SourceChangedEventArgs {
  public:
    explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}
    wv::HResult is_new_document(bool& out) override {
        out = new_document_;
        return wv::kOk;
    }

  private:
    bool new_document_;
};

// The browser opens the new window whatever the answer; the answer is recorded.
class NewWindowArgs final : public wv::NewWindowRequestedEventArgs {
  public:
    explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
    wv::HResult uri(std::string& out) override {
        out = uri_;
        return wv::kOk;
    }
    wv::HResult set_handled(bool handled) override {
        // Only recorded, because this layer does nothing with the answer.
        record_call(std::string("NewWindowRequestedEventArgs::set_handled(") + flag(handled) + ")");
        return wv::kOk;
    }

  private:
    std::string uri_;
};

class Request final : public wv::WebResourceRequest {
  public:
    Request(std::string uri, std::string method, std::vector<wv::HttpHeader> headers,
            std::shared_ptr<wv::Stream> content)
        : uri_(std::move(uri)),
          method_(std::move(method)),
          headers_(std::move(headers)),
          content_(std::move(content)) {}
    wv::HResult uri(std::string& out) override {
        out = uri_;
        return wv::kOk;
    }
    wv::HResult method(std::string& out) override {
        out = method_;
        return wv::kOk;
    }
    wv::HResult headers(std::vector<wv::HttpHeader>& out) override {
        out = headers_;
        return wv::kOk;
    }
    wv::HResult content(std::shared_ptr<wv::Stream>& out) override {
        out = content_;
        return wv::kOk;
    }

  private:
    std::string uri_;
    std::string method_;
    std::vector<wv::HttpHeader> headers_;
    std::shared_ptr<wv::Stream> content_;
};

// One paused request until it is answered: fulfilled with the response set
// on it, or let through when none was set.
struct PausedRequest {
    std::shared_ptr<BrowserConnection> connection;
    std::weak_ptr<ChromiumWebView> view;
    std::string request_id;
    std::shared_ptr<wv::WebResourceResponse> response;
    bool deferred = false;
    bool answered = false;

    // Runs at most once. If the view is already gone, nothing is sent. With no response the
    // request continues unchanged; otherwise the body is drained from the stream and sent
    // base64-encoded with the parsed headers.
    void answer() {
        if (answered) {
            return;
        }
        answered = true;
        auto owner = view.lock();
        if (!owner) {
            return;
        }
        if (!response) {
            owner->send("Fetch.continueRequest", {{"requestId", request_id}});
            return;
        }
        std::vector<std::byte> body;
        if (response->content) {
            std::array<std::byte, 65536> chunk;
            std::uint32_t read = 0;
            // Reads stop at the first failing read or the first zero-length read, so a stream that
            // fails partway is sent with what was read so far.
            while (wv::succeeded(response->content->read(chunk, read)) && read > 0) {
                body.insert(body.end(), chunk.begin(), chunk.begin() + read);
            }
        }
        Json headers = Json::array();
        std::string_view text = response->headers;
        while (!text.empty()) {
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            const auto colon = line.find(':');
            // Lines with no colon or an empty name are skipped. For example,
            // "Content-Type:\ttext/html\r" gives the name Content-Type and the value text/html.
            if (colon == std::string_view::npos || colon == 0) {
                continue;
            }
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            if (!value.empty() && value.back() == '\r') {
                value.remove_suffix(1);
            }
            headers.push_back({{"name", line.substr(0, colon)}, {"value", value}});
        }
        Json params = {{"requestId", request_id},
                       {"responseCode", response->status_code},
                       {"responseHeaders", std::move(headers)},
                       {"body", base64_encode(body)}};
        // The reason phrase is sent only when the host gave one, so the browser is otherwise left
        // to supply its own.
        if (!response->reason_phrase.empty()) {
            params["responsePhrase"] = response->reason_phrase;
        }
        owner->send("Fetch.fulfillRequest", std::move(params));
    }
};

class RequestDeferral final : public wv::Deferral {
  public:
    explicit RequestDeferral(std::shared_ptr<PausedRequest> paused) : paused_(std::move(paused)) {}
    // WebView2 accepts completion from the web view's thread only; the
    // answer itself goes out from that thread's message dispatch.
    wv::HResult complete() override {
        // A second complete is refused with kUnexpected. The answer is posted to the connection's
        // dispatch instead of being sent from inside this call.
        if (completed_) {
            return wv::kUnexpected;
        }
        completed_ = true;
        paused_->connection->post([paused = paused_] { paused->answer(); });
        return wv::kOk;
    }

  private:
    std::shared_ptr<PausedRequest> paused_;
    bool completed_ = false;
};

class ResourceRequestedArgs final : public wv::WebResourceRequestedEventArgs {
  public:
    ResourceRequestedArgs(std::shared_ptr<PausedRequest> paused,
                          std::shared_ptr<wv::WebResourceRequest> request)
        : paused_(std::move(paused)), request_(std::move(request)) {}
    wv::HResult request(std::shared_ptr<wv::WebResourceRequest>& out) override {
        out = request_;
        return wv::kOk;
    }
    wv::HResult set_response(std::shared_ptr<wv::WebResourceResponse> response) override {
        // A response can still be set after a deferral is taken, up to the moment answer runs.
        // After that, it is refused.
        if (paused_->answered) {
            return wv::kUnexpected;
        }
        paused_->response = std::move(response);
        return wv::kOk;
    }
    wv::HResult get_deferral(std::shared_ptr<wv::Deferral>& out) override {
        // Only one deferral per request. A second request for one gets kUnexpected.
        if (paused_->deferred) {
            return wv::kUnexpected;
        }
        paused_->deferred = true;
        out = std::make_shared<RequestDeferral>(paused_);
        return wv::kOk;
    }

  private:
    std::shared_ptr<PausedRequest> paused_;
    std::shared_ptr<wv::WebResourceRequest> request_;
};

// --- Settings and profile -------------------------------------------------

class ChromiumSettings final : public wv::Settings {
  public:
    explicit ChromiumSettings(std::weak_ptr<ChromiumWebView> view) : view_(std::move(view)) {}
    // Advertises only the Settings versions whose setters this class overrides.
    wv::HResult query(wv::Interface which) override {
        switch (which) {
            case wv::Interface::Settings2:
            case wv::Interface::Settings3:
            case wv::Interface::Settings5:
            case wv::Interface::Settings6:
            case wv::Interface::Settings9:
                return wv::kOk;
            default:
                return wv::kNoInterface;
        }
    }
    wv::HResult set_is_status_bar_enabled(bool value) override {
        return recorded("set_is_status_bar_enabled", value);
    }
    wv::HResult set_are_default_context_menus_enabled(bool value) override {
        return recorded("set_are_default_context_menus_enabled", value);
    }
    wv::HResult set_is_zoom_control_enabled(bool value) override {
        return recorded("set_is_zoom_control_enabled", value);
    }
    wv::HResult set_are_dev_tools_enabled(bool value) override {
        return recorded("set_are_dev_tools_enabled", value);
    }
    wv::HResult set_is_script_enabled(bool value) override {
        // WebView2's "enabled" is the inverse of the protocol's "disabled", so true sends value
        // false.
        if (auto view = view_.lock()) {
            view->send("Emulation.setScriptExecutionDisabled", {{"value", !value}});
        }
        return wv::kOk;
    }
    wv::HResult set_user_agent(std::string value) override {
        if (auto view = view_.lock()) {
            // Sends only the agent string to the protocol.
            view->send("Emulation.setUserAgentOverride", {{"userAgent", value}});
        }
        return wv::kOk;
    }
    wv::HResult set_are_browser_accelerator_keys_enabled(bool value) override {
        return recorded("set_are_browser_accelerator_keys_enabled", value);
    }
    wv::HResult set_is_pinch_zoom_enabled(bool value) override {
        return recorded("set_is_pinch_zoom_enabled", value);
    }
    wv::HResult set_is_swipe_navigation_enabled(bool value) override {
        return recorded("set_is_swipe_navigation_enabled", value);
    }
    wv::HResult set_is_non_client_region_support_enabled(bool value) override {
        return recorded("set_is_non_client_region_support_enabled", value);
    }

  private:
    static wv::HResult recorded(const char* name, bool value) {
        record_call(std::string("Settings::") + name + "(" + flag(value) + ")");
        return wv::kOk;
    }
    std::weak_ptr<ChromiumWebView> view_;
};

class ChromiumProfile final : public wv::Profile {
  public:
    explicit ChromiumProfile(std::weak_ptr<ChromiumWebView> view) : view_(std::move(view)) {}
    wv::HResult query(wv::Interface which) override {
        return which == wv::Interface::Profile7 ? wv::kOk : wv::kNoInterface;
    }
    wv::HResult set_preferred_color_scheme(wv::PreferredColorScheme scheme) override {
        // Dark and Light map to the media feature values. Any other scheme sends an empty value.
        const char* value = scheme == wv::PreferredColorScheme::Dark    ? "dark"
                            : scheme == wv::PreferredColorScheme::Light ? "light"
                                                                        : "";
        if (auto view = view_.lock()) {
            view->send("Emulation.setEmulatedMedia",
                       {{"features", {{{"name", "prefers-color-scheme"}, {"value", value}}}}});
        }
        return wv::kOk;
    }
    // Extensions cannot be loaded into a running headless browser.
    wv::HResult add_browser_extension(std::string extension_folder_path,
                                      wv::Completion<std::string>) override {
        // Always kNotImplemented, and the completion is never called.
        record_call("Profile::add_browser_extension(" + extension_folder_path + ")");
        return wv::kNotImplemented;
    }

  private:
    std::weak_ptr<ChromiumWebView> view_;
};

}  // namespace

// --- Shared helpers -------------------------------------------------------

std::shared_ptr<wv::WebResourceRequest> make_request(std::string uri, std::string method,
                                                     std::vector<wv::HttpHeader> headers,
                                                     std::shared_ptr<wv::Stream> content) {
    // Lets the environment build requests of this file's Request type from parsed headers.
    return std::make_shared<Request>(std::move(uri), std::move(method), std::move(headers),
                                     std::move(content));
}

void record_call(std::string call) {
    std::lock_guard lock(record_mutex);
    // The size is checked before each push, so the record never exceeds kRecordedCallLimit. When
    // full, the oldest entry is dropped.
    if (record.size() == kRecordedCallLimit) {
        record.pop_front();
    }
    record.push_back(std::move(call));
}

std::vector<std::string> recorded_calls() {
    std::lock_guard lock(record_mutex);
    // Returns a copy taken under the lock, so callers can read it while new calls are being
    // recorded.
    return {record.begin(), record.end()};
}

void clear_recorded_calls() {
    std::lock_guard lock(record_mutex);
    record.clear();
}

std::string webview_shim_script() {
    // The shim grabs the binding and then deletes the global, so page scripts find no such global.
    // postMessage sends {"message":<json>} and throws when JSON.stringify gives undefined, for
    // example for a function. window.close sends {"close":true}. defineProperty with only a value
    // leaves chrome.webview non-writable.
    return std::string(
               "(() => {\n"
               "  const send = globalThis.") +
           kMessageBinding + ";\n  delete globalThis." + kMessageBinding +
           ";\n"
           "  const webview = Object.freeze({\n"
           "    postMessage(message) {\n"
           "      const json = JSON.stringify(message);\n"
           "      if (json === undefined) throw new TypeError('postMessage: not a JSON value');\n"
           "      send('{\"message\":' + json + '}');\n"
           "    },\n"
           "  });\n"
           "  window.chrome = window.chrome || {};\n"
           "  Object.defineProperty(window.chrome, 'webview', { value: webview });\n"
           "  window.close = () => send('{\"close\":true}');\n"
           "})();";
}

std::string base64_encode(const std::vector<std::byte>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every three bytes become four characters, including a padded final group. For example, 2
    // bytes reserve (2+2)/3*4 = 4.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // A short final group is padded with zero bytes. The k <= count test below then writes
            // count+1 digits and '=' for the rest. For example, "Ma" gives 0x4D6100, which encodes
            // as "TWE=".
            group = (group << 8) | (k < count ? std::to_integer<std::uint32_t>(bytes[i + k]) : 0);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out.push_back(k <= count ? kDigits[(group >> (18 - 6 * k)) & 63] : '=');
        }
    }
    return out;
}

std::vector<std::byte> base64_decode(std::string_view text) {
    std::vector<std::byte> out;
    std::uint32_t group = 0;
    int bits = 0;
    // Characters outside the alphabet, such as '=', spaces and line breaks, are skipped. A byte is
    // emitted each time eight bits have built up, and fewer than eight leftover bits are dropped,
    // so "TWE=" decodes to "Ma".
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        if (value < 0) {
            continue;
        }
        // group keeps growing to the left and wraps as an unsigned value. Only its low bits are
        // ever read, so the wrap does no harm.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::byte>((group >> bits) & 0xFF));
        }
    }
    return out;
}

// --- The core web view ----------------------------------------------------

ChromiumWebView::ChromiumWebView(std::shared_ptr<BrowserConnection> connection,
                                 std::string target_id, std::string session_id)
    : connection_(std::move(connection)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)) {}

ChromiumWebView::~ChromiumWebView() {
    // The subscriptions go first, so no event reaches a view that is being destroyed. Then the tab
    // is closed if it is still open.
    connection_->unsubscribe(page_subscription_);
    connection_->unsubscribe(browser_subscription_);
    close_target();
}

void ChromiumWebView::subscribe() {
    // Must run on a view already owned by a shared_ptr, because of weak_from_this. Both
    // subscriptions hold only a weak pointer, so they do not keep the view alive.
    std::weak_ptr<ChromiumWebView> weak = weak_from_this();
    page_subscription_ =
        connection_->subscribe(session_id_, [weak](std::string_view method, const Json& params) {
            if (auto view = weak.lock()) {
                view->on_event(method, params);
            }
        });
    browser_subscription_ =
        connection_->subscribe("", [weak](std::string_view method, const Json& params) {
            auto view = weak.lock();
            if (!view || method != "Target.targetInfoChanged") {
                return;
            }
            const Json& info = params.value("targetInfo", Json::object());
            if (info.value("targetId", "") != view->target_id_) {
                return;
            }
            const auto title = info.value("title", "");
            // Only an actual change of title fires DocumentTitleChanged.
            if (title != view->title_) {
                view->title_ = title;
                view->fire("DocumentTitleChanged", view->document_title_changed_);
            }
        });
    settings_ = std::make_shared<ChromiumSettings>(weak);
    profile_ = std::make_shared<ChromiumProfile>(weak);
}

void ChromiumWebView::send(std::string_view method, Json params) {
    // Fire-and-forget: the caller gets no result, and a refusal only shows up in the record.
    connection_->call(method, std::move(params), session_id_,
                      [name = std::string(method)](Reply reply) {
                          if (!reply) {
                              record_call("browser refused " + name + ": " + reply.error());
                          }
                      });
}

Json ChromiumWebView::fetch_patterns() const {
    Json patterns = Json::array();
    // The content URL pattern always comes first. Because each Fetch.enable carries the whole
    // list, host filters never stop the HTML content from being intercepted.
    patterns.push_back({{"urlPattern", std::string(kHtmlContentUrl) + "*"}});
    for (const auto& pattern : fetch_patterns_) {
        patterns.push_back({{"urlPattern", pattern}});
    }
    return {{"patterns", std::move(patterns)}};
}

void ChromiumWebView::set_bounds(wv::Rect bounds) {
    // A zero size would switch the override off; the page keeps one pixel.
    const int width = std::max(1, bounds.right - bounds.left);
    const int height = std::max(1, bounds.bottom - bounds.top);
    send("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void ChromiumWebView::close_target() {
    // The closed flag stops a second close and makes navigate and the script calls return
    // kUnexpected. The reply to the close is ignored.
    if (closed_) {
        return;
    }
    closed_ = true;
    connection_->call("Target.closeTarget", {{"targetId", target_id_}}, "", [](Reply) {});
}

wv::HResult ChromiumWebView::query(wv::Interface which) {
    switch (which) {
        case wv::Interface::CoreWebView2_2:
        case wv::Interface::CoreWebView2_4:
        case wv::Interface::CoreWebView2_13:
        case wv::Interface::CoreWebView2_22:
            return wv::kOk;
        default:
            return wv::kNoInterface;
    }
}

wv::HResult ChromiumWebView::settings(std::shared_ptr<wv::Settings>& out) {
    out = settings_;
    return wv::kOk;
}

wv::HResult ChromiumWebView::source(std::string& out) {
    out = url_;
    return wv::kOk;
}

wv::HResult ChromiumWebView::document_title(std::string& out) {
    out = title_;
    return wv::kOk;
}

wv::HResult ChromiumWebView::navigate(std::string uri) {
    // Once the tab is closed, navigation is refused.
    if (closed_) {
        return wv::kUnexpected;
    }
    // Clearing the context makes execute_script, until the new document's default context appears,
    // run without a uniqueContextId.
    context_id_.clear();
    send("Page.navigate", {{"url", uri}});
    return wv::kOk;
}

wv::HResult ChromiumWebView::navigate_to_string(std::string html) {
    if (closed_) {
        return wv::kUnexpected;
    }
    // The set-up already intercepts the address, so the navigation finds it served.
    html_ = std::move(html);
    context_id_.clear();
    send("Page.navigate", {{"url", kHtmlContentUrl}});
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_script_to_execute_on_document_created(
    std::string script, wv::Completion<std::string> completed) {
    if (closed_) {
        return wv::kUnexpected;
    }
    connection_->call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session_id_,
                      [completed = std::move(completed)](Reply reply) {
                          if (reply) {
                              // Completes with the protocol's identifier for the script, or with
                              // kFail and an empty string if the browser refused.
                              completed(wv::kOk, reply->value("identifier", ""));
                          } else {
                              completed(wv::kFail, "");
                          }
                      });
    return wv::kOk;
}

wv::HResult ChromiumWebView::execute_script(std::string script,
                                            wv::Completion<std::string> completed) {
    if (closed_) {
        return wv::kUnexpected;
    }
    // returnByValue makes the browser send the result as JSON.
    Json params = {{"expression", script}, {"returnByValue", true}};
    if (!context_id_.empty()) {
        params["uniqueContextId"] = context_id_;
    }
    connection_->call("Runtime.evaluate", std::move(params), session_id_,
                      [completed = std::move(completed)](Reply reply) {
                          if (!reply) {
                              completed(wv::kFail, "");
                              return;
                          }
                          // As in WebView2, a script that throws or has no JSON value
                          // completes with "null".
                          const Json& result = reply->value("result", Json::object());
                          // For example, the script "1+1" completes with "2", while "undefined"
                          // has no value and completes with "null".
                          if (reply->contains("exceptionDetails") || !result.contains("value")) {
                              completed(wv::kOk, "null");
                              return;
                          }
                          completed(wv::kOk, result["value"].dump(-1, ' ', false,
                                                                  Json::error_handler_t::replace));
                      });
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_web_resource_requested_filter(std::string uri,
                                                               wv::WebResourceContext) {
    if (closed_) {
        return wv::kUnexpected;
    }
    // Each call adds the pattern, even one already present, and resends the full list.
    fetch_patterns_.push_back(std::move(uri));
    send("Fetch.enable", fetch_patterns());
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_web_resource_requested_filter_with_request_source_kinds(
    std::string uri, wv::WebResourceContext context, std::uint32_t) {
    return add_web_resource_requested_filter(std::move(uri), context);
}

wv::HResult ChromiumWebView::add_window_close_requested(wv::SenderHandler handler,
                                                        wv::EventToken& token) {
    // Tokens come from next_token, which is shared by every event kind.
    token = next_token();
    window_close_requested_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_document_title_changed(wv::SenderHandler handler,
                                                        wv::EventToken& token) {
    // Target discovery is switched on only when the first title handler is added.
    if (document_title_changed_.empty()) {
        connection_->call("Target.setDiscoverTargets", {{"discover", true}}, "", [](Reply) {});
    }
    token = next_token();
    document_title_changed_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_content_loading(wv::SenderHandler handler, wv::EventToken& token) {
    token = next_token();
    content_loading_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_navigation_completed(wv::SenderHandler handler,
                                                      wv::EventToken& token) {
    token = next_token();
    navigation_completed_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_navigation_starting(
    wv::EventHandler<wv::NavigationStartingEventArgs> handler, wv::EventToken& token) {
    token = next_token();
    navigation_starting_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_source_changed(
    wv::EventHandler<wv::SourceChangedEventArgs> handler, wv::EventToken& token) {
    token = next_token();
    source_changed_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_new_window_requested(
    wv::EventHandler<wv::NewWindowRequestedEventArgs> handler, wv::EventToken& token) {
    token = next_token();
    new_window_requested_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_web_message_received(
    wv::EventHandler<wv::WebMessageReceivedEventArgs> handler, wv::EventToken& token) {
    token = next_token();
    web_message_received_.emplace(token, std::move(handler));
    return wv::kOk;
}

wv::HResult ChromiumWebView::add_web_resource_requested(
    wv::EventHandler<wv::WebResourceRequestedEventArgs> handler, wv::EventToken& token) {
    token = next_token();
    web_resource_requested_.emplace(token, std::move(handler));
    return wv::kOk;
}

// No browser counterpart: permission prompts do not occur headless.
wv::HResult ChromiumWebView::add_permission_requested(
    wv::EventHandler<wv::PermissionRequestedEventArgs>, wv::EventToken& token) {
    // Hands out a token but keeps no handler, so nothing is ever called.
    token = next_token();
    record_call("CoreWebView2::add_permission_requested");
    return wv::kOk;
}

// Downloads are not followed; the subscription is recorded.
wv::HResult ChromiumWebView::add_download_starting(wv::EventHandler<wv::DownloadStartingEventArgs>,
                                                   wv::EventToken& token) {
    token = next_token();
    record_call("CoreWebView2::add_download_starting");
    return wv::kOk;
}

// The browser navigates to the address; extra headers are recorded only.
wv::HResult ChromiumWebView::navigate_with_web_resource_request(
    std::shared_ptr<wv::WebResourceRequest> request) {
    if (!request) {
        return wv::kPointer;
    }
    std::string uri;
    std::vector<wv::HttpHeader> headers;
    // Only the address and headers are read from the request; its method and content are not used.
    request->uri(uri);
    request->headers(headers);
    for (const auto& header : headers) {
        record_call("navigation header " + header.name + ": " + header.value);
    }
    return navigate(std::move(uri));
}

wv::HResult ChromiumWebView::profile(std::shared_ptr<wv::Profile>& out) {
    out = profile_;
    return wv::kOk;
}

void ChromiumWebView::fire(std::string_view event,
                           std::map<wv::EventToken, wv::SenderHandler>& handlers) {
    // The view is held for the whole loop, so a handler that drops the last outside reference
    // cannot destroy the view while it is being used.
    const auto self = shared_from_this();
    const std::shared_ptr<wv::CoreWebView2> sender = self;
    // The loop runs over a copy, so a handler that adds or removes handlers does not disturb it.
    for (auto handlers_now = handlers; auto& [token, handler] : handlers_now) {
        answered(event, handler(sender));
    }
}

void ChromiumWebView::source_changed(std::string url, bool new_document) {
    // The address is stored first, so handlers that call source() see the new one.
    url_ = std::move(url);
    const std::shared_ptr<wv::CoreWebView2> sender = shared_from_this();
    auto args = std::make_shared<SourceChangedArgs>(new_document);
    for (auto handlers = source_changed_; auto& [token, handler] : handlers) {
        answered("SourceChanged", handler(sender, args));
    }
}

// The address of the document whose script sent a message; none for a
// context the layer never saw created.
std::optional<std::string> ChromiumWebView::message_source(const Json& params) const {
    // Goes from the message's execution context to its frame. A frame id equal to the target id is
    // the main frame and uses url_; any other frame uses the last address recorded for it.
    const auto context = context_frames_.find(params.value("executionContextId", std::int64_t{0}));
    if (context == context_frames_.end()) {
        return std::nullopt;
    }
    if (context->second == target_id_) {
        return url_;
    }
    const auto frame = frame_urls_.find(context->second);
    if (frame == frame_urls_.end()) {
        return std::nullopt;
    }
    return frame->second;
}

void ChromiumWebView::on_event(std::string_view method, const Json& params) {
    const auto self = shared_from_this();
    const std::shared_ptr<wv::CoreWebView2> sender = self;
    // The code treats a frameId equal to the target id as the main frame.
    const bool main_frame = params.value("frameId", "") == target_id_;

    if (method == "Runtime.bindingCalled") {
        if (params.value("name", "") != kMessageBinding) {
            return;
        }
        auto envelope = json::read_json(params.value("payload", ""));
        // A payload that does not parse, or is not an object, is dropped.
        if (!envelope || !envelope->is_object()) {
            return;
        }
        // window.close from the shim arrives as {"close":true} and fires WindowCloseRequested
        // instead of a message.
        if (envelope->contains("close")) {
            fire("WindowCloseRequested", window_close_requested_);
            return;
        }
        auto source = message_source(params);
        // Messages from a context the view never saw created are dropped without calling any
        // handler.
        if (!source) {
            return;
        }
        auto args = std::make_shared<MessageArgs>(std::move(*source), (*envelope)["message"]);
        for (auto handlers = web_message_received_; auto& [token, handler] : handlers) {
            answered("WebMessageReceived", handler(sender, args));
        }
    } else if (method == "Fetch.requestPaused") {
        on_request_paused(params);
    } else if (method == "Page.frameStartedNavigating" && main_frame) {
        // WebView2 reports a navigation inside the document (a fragment,
        // history.pushState) only as a source change.
        if (const auto type = params.value("navigationType", "");
            type == "sameDocument" || type == "historySameDocument") {
            return;
        }
        auto args = std::make_shared<NavigationStartingArgs>(host_url(params.value("url", "")));
        for (auto handlers = navigation_starting_; auto& [token, handler] : handlers) {
            answered("NavigationStarting", handler(sender, args));
        }
        if (args->cancelled()) {
            // Any handler may cancel. The context is kept on cancel, because the current document
            // stays.
            send("Page.stopLoading", Json::object());
        } else {
            context_id_.clear();
        }
    } else if (method == "Page.navigatedWithinDocument") {
        if (!main_frame) {
            // A subframe's in-document navigation only updates that frame's address, which is
            // later reported as a message source.
            frame_urls_[params.value("frameId", "")] = host_url(params.value("url", ""));
        } else if (auto url = host_url(params.value("url", url_)); url != url_) {
            source_changed(std::move(url), false);
        }
    } else if (method == "Runtime.executionContextCreated") {
        const Json& context = params.value("context", Json::object());
        const Json& about = context.value("auxData", Json::object());
        // Every context is mapped to its frame. Only the default context of the main frame becomes
        // the target for execute_script.
        context_frames_[context.value("id", std::int64_t{0})] = about.value("frameId", "");
        if (about.value("isDefault", false) && about.value("frameId", "") == target_id_) {
            context_id_ = context.value("uniqueId", "");
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        context_frames_.erase(params.value("executionContextId", std::int64_t{0}));
    } else if (method == "Runtime.executionContextsCleared") {
        context_frames_.clear();
    } else if (method == "Page.frameDetached") {
        frame_urls_.erase(params.value("frameId", ""));
    } else if (method == "Page.frameNavigated") {
        const Json& frame = params.value("frame", Json::object());
        // A frame with a parent is a subframe: its address, with any fragment, is kept for message
        // sources and no event fires.
        if (frame.contains("parentId")) {
            frame_urls_[frame.value("id", "")] =
                host_url(frame.value("url", "") + frame.value("urlFragment", ""));
            return;
        }
        // The navigation committed: a new document. A reload keeps the address
        // and, as in WebView2, changes no source.
        if (auto url = host_url(frame.value("url", url_)); url != url_) {
            source_changed(std::move(url), true);
        }
        // ContentLoading fires on every main-frame commit, reloads included.
        fire("ContentLoading", content_loading_);
    } else if (method == "Page.loadEventFired") {
        // The main frame's load.
        fire("NavigationCompleted", navigation_completed_);
    } else if (method == "Page.windowOpen") {
        auto args = std::make_shared<NewWindowArgs>(params.value("url", ""));
        for (auto handlers = new_window_requested_; auto& [token, handler] : handlers) {
            answered("NewWindowRequested", handler(sender, args));
        }
    }
}

void ChromiumWebView::on_request_paused(const Json& params) {
    // Content URLs are served without calling handlers. With no WebResourceRequested handler,
    // every other request continues at once.
    const auto request_id = params.value("requestId", "");
    const Json& request = params.value("request", Json::object());
    if (const auto url = request.value("url", ""); is_html_content(url)) {
        serve_html_content(request_id, url);
        return;
    }
    if (web_resource_requested_.empty()) {
        send("Fetch.continueRequest", {{"requestId", request_id}});
        return;
    }
    std::vector<std::byte> body;
    if (const auto entries = request.find("postDataEntries"); entries != request.end()) {
        // Each entry's bytes are base64 and decoded separately, then joined in order.
        for (const auto& entry : *entries) {
            const auto bytes = base64_decode(entry.value("bytes", ""));
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
    } else if (const auto data = request.find("postData"); data != request.end()) {
        const auto text = data->get<std::string>();
        const auto* begin = reinterpret_cast<const std::byte*>(text.data());
        body.assign(begin, begin + text.size());
    } else if (request.value("hasPostData", false)) {
        // Large bodies are not carried in the event.
        std::weak_ptr<ChromiumWebView> weak = weak_from_this();
        // The body is fetched first, and handlers run when the reply arrives. If the fetch fails,
        // they still run with an empty body.
        connection_->call("Fetch.getRequestPostData", {{"requestId", request_id}}, session_id_,
                          [weak, request_id, request](Reply reply) {
                              auto view = weak.lock();
                              // A view destroyed while waiting delivers nothing.
                              if (!view) {
                                  return;
                              }
                              std::vector<std::byte> fetched;
                              if (reply) {
                                  const auto posted = reply->value("postData", "");
                                  if (reply->value("base64Encoded", false)) {
                                      fetched = base64_decode(posted);
                                  } else {
                                      const auto* begin =
                                          reinterpret_cast<const std::byte*>(posted.data());
                                      fetched.assign(begin, begin + posted.size());
                                  }
                              }
                              view->deliver_request(request_id, request, std::move(fetched));
                          });
        return;
    }
    deliver_request(request_id, request, std::move(body));
}

// The HTML content, fresh for every load; nothing else lives at its address.
void ChromiumWebView::serve_html_content(const std::string& request_id, std::string_view url) {
    // Only the exact content URL is served. Any longer address under it fails as unreachable.
    if (url != kHtmlContentUrl) {
        send("Fetch.failRequest",
             {{"requestId", request_id}, {"errorReason", "AddressUnreachable"}});
        return;
    }
    Json headers = Json::array();
    headers.push_back({{"name", "Content-Type"}, {"value", "text/html; charset=utf-8"}});
    // no-store makes each load request the content again, so a reload gets the current html_.
    headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
    const auto* begin = reinterpret_cast<const std::byte*>(html_.data());
    send("Fetch.fulfillRequest", {{"requestId", request_id},
                                  {"responseCode", 200},
                                  {"responseHeaders", std::move(headers)},
                                  {"body", base64_encode({begin, begin + html_.size()})}});
}

void ChromiumWebView::deliver_request(const std::string& request_id, const Json& request,
                                      std::vector<std::byte> body) {
    std::vector<wv::HttpHeader> headers;
    // Header values that are not strings are passed on as their JSON text.
    const Json listed = request.value("headers", Json::object());
    for (const auto& [name, value] : listed.items()) {
        headers.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
    }
    std::shared_ptr<wv::Stream> content;
    // An empty body leaves the request's content stream null.
    if (!body.empty()) {
        content = std::make_shared<wv::MemoryStream>(std::move(body));
    }
    auto paused = std::make_shared<PausedRequest>();
    paused->connection = connection_;
    paused->view = weak_from_this();
    paused->request_id = request_id;
    auto args = std::make_shared<ResourceRequestedArgs>(
        paused, std::make_shared<Request>(request.value("url", ""), request.value("method", "GET"),
                                          std::move(headers), std::move(content)));
    const std::shared_ptr<wv::CoreWebView2> sender = shared_from_this();
    for (auto handlers = web_resource_requested_; auto& [token, handler] : handlers) {
        answered("WebResourceRequested", handler(sender, args));
    }
    // Without a deferral, the request is answered as soon as the handlers return, using any
    // response they set. With one, RequestDeferral::complete answers it later.
    if (!paused->deferred) {
        paused->answer();
    }
}

}  // namespace kestrane::browser_harness
