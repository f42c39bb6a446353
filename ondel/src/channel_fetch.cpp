/*
 * Answers the page's requests on the channel-data scheme. A CORS preflight gets permissive headers
 * on any path. A request for /fetch with a data id header hands back, once, the parked payload of
 * that id if it belongs to the requesting web view. Anything else gets the default answer.
 */
#include "ondel/channel_fetch.hpp"

#include <algorithm>

#include "ondel/channel_handle.hpp"

namespace kestrane::ondel {

namespace {

bool visible_ascii_or_tab(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7E); });
}

}  // namespace

ChannelFetchAnswer answer_channel_fetch(std::string_view method, std::string_view path,
                                        std::optional<std::string_view> data_id,
                                        ChannelDataStore& store, std::uint64_t owner) {
    if (method == "OPTIONS") {
        return {200,
                {{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                 {"Access-Control-Allow-Headers", "*"}},
                {}};
    }
    // The id header must be visible ASCII or tab only, then a decimal number with an optional '+':
    // "+42" reads 42, while " 42" or "42x" falls to the default answer.
    if (path != "/fetch" || !data_id || !visible_ascii_or_tab(*data_id))
        return {};
    const auto id = parse_decimal_u32(*data_id);
    if (!id)
        return {};
    // take removes the payload, so a second fetch of the same id gets the default answer.
    auto data = store.take(*id, owner);
    if (!data)
        return {};
    const bool json = data->kind == ChannelData::Kind::Json;
    return {200,
            {{"Content-Type", json ? "application/json" : "application/octet-stream"},
             {"Access-Control-Allow-Origin", "*"}},
            std::move(data->bytes)};
}

webview_host::AsyncProtocolHandler channel_fetch_handler(ChannelFetchOwner owner) {
    return [owner = std::move(owner)](std::string_view, webview_host::ProtocolRequest request,
                                      webview_host::ProtocolResponder responder) {
        // The owner is loaded at each request, not when the handler is made.
        auto answer = answer_channel_fetch(request.method(), request.uri().path(),
                                           request.headers().get(kChannelDataIdHeader),
                                           ChannelDataStore::global(), owner->load());
        webview_host::ProtocolResponse response;
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.headers.append(name, value);
        response.body.assign(answer.body.begin(), answer.body.end());
        responder(std::move(response));
    };
}

}  // namespace kestrane::ondel
