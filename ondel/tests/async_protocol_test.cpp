/*
 * Checks how add_async_protocol records scheme handlers on a WebViewBuilder. Names compare
 * case-sensitively. The first repeated name sets pending_error while the first handler is kept,
 * and a later duplicate does not replace that error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondel/async_protocol.hpp"

namespace kestrane::ondel {
namespace {

using webview_host::HostError;
using webview_host::ProtocolRequest;
using webview_host::ProtocolResponder;
using webview_host::WebViewBuilder;

// A handler that only records its tag, so calls shows which handlers survived registration and in
// what order.
webview_host::AsyncProtocolHandler tagged(std::string tag, std::vector<std::string>& calls) {
    return [tag, &calls](std::string_view, ProtocolRequest, ProtocolResponder) {
        calls.push_back(tag);
    };
}

TEST(AddAsyncProtocol, FirstHandlerAndFirstDuplicateWinNamesAreCaseSensitive) {
    std::vector<std::string> calls;
    WebViewBuilder builder;
    builder = add_async_protocol(std::move(builder), "ondel-channel", tagged("first", calls));
    builder = add_async_protocol(std::move(builder), "Ondel-Channel", tagged("upper", calls));
    EXPECT_FALSE(builder.pending_error);
    // Both later registrations are duplicates, yet the error still names "ondel-channel", the
    // first of them.
    builder = add_async_protocol(std::move(builder), "ondel-channel", tagged("second", calls));
    builder = add_async_protocol(std::move(builder), "Ondel-Channel", tagged("third", calls));
    ASSERT_TRUE(builder.pending_error);
    EXPECT_EQ(*builder.pending_error, HostError::duplicate_custom_protocol("ondel-channel"));
    EXPECT_EQ(builder.pending_error->message(),
              "Duplicate custom protocol 'ondel-channel' registered on the WebViewBuilder");

    ASSERT_EQ(builder.custom_protocols.size(), 2u);
    // Each surviving handler is called once with the same request; the order of calls follows
    // registration order.
    for (auto& [name, handler] : builder.custom_protocols) {
        auto request = ProtocolRequest::create("GET", "ondel-channel://localhost/fetch");
        handler("id", std::move(*request), ProtocolResponder([](auto) {}));
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "upper"}));
}

}  // namespace
}  // namespace kestrane::ondel
