/*
 * Builds the browser command-line argument string from builder options. An explicit argument
 * string in the builder replaces everything; otherwise fixed feature switches are extended by
 * autoplay and proxy flags.
 */
#include "webview_host/web_view_builder.hpp"

namespace kestrane::webview_host {

std::string browser_arguments(const WebViewBuilder& builder) {
    if (builder.browser_args)
        return *builder.browser_args;
    std::string arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
    if (builder.autoplay)
        arguments += " --autoplay-policy=no-user-gesture-required";
    if (builder.proxy) {
        arguments += builder.proxy->kind == BrowserProxy::Kind::Http ? " --proxy-server=http://"
                                                                     : " --proxy-server=socks5://";
        arguments += builder.proxy->host + ":" + builder.proxy->port;
    }
    return arguments;
}

}  // namespace kestrane::webview_host
