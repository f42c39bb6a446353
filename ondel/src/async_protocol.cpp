/*
 * Appends a named asynchronous scheme handler to a host builder taken and returned by value; a
 * name already present keeps the first handler and records a duplicate error instead.
 */
#include "ondel/async_protocol.hpp"

#include <algorithm>

namespace kestrane::ondel {

webview_host::WebViewBuilder add_async_protocol(webview_host::WebViewBuilder builder,
                                                std::string name,
                                                webview_host::AsyncProtocolHandler handler) {
    auto& protocols = builder.custom_protocols;
    if (std::ranges::any_of(protocols, [&](const auto& entry) { return entry.first == name; })) {
        // Only the first pending error is kept; a later duplicate does not overwrite it.
        if (!builder.pending_error)
            builder.pending_error = webview_host::HostError::duplicate_custom_protocol(name);
        return builder;
    }
    protocols.emplace_back(std::move(name), std::move(handler));
    return builder;
}

}  // namespace kestrane::ondel
