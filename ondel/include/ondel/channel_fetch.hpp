#pragma once
// The channel-data endpoint: the page fetches a parked payload from
// "/fetch" with its data id in the X-Channel-Data-Id header. The entry is
// taken out, so a second fetch of the same id finds nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondel/channel_data_store.hpp"
#include "webview_host/protocol_responder.hpp"

namespace kestrane::ondel {

inline constexpr std::string_view kChannelScheme = "ondel-channel";
inline constexpr std::string_view kChannelFetchCommand = "__ondel_channel_fetch_data__";
inline constexpr std::string_view kChannelDataIdHeader = "X-Channel-Data-Id";

struct ChannelFetchAnswer {
    std::uint16_t status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// `path` is the request URI's path without its query; `data_id` the first
// value of the X-Channel-Data-Id header (any case), when present; `owner`
// the web view the request comes from (only its own entries are served).
ChannelFetchAnswer answer_channel_fetch(std::string_view method, std::string_view path,
                                        std::optional<std::string_view> data_id,
                                        ChannelDataStore& store, std::uint64_t owner);

// The web view a channel-data handler serves: set once the web view exists
// (WebViewRef::id); 0, before that, owns nothing.
using ChannelFetchOwner = std::shared_ptr<const std::atomic<std::uint64_t>>;

// The "ondel-channel" scheme handler of one web view: answers from the
// process-wide store, once, before it returns.
webview_host::AsyncProtocolHandler channel_fetch_handler(ChannelFetchOwner owner);

}  // namespace kestrane::ondel
