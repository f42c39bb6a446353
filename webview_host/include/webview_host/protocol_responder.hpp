#pragma once
// The one-shot answer of a custom-scheme request, and the handler type that
// receives it.

#include <functional>
#include <string_view>
#include <utility>

#include "webview_host/protocol_request.hpp"
#include "webview_host/protocol_response.hpp"

namespace kestrane::webview_host {

// The text of the answer a responder gives when it is released unanswered.
inline constexpr std::string_view kNoResponseText = "Internal Server Error: no response";

// Takes one `ProtocolResponse`, on any thread. A responder released without
// an answer answers 500 "Internal Server Error: no response" itself, so a
// handler that loses it cannot leave the page's request waiting for ever.
// Movable, not copyable; a second answer is ignored.
class ProtocolResponder {
  public:
    using Deliver = std::move_only_function<void(ProtocolResponse)>;

    explicit ProtocolResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
    ProtocolResponder(ProtocolResponder&& other) noexcept;
    ProtocolResponder& operator=(ProtocolResponder&& other) noexcept;
    ProtocolResponder(const ProtocolResponder&) = delete;
    ProtocolResponder& operator=(const ProtocolResponder&) = delete;
    ~ProtocolResponder();

    void operator()(ProtocolResponse response) { respond(std::move(response)); }
    void respond(ProtocolResponse response);

    // Whether this responder can still answer.
    bool pending() const { return static_cast<bool>(deliver_); }

  private:
    void answer_if_pending();

    Deliver deliver_;
};

// A custom-scheme handler: called with the web view's id, the request and
// the responder; it may answer before it returns or keep the responder.
using AsyncProtocolHandler = std::function<void(
    std::string_view webview_id, ProtocolRequest request, ProtocolResponder responder)>;

}  // namespace kestrane::webview_host
