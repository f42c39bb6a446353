#include "ondel/ondel_builder.hpp"

#include <algorithm>

#include "ondel/async_protocol.hpp"
#include "ondel/channel_fetch.hpp"
#include "ondel/host_web_view.hpp"
#include "ondel/init_script.hpp"
#include "ondel/ipc_message_handler.hpp"
#include "ondel/zip_asset_server.hpp"
#include "webview_host/url_helpers.hpp"

namespace kestrane::ondel {

OndelBuilder::OndelBuilder(const WebContext& context) : builder_(context.data_folder()) {
    // First, so any later registration of this name is the duplicate.
    builder_ = add_async_protocol(std::move(builder_), std::string(kChannelScheme),
                                  channel_fetch_handler(channel_owner_));
}

OndelBuilder OndelBuilder::with_command_handler(std::shared_ptr<CommandHandler> handler) && {
    handler_ = std::move(handler);
    return std::move(*this);
}

OndelBuilder OndelBuilder::with_url(std::string url) && {
    builder_.url = std::move(url);
    builder_.headers.reset();
    return std::move(*this);
}

OndelBuilder OndelBuilder::with_html(std::string html) && {
    builder_.html = std::move(html);
    return std::move(*this);
}

std::expected<OndelBuilder, OndelError> OndelBuilder::serve_zip(
    std::string scheme, std::span<const std::uint8_t> archive) && {
    auto server = ZipAssetServer::open(archive);
    if (!server)
        return std::unexpected(OndelError::io(server.error(), quoted_debug_text(server.error())));
    builder_ = add_async_protocol(std::move(builder_), std::move(scheme), server->handler());
    return std::move(*this);
}

std::string editor_origin(const webview_host::WebViewBuilder& builder) {
    if (!builder.url)
        return "about:blank";
    std::string address = *builder.url;
    if (const auto separator = address.find("://"); separator != std::string::npos) {
        const auto prefix = address.substr(0, separator);
        const bool custom = std::ranges::any_of(
            builder.custom_protocols, [&](const auto& entry) { return entry.first == prefix; });
        if (custom) {
            address = webview_host::to_custom_protocol_url(
                address, webview_host::intercept_scheme(builder.https_scheme), prefix);
        }
    }
    return uri_origin(address);
}

std::expected<WebViewRef, OndelError> OndelBuilder::build_as_child(
    webview_host::ParentWindow parent) && {
    auto handler = std::move(handler_);
    auto builder = std::move(builder_);
    builder.add_init_script(build_init_script(handler != nullptr), true);
    // The web view exists only after creation; its handlers find it here.
    auto own = std::make_shared<WeakWebViewRef>();
    if (handler) {
        auto on_message = make_ipc_message_handler(handler, editor_origin(builder), own);
        builder.ipc_handler = [on_message =
                                   std::move(on_message)](webview_host::ProtocolRequest request) {
            on_message(request.uri().text(), request.take_body());
        };
    }
    // A new document starts a new generation: replies and channel messages
    // for the page that went away are held back. A navigation that leaves the
    // document in place (a download, a 204 answer, a fragment) changes
    // nothing. The caller's handler runs after the move, so channels it
    // releases send nothing into the new document.
    builder.new_document_handler = [own, previous = std::move(builder.new_document_handler)] {
        if (auto webview = own->lock())
            webview->advance_document_generation();
        if (previous)
            previous();
    };

    auto created = webview_host::WebView::create_as_child(std::move(builder), parent);
    if (!created)
        return std::unexpected(OndelError::web_view(created.error().message()));
    WebViewRef webview(std::make_unique<HostWebView>(std::move(*created)));
    channel_owner_->store(webview.id());
    *own = webview.downgrade();
    if (handler)
        handler->set_webview(webview);
    return webview;
}

}  // namespace kestrane::ondel
