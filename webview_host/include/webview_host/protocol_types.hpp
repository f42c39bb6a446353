#pragma once
// The custom-scheme records as the builder and the controller set-up use them.

#include <string>
#include <utility>
#include <vector>

#include "webview_host/http_headers.hpp"
#include "webview_host/protocol_request.hpp"
#include "webview_host/protocol_responder.hpp"
#include "webview_host/protocol_response.hpp"

namespace kestrane::webview_host {

// Extra request headers of the first navigation.
using HeaderList = HttpHeaders;

// Scheme name -> handler, in registration order.
using CustomProtocols = std::vector<std::pair<std::string, AsyncProtocolHandler>>;

}  // namespace kestrane::webview_host
