#pragma once
// The test program's end of the browser harness: a socket to the Node driver
// (tools/browser_harness/driver.mjs), which relays DevTools-protocol messages
// to a headless Chromium, one JSON message a line.
//
// A connection belongs to the thread that opens it. A reader thread only
// receives lines and posts each one to a message-only window of that thread,
// so every reply handler, event handler and posted task runs inside that
// thread's message dispatch, the way WebView2 delivers its completions and
// events. Nothing runs unless the thread pumps its messages.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrane::browser_harness {

using Json = nlohmann::json;

// A reply's result, or the browser's error message. (Not a std::expected:
// GCC 12 warns falsely about moving a json out of one.)
class Reply {
  public:
    static Reply success(Json result) { return Reply(true, std::move(result), {}); }
    static Reply failure(std::string error) { return Reply(false, {}, std::move(error)); }
    explicit operator bool() const { return ok_; }
    const Json& operator*() const { return result_; }
    const Json* operator->() const { return &result_; }
    const std::string& error() const { return error_; }

  private:
    Reply(bool ok, Json result, std::string error)
        : ok_(ok), result_(std::move(result)), error_(std::move(error)) {}
    bool ok_;
    Json result_;
    std::string error_;
};
using ReplyHandler = std::move_only_function<void(Reply)>;
using EventHandler = std::function<void(std::string_view method, const Json& params)>;

// The environment variable through which the driver gives its address.
inline constexpr const char* kAddressVariable = "KESTRANE_BROWSER_HARNESS";

class BrowserConnection : public std::enable_shared_from_this<BrowserConnection> {
  public:
    // The process's connection: opened on first use from kAddressVariable and
    // kept while anybody holds it. Fails with a description when the variable
    // is missing or the driver cannot be reached.
    static std::expected<std::shared_ptr<BrowserConnection>, std::string> shared();

    // A connection to "127.0.0.1:<port>".
    static std::expected<std::shared_ptr<BrowserConnection>, std::string> open(
        std::string_view address);

    BrowserConnection(const BrowserConnection&) = delete;
    BrowserConnection& operator=(const BrowserConnection&) = delete;
    ~BrowserConnection();

    // Sends one command; `on_reply` runs later in message dispatch. An empty
    // session id addresses the browser itself. After the connection is lost
    // every call fails with "the browser connection is closed"; once a
    // session is detached (its tab closed) its unanswered calls fail with
    // "the session is detached", since the browser never answers them.
    void call(std::string_view method, Json params, std::string_view session_id,
              ReplyHandler on_reply);

    // Events of one session ("" for the browser's own), until unsubscribed.
    std::uint64_t subscribe(std::string session_id, EventHandler handler);
    void unsubscribe(std::uint64_t subscription);

    // Runs `task` later, inside this thread's message dispatch.
    void post(std::move_only_function<void()> task);

    bool is_open() const { return socket_ != kNoSocket; }

  private:
    struct Subscription {
        std::string session_id;
        EventHandler handler;
    };
    struct PendingCall {
        std::string session_id;
        ReplyHandler on_reply;
    };
    static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

    friend struct ConnectionWindow;

    BrowserConnection() = default;
    void read_lines();
    void on_line(const std::string& line);
    void on_closed();
    void fail_pending(const std::string& why);
    void fail_session(const std::string& session_id);

    std::uintptr_t socket_ = kNoSocket;
    void* window_ = nullptr;
    std::thread reader_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, PendingCall> pending_;
    std::uint64_t next_subscription_ = 1;
    std::map<std::uint64_t, Subscription> subscriptions_;
};

}  // namespace kestrane::browser_harness
