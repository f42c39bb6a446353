#pragma once
// The one way the editor makes its web view: the host's WebViewBuilder plus
// the channel-data scheme, the command handler that takes the page's invoke
// messages, the page bootstrap script and optionally an embedded archive
// served under a custom scheme. Windows; main thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "ondel/command_handler.hpp"
#include "ondel/ondel_error.hpp"
#include "ondel/web_context.hpp"
#include "ondel/web_view_ref.hpp"
#include "webview_host/web_view.hpp"
#include "webview_host/web_view_builder.hpp"

namespace kestrane::ondel {

class OndelBuilder {
  public:
    // A builder for `context`'s data folder with "ondel-channel" registered.
    explicit OndelBuilder(const WebContext& context);

    // The handler the page's invoke messages go to; a later call replaces it.
    OndelBuilder with_command_handler(std::shared_ptr<CommandHandler> handler) &&;
    // Navigates to `url` (a plain navigation: extra headers are cleared).
    OndelBuilder with_url(std::string url) &&;
    // Shows `html` unless a URL is set.
    OndelBuilder with_html(std::string html) &&;
    // Serves the archive's members under `scheme`; the bytes must outlive the
    // web view. Fails with OndelError::Io when the archive cannot be opened.
    std::expected<OndelBuilder, OndelError> serve_zip(std::string scheme,
                                                      std::span<const std::uint8_t> archive) &&;

    // Bounds, visibility, developer tools and the other host settings.
    webview_host::WebViewBuilder& web_view_builder() { return builder_; }

    // Creates the web view in `parent`. With a command handler, the handler
    // answers through the new web view from now on.
    std::expected<WebViewRef, OndelError> build_as_child(webview_host::ParentWindow parent) &&;

  private:
    webview_host::WebViewBuilder builder_;
    std::shared_ptr<CommandHandler> handler_;
    // The web view the channel-data scheme serves, known once it is built.
    std::shared_ptr<std::atomic<std::uint64_t>> channel_owner_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The origin the editor's page messages come from: the start URL as the web
// view loads it (a custom scheme through its http host name), or about:blank
// for HTML content.
std::string editor_origin(const webview_host::WebViewBuilder& builder);

}  // namespace kestrane::ondel
