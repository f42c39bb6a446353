/*
 * Implements the harness connection over a TCP socket with Winsock. open parses host:port,
 * connects, creates a message-only window whose user data points at the connection, and starts a
 * reader thread. The reader splits the byte stream into lines and posts each one as a heap string.
 * ConnectionWindow::proc runs on the owning thread and hands each line to on_line, which routes it
 * to the pending call with the same id or to the event subscribers of its session. call, post and
 * every handler run on that thread, and pending_ and subscriptions_ are used without locks. A null
 * line marks the end of the socket and fails every pending call, while a Target.detachedFromTarget
 * event fails only that session's calls.
 */
#include "browser_harness/browser_connection.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kelvra_utils/json_reader.hpp"

namespace kestrane::browser_harness {
namespace {

// Payload: a heap std::string (one line), or nullptr once the socket closed.
constexpr UINT kLineMessage = WM_APP + 1;
// Payload: a heap std::move_only_function<void()>.
constexpr UINT kTaskMessage = WM_APP + 2;
constexpr wchar_t kWindowClass[] = L"KestraneBrowserHarnessConnection";

const std::string kClosedText = "the browser connection is closed";
const std::string kDetachedText = "the session is detached";

// Finds the module that contains this code from the address of this function, so the window class
// is registered with the module that holds ConnectionWindow::proc even inside a DLL. The flag
// leaves the module's reference count unchanged.
HMODULE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

std::string system_text(int code) {
    return "system error " + std::to_string(code);
}

}  // namespace

// Has friend access to BrowserConnection. The window procedure takes ownership of each line or
// task payload in lparam through unique_ptr and frees it after handling.
struct ConnectionWindow {
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* connection =
            reinterpret_cast<BrowserConnection*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // User data is zero before open sets it and after the destructor clears it, so messages
        // arriving in those windows of time fall through to default handling.
        if (connection == nullptr || (message != kLineMessage && message != kTaskMessage)) {
            return DefWindowProcW(window, message, wparam, lparam);
        }
        // A handler may drop the last reference; the connection lives until
        // this message is done.
        auto keep = connection->shared_from_this();
        if (message == kLineMessage) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
            // A null lparam is the reader's end-of-stream marker.
            if (line) {
                connection->on_line(*line);
            } else {
                connection->on_closed();
            }
        } else {
            std::unique_ptr<std::move_only_function<void()>> task(
                reinterpret_cast<std::move_only_function<void()>*>(lparam));
            (*task)();
        }
        return 0;
    }

    // Removes this window's queued line and task messages and deletes their heap payloads, so
    // nothing allocated is left in the queue when the window goes away.
    static void drop_queued(HWND window) {
        MSG message;
        while (PeekMessageW(&message, window, kLineMessage, kTaskMessage, PM_REMOVE)) {
            if (message.message == kLineMessage) {
                delete reinterpret_cast<std::string*>(message.lParam);
            } else if (message.message == kTaskMessage) {
                delete reinterpret_cast<std::move_only_function<void()>*>(message.lParam);
            }
        }
    }
};

// The static weak_ptr does not keep the connection alive. Once every holder has let go, or the
// socket has closed, the next call opens a fresh connection. A failed open leaves current as it
// was.
std::expected<std::shared_ptr<BrowserConnection>, std::string> BrowserConnection::shared() {
    static std::weak_ptr<BrowserConnection> current;
    if (auto existing = current.lock(); existing && existing->is_open()) {
        return existing;
    }
    const char* address = std::getenv(kAddressVariable);
    if (address == nullptr || *address == '\0') {
        return std::unexpected(std::string(kAddressVariable) +
                               " is not set: run this program through "
                               "tools/browser_harness/driver.mjs");
    }
    auto opened = open(address);
    if (opened) {
        current = *opened;
    }
    return opened;
}

