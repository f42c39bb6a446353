#include "webview_host/protocol_responder.hpp"

namespace kestrane::webview_host {

ProtocolResponder::ProtocolResponder(ProtocolResponder&& other) noexcept
    : deliver_(std::exchange(other.deliver_, nullptr)) {}

ProtocolResponder& ProtocolResponder::operator=(ProtocolResponder&& other) noexcept {
    if (this != &other) {
        answer_if_pending();
        deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
}

ProtocolResponder::~ProtocolResponder() {
    answer_if_pending();
}

void ProtocolResponder::respond(ProtocolResponse response) {
    // Taken out first: a responder answers once, even if delivering throws.
    if (auto deliver = std::exchange(deliver_, nullptr))
        deliver(std::move(response));
}

void ProtocolResponder::answer_if_pending() {
    if (!deliver_)
        return;
    try {
        respond(ProtocolResponse::plain_text(500, kNoResponseText));
    } catch (...) {
        // A release must not throw; the answer is lost like any failed delivery.
    }
}

}  // namespace kestrane::webview_host
