/*
 * Forwards bounds, focus and script calls to the wrapped host view and turns each host failure
 * into its message text, so callers see one plain string error type.
 */
#include "ondel/host_web_view.hpp"

namespace kestrane::ondel {

namespace {

std::expected<void, std::string> as_text(webview_host::HostResult<void> result) {
    if (!result)
        return std::unexpected(result.error().message());
    return {};
}

}  // namespace

std::expected<void, std::string> HostWebView::set_bounds(const WebViewBounds& bounds) {
    return as_text(view_->set_bounds(bounds));
}

std::expected<void, std::string> HostWebView::focus() {
    return as_text(view_->focus());
}

std::expected<void, std::string> HostWebView::evaluate_script(std::string_view script) {
    return as_text(view_->evaluate_script(script));
}

}  // namespace kestrane::ondel