std::expected<std::shared_ptr<BrowserConnection>, std::string> BrowserConnection::open(
    std::string_view address) {
    const auto colon = address.rfind(':');
    unsigned port = 0;
    if (colon == std::string_view::npos ||
        std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ec !=
            std::errc{} ||
        port == 0 || port > 65535) {
        return std::unexpected("not a host:port address: " + std::string(address));
    }
    // inet_pton with AF_INET accepts only dotted IPv4 literals, so the host must be written as an
    // address.
    const std::string host(address.substr(0, colon));

    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        return std::unexpected("WSAStartup failed: " + system_text(error));
    }
    SOCKET socket_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) {
        return std::unexpected("socket failed: " + system_text(WSAGetLastError()));
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1 ||
        ::connect(socket_handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        const int error = WSAGetLastError();
        closesocket(socket_handle);
        return std::unexpected("cannot connect to the browser harness at " + std::string(address) +
                               ": " + system_text(error));
    }
    // TCP_NODELAY sends each short JSON line at once instead of holding it back to coalesce with
    // later data.
    const BOOL no_delay = TRUE;
    setsockopt(socket_handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &ConnectionWindow::proc;
    window_class.hInstance = this_module();
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);  // fails harmlessly once the class exists
    // HWND_MESSAGE makes a message-only window that receives only posted messages and belongs to
    // the calling thread, which is why every handler runs there.
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  this_module(), nullptr);
    if (window == nullptr) {
        closesocket(socket_handle);
        return std::unexpected("cannot create the harness window: " +
                               system_text(static_cast<int>(GetLastError())));
    }

    // Built with new because the constructor is private. proc relies on shared_from_this, which
    // needs this shared_ptr ownership.
    std::shared_ptr<BrowserConnection> connection(new BrowserConnection());
    connection->socket_ = socket_handle;
    connection->window_ = window;
    // User data is set before the reader starts, so even the first posted line finds its
    // connection.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(connection.get()));
    // The reader holds a raw pointer and does not keep the connection alive. The destructor joins
    // it before the object goes away.
    connection->reader_ = std::thread([raw = connection.get()] { raw->read_lines(); });
    return connection;
}

// shutdown makes the reader's blocking recv return so that join finishes. The socket is closed
// only after the join, so the handle stays valid while the reader uses it. User data is cleared
// before the queued messages (including the reader's final null line) are dropped, so proc cannot
// reach this object again.
BrowserConnection::~BrowserConnection() {
    if (socket_ != kNoSocket) {
        shutdown(socket_, SD_BOTH);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (socket_ != kNoSocket) {
        closesocket(socket_);
    }
    const auto window = static_cast<HWND>(window_);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ConnectionWindow::drop_queued(window);
    DestroyWindow(window);
}

// The reader thread: whole lines go to the window, nothing else happens here.
void BrowserConnection::read_lines() {
    const auto window = static_cast<HWND>(window_);
    std::string buffer;
    char chunk[16384];
    // Bytes accumulate in buffer. Each pass posts every complete line and keeps the partial tail:
    // receiving "a\nb" posts "a" and keeps "b" for the next recv.
    for (;;) {
        const int received = recv(socket_, chunk, sizeof chunk, 0);
        if (received <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(received));
        std::size_t start = 0;
        for (auto end = buffer.find('\n'); end != std::string::npos;
             end = buffer.find('\n', start)) {
            auto line = std::make_unique<std::string>(buffer, start, end - start);
            start = end + 1;
            // Ownership passes to the message only if the post succeeds; otherwise unique_ptr
            // frees the line and it is lost.
            if (PostMessageW(window, kLineMessage, 0, reinterpret_cast<LPARAM>(line.get()))) {
                line.release();
            }
        }
        buffer.erase(0, start);
    }
    // recv returned 0 or an error. The null payload tells the owning thread to run on_closed.
    PostMessageW(window, kLineMessage, 0, 0);
}

// Even the closed-connection failure goes through post, so on_reply never runs inside call itself.
void BrowserConnection::call(std::string_view method, Json params, std::string_view session_id,
                             ReplyHandler on_reply) {
    if (socket_ == kNoSocket) {
        post([handler = std::move(on_reply)]() mutable { handler(Reply::failure(kClosedText)); });
        return;
    }
    // Ids count up from 1 per connection and key pending_, matched against the integer id in the
    // reply.
    const auto id = next_id_++;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) {
        message["sessionId"] = session_id;
    }
    // Dumps compactly, replacing invalid UTF-8 instead of throwing, and adds the newline that the
    // driver splits lines on.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.push_back('\n');
    // Registered before sending. If the send fails, the entry stays pending until the reader's
    // close fails it.
    pending_.emplace(id, PendingCall{std::string(session_id), std::move(on_reply)});
    std::size_t sent = 0;
    // send may take only part of the line, so the loop repeats until every byte is written.
    while (sent < line.size()) {
        const int result =
            send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (result <= 0) {
            // The reader sees the loss too and fails everything pending.
            shutdown(socket_, SD_BOTH);
            return;
        }
        sent += static_cast<std::size_t>(result);
    }
}

