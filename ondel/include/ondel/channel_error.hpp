#pragma once

#include <string>
#include <utility>

namespace kestrane::ondel {

// Why a channel message did not reach the page. The page never sees these;
// the sender decides whether to log them.
class ChannelError {
  public:
    enum class Kind { WebView, Json, Closed, InvalidIdFormat, WrongThread };

    static ChannelError web_view(std::string text) { return {Kind::WebView, std::move(text)}; }
    static ChannelError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static ChannelError closed() { return {Kind::Closed, {}}; }
    static ChannelError invalid_id_format(std::string value) {
        return {Kind::InvalidIdFormat, std::move(value)};
    }
    static ChannelError wrong_thread() { return {Kind::WrongThread, {}}; }

    Kind kind() const { return kind_; }
    // "WebView error: ...", "JSON serialization error: ...", "Channel already
    // closed", "Invalid channel ID format: ..." or the wrong-thread text.
    std::string message() const;

    bool operator==(const ChannelError&) const = default;

  private:
    ChannelError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace kestrane::ondel
