/*
 * Sends messages from native code to a channel the page opened. A handle is read from a command's
 * arguments, bound to the calling document, and keeps a message counter shared by its copies. Each
 * send wraps the payload with its index, then either evaluates a script that runs the channel's
 * callback directly or, for large messages, parks the payload in the channel data store and
 * evaluates a script that fetches it over the channel-data scheme. Releasing or overwriting a
 * handle sends an end marker carrying the number of indexes used.
 */
#include "ondel/channel_handle.hpp"

#include <fmt/format.h>

#include "kelvra_utils/json_reader.hpp"
#include "ondel/channel_data_store.hpp"
#include "ondel/channel_fetch.hpp"
#include "ondel/json_text.hpp"

namespace kestrane::ondel {

// Accepts an optional '+' and one or more digits, leading zeros allowed. The value is checked
// after each digit, so "4294967295" reads and "4294967296" fails without overflowing; "+", "" and
// "-1" give nothing.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// On a failed fetch the callback still runs with skip and the same index, so the page is not left
// waiting for that index.
std::string parked_delivery_script(std::uint32_t data_id, std::uint32_t channel_id,
                                   std::uint32_t index) {
    return fmt::format(
        "window.__ONDEL_INTERNALS__.fetchChannelData('{0}', {{'{1}': '{2}'}})\n"
        "                .then((response) => window.__ONDEL_INTERNALS__.runCallback({3}, "
        "{{ message: response, index: {4} }}))\n"
        "                .catch((error) => {{\n"
        "                    console.error(error);\n"
        "                    window.__ONDEL_INTERNALS__.runCallback({3}, {{ skip: true, index: {4} "
        "}});\n"
        "                }})",
        kChannelFetchCommand, kChannelDataIdHeader, data_id, channel_id, index);
}

namespace {

std::string inline_delivery_script(std::uint32_t channel_id, std::string_view message_json) {
    return fmt::format("window.__ONDEL_INTERNALS__.runCallback({}, {})", channel_id, message_json);
}

}  // namespace

std::expected<ChannelHandle, std::string> ChannelHandle::from_args(const nlohmann::json& args,
                                                                   std::string_view key,
                                                                   const DocumentRef& document) {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end())
            value = &*it;
    }
    if (value == nullptr)
        return std::unexpected(fmt::format("Missing channel argument '{}'", key));
    auto text = json::read_string(value, key);
    if (!text)
        return std::unexpected("Failed to deserialize channel ID: " + text.error());
    // A value like "<prefix>17" yields id 17; the new handle starts with its own counter at 0.
    if (!text->starts_with(kChannelPrefix)) {
        return std::unexpected(
            fmt::format("Invalid channel value '{}', expected a string in the '{}ID' format", *text,
                        kChannelPrefix));
    }
    const auto id = parse_decimal_u32(std::string_view(*text).substr(kChannelPrefix.size()));
    if (!id) {
        return std::unexpected("Failed to parse channel ID: " +
                               ChannelError::invalid_id_format(*text).message());
    }
    return ChannelHandle(*id, document);
}

ChannelHandle::ChannelHandle(std::uint32_t id, DocumentRef document)
    : document_(std::move(document)), shared_(std::make_shared<Shared>()), id_(id) {}

ChannelHandle::ChannelHandle(const ChannelHandle& other) = default;

// Ends this handle's current channel before taking the other's state. The self-check keeps it from
// ending itself and then copying its own reset state.
ChannelHandle& ChannelHandle::operator=(const ChannelHandle& other) {
    if (this != &other) {
        send_end();
        document_ = other.document_;
        shared_ = other.shared_;
        id_ = other.id_;
    }
    return *this;
}

// The moved-from handle keeps no shared state, so its release sends no end marker.
ChannelHandle::ChannelHandle(ChannelHandle&& other) noexcept
    : document_(std::move(other.document_)), shared_(std::move(other.shared_)), id_(other.id_) {}

ChannelHandle& ChannelHandle::operator=(ChannelHandle&& other) noexcept {
    if (this != &other) {
        send_end();
        document_ = std::move(other.document_);
        shared_ = std::move(other.shared_);
        id_ = other.id_;
    }
    return *this;
}

ChannelHandle::~ChannelHandle() {
    send_end();
}

std::uint32_t ChannelHandle::messages_sent() const {
    return shared_ ? shared_->counter.load() : 0;
}

std::expected<WebViewRef, ChannelError> ChannelHandle::target() const {
    // The thread is checked first because DocumentRef::lock stops with OndelPanic off the owner
    // thread; this turns that into an error. A released handle, a closed web view or a newer
    // document all read as closed.
    if (std::this_thread::get_id() != document_.owner_thread())
        return std::unexpected(ChannelError::wrong_thread());
    auto webview = shared_ ? document_.lock() : std::nullopt;
    if (!webview)
        return std::unexpected(ChannelError::closed());
    return std::move(*webview);
}

std::expected<void, ChannelError> ChannelHandle::send(nlohmann::json payload) const {
    auto webview = target();
    if (!webview)
        return std::unexpected(webview.error());
    // The payload is written before its index is taken: a payload that cannot
    // be written must not leave a gap the page would wait on for ever.
    auto payload_json = compact_json(payload);
    if (!payload_json)
        return std::unexpected(ChannelError::json(payload_json.error()));
    // Releases the payload tree now that its text is kept.
    payload = nullptr;
    const auto index = shared_->counter.fetch_add(1);
    const auto message = fmt::format("{{\"message\":{},\"index\":{}}}", *payload_json, index);
    std::string script;
    // With index 5, the message {"message":…,"index":5} goes inline when below
    // kInlineMessageLimit. Otherwise only the payload text is parked under a fresh data id owned
    // by this web view, and the index travels in the fetch script.
    if (message.size() < kInlineMessageLimit) {
        script = inline_delivery_script(id_, message);
    } else {
        auto& store = ChannelDataStore::global();
        const auto data_id = store.take_data_id();
        store.put(data_id, {ChannelData::Kind::Json, std::move(*payload_json)}, webview->id());
        script = parked_delivery_script(data_id, id_, index);
    }
    if (auto done = webview->evaluate_script(script); !done)
        return std::unexpected(ChannelError::web_view(done.error().text()));
    return {};
}

void ChannelHandle::send_end() noexcept {
    if (!shared_)
        return;
    try {
        if (auto webview = target()) {
            // After three sends (indexes 0 to 2) the end marker carries index 3, the count the
            // page should expect.
            const auto message =
                fmt::format("{{\"end\":true,\"index\":{}}}", shared_->counter.load());
            (void)webview->evaluate_script(inline_delivery_script(id_, message));
        }
    } catch (...) {
        // Releasing a handle never fails.
    }
    // Reset even when no marker could be sent, so later calls return at once.
    shared_.reset();
}

}  // namespace kestrane::ondel
