#pragma once
// What a custom scheme's handler receives and answers with.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::webview_host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request to a custom scheme (and, with a text body, a page message).
struct ProtocolRequest {
    std::string method = "GET";
    std::string uri;     // with the custom scheme restored: "kestrane://localhost/..."
    HeaderList headers;  // names in lower case, in the order the browser lists them
    std::string body;    // bytes
};

struct ProtocolResponse {
    std::uint16_t status = 200;
    HeaderList headers;  // names in lower case, in insertion order
    std::string body;    // bytes
};

// Answers one request, once, from any thread.
class ProtocolResponder {
  public:
    class Target {
      public:
        virtual ~Target() = default;
        virtual void respond(ProtocolResponse response) = 0;
    };

    explicit ProtocolResponder(std::unique_ptr<Target> target) : target_(std::move(target)) {}

    void operator()(ProtocolResponse response) {
        if (auto target = std::move(target_))
            target->respond(std::move(response));
    }

  private:
    std::unique_ptr<Target> target_;
};

// Called with the web view's id, the request and its responder.
using AsyncProtocolHandler =
    std::function<void(const std::string& webview_id, ProtocolRequest, ProtocolResponder)>;

// Scheme name -> handler, in registration order.
using CustomProtocols = std::vector<std::pair<std::string, AsyncProtocolHandler>>;

}  // namespace kestrane::webview_host
