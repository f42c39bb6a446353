#pragma once
// The plug-in end of a page Channel: a one-way stream of JSON messages that
// the page puts back in send order by index. A message whose JSON is 8192
// bytes or longer is parked in the ChannelDataStore and the page fetches it.
//
// Copies share one message counter. Releasing a copy sends the page an end
// marker carrying the number of messages sent so far; it does not close the
// page's Channel. Handles belong to the web view's thread: elsewhere `send`
// fails with WrongThread and a release sends nothing. A handle belongs to the
// document of the call that opened it: once the page is another document it
// sends nothing at all.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "ondel/channel_error.hpp"
#include "ondel/web_view_ref.hpp"

namespace kestrane::ondel {

// ChannelMessage texts shorter than this go inline in the delivering script.
inline constexpr std::size_t kInlineMessageLimit = 8192;
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

class ChannelHandle {
  public:
    // The channel named by args[key] ("__CHANNEL__:" and a decimal id) in
    // `document`, the document of the call that names it. The error is the
    // text the command returns as its error value.
    static std::expected<ChannelHandle, std::string> from_args(const nlohmann::json& args,
                                                               std::string_view key,
                                                               const DocumentRef& document);

    ChannelHandle(const ChannelHandle& other);
    ChannelHandle& operator=(const ChannelHandle& other);
    ChannelHandle(ChannelHandle&& other) noexcept;
    ChannelHandle& operator=(ChannelHandle&& other) noexcept;
    ~ChannelHandle();

    std::expected<void, ChannelError> send(nlohmann::json payload) const;

    std::uint32_t id() const { return id_; }
    // Indices handed out so far by every copy.
    std::uint32_t messages_sent() const;

  private:
    struct Shared {
        std::atomic<std::uint32_t> counter{0};
    };
    ChannelHandle(std::uint32_t id, DocumentRef document);

    // The web view when this thread may use it and the page is still the
    // document the handle was made for.
    std::expected<WebViewRef, ChannelError> target() const;
    void send_end() noexcept;

    DocumentRef document_;
    std::shared_ptr<Shared> shared_;
    std::uint32_t id_ = 0;
};

// The decimal rule of channel and data ids: one optional "+", then one or more
// digits 0-9 (leading zeros allowed), at most 4294967295.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// The script that makes the page fetch a parked message and deliver it; a
// failed fetch delivers a skip for its index, so later messages still flow.
std::string parked_delivery_script(std::uint32_t data_id, std::uint32_t channel_id,
                                   std::uint32_t index);

}  // namespace kestrane::ondel
