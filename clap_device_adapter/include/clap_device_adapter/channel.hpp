#pragma once
// The server side of a page channel: the stream object a page command hands
// over ("__CHANNEL__:" and an id) and the plug-in keeps to push messages. The
// web-view host implements it. A handle is cheap to copy; releasing a handle,
// a copy included, delivers the page's end marker for it, so the handle the
// editor stores is the one whose release ends the stream.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane {

class Channel {
  public:
    virtual ~Channel() = default;

    // A new handle to the same channel (shares its message counter).
    virtual std::unique_ptr<Channel> clone() const = 0;

    // Numbers the message and delivers it to the page; the error's text says why
    // it could not be. Nothing is retried. On the web view's thread (the main
    // thread) only: from another thread it fails without numbering anything,
    // and releasing a handle there sends no end marker.
    virtual std::expected<void, std::string> send(nlohmann::json message) = 0;

  protected:
    Channel() = default;
    Channel(const Channel&) = default;
    Channel& operator=(const Channel&) = default;
};

using ChannelHandle = std::unique_ptr<Channel>;

}  // namespace kestrane
