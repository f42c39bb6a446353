#pragma once
// One browser tab behind a controller and its core web view.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser_harness/browser_connection.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::browser_harness {

namespace wv = kestrane::webview2;

// The name of the binding behind window.chrome.webview.postMessage.
inline constexpr const char* kMessageBinding = "__kestraneHarnessPost";

// HTML content is served from this address, through request interception, so
// that a reload or a history step loads it again as an ordinary document. The
// host sees "about:blank" in its place, as WebView2 shows it.
inline constexpr const char* kHtmlContentUrl = "http://html-content.kestrane-harness.localhost/";

// Installed before any other document-created script: window.chrome.webview
// with postMessage (any JSON value, sent in an envelope), and window.close
// turned into a close request as WebView2 does.
std::string webview_shim_script();

void record_call(std::string call);
// A request as WebView2's environment makes one for a navigation.
std::shared_ptr<wv::WebResourceRequest> make_request(std::string uri, std::string method,
                                                     std::vector<wv::HttpHeader> headers,
                                                     std::shared_ptr<wv::Stream> content);
std::string base64_encode(const std::vector<std::byte>& bytes);
std::vector<std::byte> base64_decode(std::string_view text);

class ChromiumWebView final : public wv::CoreWebView2,
                              public std::enable_shared_from_this<ChromiumWebView> {
  public:
    ChromiumWebView(std::shared_ptr<BrowserConnection> connection, std::string target_id,
                    std::string session_id);
    ~ChromiumWebView() override;

    // Starts following the tab's events (once the object is shared).
    void subscribe();
    void set_bounds(wv::Rect bounds);
    void close_target();
    void send(std::string_view method, Json params);
    // The Fetch.enable parameters: the HTML content's address and the
    // web-resource filters.
    Json fetch_patterns() const;
    const std::string& session_id() const { return session_id_; }

    wv::HResult query(wv::Interface which) override;
    wv::HResult settings(std::shared_ptr<wv::Settings>& out) override;
    wv::HResult source(std::string& out) override;
    wv::HResult document_title(std::string& out) override;
    wv::HResult navigate(std::string uri) override;
    wv::HResult navigate_to_string(std::string html) override;
    wv::HResult add_script_to_execute_on_document_created(
        std::string script, wv::Completion<std::string> completed) override;
    wv::HResult execute_script(std::string script, wv::Completion<std::string> completed) override;
    wv::HResult add_web_resource_requested_filter(std::string uri,
                                                  wv::WebResourceContext context) override;
    wv::HResult add_window_close_requested(wv::SenderHandler handler,
                                           wv::EventToken& token) override;
    wv::HResult add_document_title_changed(wv::SenderHandler handler,
                                           wv::EventToken& token) override;
    wv::HResult add_content_loading(wv::SenderHandler handler, wv::EventToken& token) override;
    wv::HResult add_navigation_completed(wv::SenderHandler handler, wv::EventToken& token) override;
    wv::HResult add_navigation_starting(wv::EventHandler<wv::NavigationStartingEventArgs> handler,
                                        wv::EventToken& token) override;
    wv::HResult add_source_changed(wv::EventHandler<wv::SourceChangedEventArgs> handler,
                                   wv::EventToken& token) override;
    wv::HResult add_new_window_requested(wv::EventHandler<wv::NewWindowRequestedEventArgs> handler,
                                         wv::EventToken& token) override;
    wv::HResult add_web_message_received(wv::EventHandler<wv::WebMessageReceivedEventArgs> handler,
                                         wv::EventToken& token) override;
    wv::HResult add_web_resource_requested(
        wv::EventHandler<wv::WebResourceRequestedEventArgs> handler,
        wv::EventToken& token) override;
    wv::HResult add_permission_requested(wv::EventHandler<wv::PermissionRequestedEventArgs> handler,
                                         wv::EventToken& token) override;
    wv::HResult navigate_with_web_resource_request(
        std::shared_ptr<wv::WebResourceRequest> request) override;
    wv::HResult add_download_starting(wv::EventHandler<wv::DownloadStartingEventArgs> handler,
                                      wv::EventToken& token) override;
    wv::HResult profile(std::shared_ptr<wv::Profile>& out) override;
    wv::HResult add_web_resource_requested_filter_with_request_source_kinds(
        std::string uri, wv::WebResourceContext context,
        std::uint32_t request_source_kinds) override;

  private:
    void on_event(std::string_view method, const Json& params);
    void on_request_paused(const Json& params);
    void serve_html_content(const std::string& request_id, std::string_view url);
    void deliver_request(const std::string& request_id, const Json& request,
                         std::vector<std::byte> body);
    void fire(std::string_view event, std::map<wv::EventToken, wv::SenderHandler>& handlers);
    void source_changed(std::string url, bool new_document);
    std::optional<std::string> message_source(const Json& params) const;
    wv::EventToken next_token() { return next_token_++; }

    std::shared_ptr<BrowserConnection> connection_;
    std::string target_id_;
    std::string session_id_;
    std::uint64_t page_subscription_ = 0;
    std::uint64_t browser_subscription_ = 0;
    bool closed_ = false;

    std::string url_ = "about:blank";
    std::string title_;
    std::vector<std::string> fetch_patterns_;
    // The last navigate_to_string's HTML, served for every load of its address.
    std::string html_;
    // The document the host's scripts are meant for. The browser holds
    // scripts back while a navigation is under way and then runs them in the
    // new document; as in WebView2, a script asked for before the host learns
    // of the navigation belongs to the old document and never runs in the new
    // one. Empty from a navigation's start until its document exists: scripts
    // asked for meanwhile run in the new document.
    std::string context_id_;
    // Which frame each script context belongs to, and each subframe's
    // address: a message is reported with its own frame's address, as
    // WebView2 reports the sending document's.
    std::map<std::int64_t, std::string> context_frames_;
    std::map<std::string, std::string> frame_urls_;

    std::shared_ptr<wv::Settings> settings_;
    std::shared_ptr<wv::Profile> profile_;
    wv::EventToken next_token_ = 1;
    std::map<wv::EventToken, wv::SenderHandler> window_close_requested_;
    std::map<wv::EventToken, wv::SenderHandler> document_title_changed_;
    std::map<wv::EventToken, wv::SenderHandler> content_loading_;
    std::map<wv::EventToken, wv::SenderHandler> navigation_completed_;
    std::map<wv::EventToken, wv::EventHandler<wv::NavigationStartingEventArgs>>
        navigation_starting_;
    std::map<wv::EventToken, wv::EventHandler<wv::SourceChangedEventArgs>> source_changed_;
    std::map<wv::EventToken, wv::EventHandler<wv::NewWindowRequestedEventArgs>>
        new_window_requested_;
    std::map<wv::EventToken, wv::EventHandler<wv::WebMessageReceivedEventArgs>>
        web_message_received_;
    std::map<wv::EventToken, wv::EventHandler<wv::WebResourceRequestedEventArgs>>
        web_resource_requested_;
};

}  // namespace kestrane::browser_harness
