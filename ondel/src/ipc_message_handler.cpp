/*
 * Filters IPC messages by the origin of the page that sent them before they reach the command
 * handler. uri_origin reduces a URI with "://" to its lowercased scheme and authority, and any
 * other URI to the text before its query or fragment. The handler built here forwards a message
 * only when the sender's origin equals the editor's.
 */
#include "ondel/ipc_message_handler.hpp"

#include <algorithm>
#include <cctype>

#include "kelvra_log/log.hpp"

namespace kestrane::ondel {

namespace {

constexpr const char* kTarget = "ondel::ipc";

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string uri_origin(std::string_view uri) {
    const auto scheme_end = uri.find(':');
    if (scheme_end == std::string_view::npos)
        return {};
    if (uri.substr(scheme_end).starts_with("://")) {
        const auto authority = scheme_end + 3;
        const auto end = uri.find_first_of("/?#", authority);
        return lower(uri.substr(0, end));
    }
    return std::string(uri.substr(0, uri.find_first_of("?#")));
}

IpcMessageHandler make_ipc_message_handler(std::weak_ptr<CommandHandler> handler,
                                           std::string editor_origin, WebViewSlot webview) {
    return [handler = std::move(handler), origin = uri_origin(editor_origin),
            webview = std::move(webview)](std::string_view source, std::string message) {
        // An editor origin without a colon is empty, and then every message is dropped.
        if (origin.empty() || uri_origin(source) != origin) {
            KLOG_DEBUG(kTarget, "message from {} dropped: not the editor's page", source);
            return;
        }
        // Both references are weak; if the handler or the web view is gone, the message is dropped
        // without a log.
        auto strong = handler.lock();
        auto own = webview ? webview->lock() : std::nullopt;
        if (strong && own)
            on_ipc_message(strong, *own, std::move(message));
    };
}

}  // namespace kestrane::ondel
