// The product's WebView2 layer: no runtime is shipped with this build, so
// creating an environment fails at once and the editor reports that it could
// not build its web view.

#include "webview_host/webview2_api.hpp"

namespace kestrane::webview2 {

std::optional<StartFailure> create_environment_with_options(
    const std::optional<std::string>&, const std::string&, const EnvironmentOptions&,
    Completion<std::shared_ptr<Environment>>) {
    return StartFailure{kRuntimeNotFound, "The WebView2 runtime is not available in this build"};
}

}  // namespace kestrane::webview2
