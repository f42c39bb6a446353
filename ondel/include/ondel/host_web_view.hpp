#pragma once
// The Windows web view behind a WebViewRef.

#include <memory>

#include "ondel/web_view_ref.hpp"
#include "webview_host/web_view.hpp"

namespace kestrane::ondel {

class HostWebView final : public WebViewCore {
  public:
    explicit HostWebView(std::unique_ptr<webview_host::WebView> view) : view_(std::move(view)) {}

    std::expected<void, std::string> set_bounds(const WebViewBounds& bounds) override;
    std::expected<void, std::string> focus() override;
    std::expected<void, std::string> evaluate_script(std::string_view script) override;

    // For the editor's own operations (visibility, the controller).
    webview_host::WebView& host() { return *view_; }

  private:
    std::unique_ptr<webview_host::WebView> view_;
};

}  // namespace kestrane::ondel
