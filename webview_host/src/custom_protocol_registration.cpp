/*
 * Registers the builder's custom schemes on a web view. It adds one browser request filter per
 * scheme name, then subscribes a single request handler. That handler shares a state object
 * holding the environment, the protocols, the container and the calling thread's id. Last, it
 * subclasses the container window and opens its exec mailbox, which answers posted from other
 * threads go through. Each step returns its error at once when it fails, so later steps are not
 * run.
 */
#include "webview_host/custom_protocol.hpp"
#include "webview_host/url_helpers.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

HostResult<void> register_custom_protocols(webview2::CoreWebView2& webview,
                                           std::shared_ptr<webview2::Environment> environment,
                                           void* container, const std::string& webview_id,
                                           std::string scheme, CustomProtocols protocols) {
    // The newer call also sees requests of service workers and the like; an
    // older runtime gets the plain filter.
    const bool with_source_kinds =
        webview2::succeeded(webview.query(webview2::Interface::CoreWebView2_22));
    // Every name gets its filter before the handler is subscribed, so a failing filter returns
    // before any state is made.
    for (const auto& [name, handler] : protocols) {
        const std::string filter = custom_protocol_filter(scheme, name);
        // The filter call with source kinds is used only when CoreWebView2_22 is offered;
        // otherwise each name gets the plain filter for all resource contexts.
        const webview2::HResult hr =
            with_source_kinds
                ? webview.add_web_resource_requested_filter_with_request_source_kinds(
                      filter, webview2::WebResourceContext::All, webview2::kAllRequestSourceKinds)
                : webview.add_web_resource_requested_filter(filter,
                                                            webview2::WebResourceContext::All);
        if (webview2::failed(hr))
            return std::unexpected(win32::webview2_error(hr));
    }

    auto state = std::make_shared<CustomProtocolState>();
    state->webview_id = webview_id;
    state->environment = std::move(environment);
    state->protocols = std::move(protocols);
    state->scheme = std::move(scheme);
    // The id recorded here is later compared with the answering thread to choose between answering
    // directly and posting to the container.
    state->thread_id = ::GetCurrentThreadId();
    state->container = container;

    webview2::EventToken token = 0;
    const webview2::HResult subscribed = webview.add_web_resource_requested(
        [state](const std::shared_ptr<webview2::CoreWebView2>&,
                const std::shared_ptr<webview2::WebResourceRequestedEventArgs>& args) {
            // The lambda holds the state by shared pointer, so it lives as long as the
            // subscription does.
            return handle_custom_protocol_request(state, args);
        },
        token);
    if (webview2::failed(subscribed))
        return std::unexpected(win32::webview2_error(subscribed));

    // The container is subclassed with the exec-message procedure under a fixed subclass id; a
    // refusal reports the Win32 last error.
    if (!win32::functions().set_window_subclass(static_cast<HWND>(container),
                                                win32::exec_message_subclass_proc,
                                                win32::kExecSubclassId, 0)) {
        return std::unexpected(win32::last_error());
    }
    win32::open_exec_mailbox(static_cast<HWND>(container));
    return {};
}

}  // namespace kestrane::webview_host
