/*
 * Builds the display text of a channel error by kind: WebView, Json and InvalidIdFormat append
 * their detail, while Closed and WrongThread have fixed text.
 */
#include "ondel/channel_error.hpp"

namespace kestrane::ondel {

std::string ChannelError::message() const {
    switch (kind_) {
        case Kind::WebView:
            return "WebView error: " + detail_;
        case Kind::Json:
            return "JSON serialization error: " + detail_;
        case Kind::Closed:
            return "Channel already closed";
        case Kind::InvalidIdFormat:
            return "Invalid channel ID format: " + detail_;
        case Kind::WrongThread:
            return "Channel used from a thread other than its web view's thread";
    }
    return {};
}

}  // namespace kestrane::ondel