// Subscription ids start at 1 and only increase, so an id is never handed out twice.
std::uint64_t BrowserConnection::subscribe(std::string session_id, EventHandler handler) {
    const auto id = next_subscription_++;
    subscriptions_.emplace(id, Subscription{std::move(session_id), std::move(handler)});
    return id;
}

void BrowserConnection::unsubscribe(std::uint64_t subscription) {
    subscriptions_.erase(subscription);
}

// If PostMessageW fails, the task is destroyed without running.
void BrowserConnection::post(std::move_only_function<void()> task) {
    auto payload = std::make_unique<std::move_only_function<void()>>(std::move(task));
    if (PostMessageW(static_cast<HWND>(window_), kTaskMessage, 0,
                     reinterpret_cast<LPARAM>(payload.get()))) {
        payload.release();
    }
}

// Lines that do not parse, or are not JSON objects, are ignored. A reply whose id is not pending
// is dropped.
void BrowserConnection::on_line(const std::string& line) {
    auto parsed = json::read_json(line);
    if (!parsed || !parsed->is_object()) {
        return;
    }
    const Json& message = *parsed;
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        const auto pending = pending_.find(id->get<std::int64_t>());
        if (pending == pending_.end()) {
            return;
        }
        // The handler is moved out and the entry erased before it runs, so a handler that issues
        // new calls or closes the connection never finds itself still pending.
        auto handler = std::move(pending->second.on_reply);
        pending_.erase(pending);
        if (const auto error = message.find("error"); error != message.end()) {
            // Uses the error's "message" field, or the whole error object serialised if that field
            // is absent.
            handler(Reply::failure(error->value("message", error->dump())));
        } else {
            // A reply without a result succeeds with an empty object.
            handler(Reply::success(message.value("result", Json::object())));
        }
        return;
    }
    // A message without an id is an event. A missing method or sessionId reads as an empty string,
    // so browser-level events reach subscriptions for "".
    const auto method = message.value("method", std::string());
    const auto session = message.value("sessionId", std::string());
    const Json params = message.value("params", Json::object());
    // The detached session's pending calls fail before any subscriber sees the event.
    if (method == "Target.detachedFromTarget") {
        fail_session(params.value("sessionId", std::string()));
    }
    // Matching handlers are copied first, because a handler may subscribe or unsubscribe and
    // change subscriptions_ mid-loop. A handler unsubscribed during this dispatch still receives
    // this event.
    std::vector<EventHandler> handlers;
    for (const auto& [id, subscription] : subscriptions_) {
        if (subscription.session_id == session) {
            handlers.push_back(subscription.handler);
        }
    }
    for (const auto& handler : handlers) {
        handler(method, params);
    }
}

// Marks the connection closed, so later calls fail through post, then fails everything still
// pending.
void BrowserConnection::on_closed() {
    if (socket_ != kNoSocket) {
        closesocket(socket_);
        socket_ = kNoSocket;
    }
    fail_pending(kClosedText);
}

void BrowserConnection::fail_pending(const std::string& why) {
    // The map is moved out and cleared first, so calls issued by the handlers do not touch the map
    // being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        call.on_reply(Reply::failure(why));
    }
}

void BrowserConnection::fail_session(const std::string& session_id) {
    // An empty id would match every browser-level call, and those must survive a tab's detachment.
    if (session_id.empty()) {
        return;
    }
    // Matching handlers are collected and erased before any of them runs, so a handler's new calls
    // cannot disturb the loop.
    std::vector<ReplyHandler> failed;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.session_id == session_id) {
            failed.push_back(std::move(it->second.on_reply));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& handler : failed) {
        handler(Reply::failure(kDetachedText));
    }
}

}  // namespace kestrane::browser_harness
