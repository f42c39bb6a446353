#include "loopback_http_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
constexpr socket_t kInvalid = INVALID_SOCKET;
static void close_socket(socket_t s) {
    closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
constexpr socket_t kInvalid = -1;
static void close_socket(socket_t s) {
    ::close(s);
}
#endif

namespace kestrane::testing {

namespace {

// Sockets are kept as std::intptr_t in the header, so the header needs no platform socket types;
// this turns them back.
socket_t as_socket(std::intptr_t value) {
    return static_cast<socket_t>(value);
}

// Waits up to `ms` for the socket to become readable.
bool readable(socket_t s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The split keeps whole seconds apart from the remainder: 50 ms becomes {0 s, 50000 us}.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // The first argument must be the highest descriptor plus one for POSIX select; Windows ignores
    // it.
    return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Mode mode, int status, std::chrono::seconds lifetime)
    : mode_(mode), status_(status), deadline_(std::chrono::steady_clock::now() + lifetime) {
#ifdef _WIN32
    WSADATA data;
    // Paired with WSACleanup in the destructor, once for each server.
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    socket_t listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == kInvalid)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname then reads back the port it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(listener);
        throw std::runtime_error("bind/listen failed");
    }
    listener_ = static_cast<std::intptr_t>(listener);
    port_ = ntohs(address.sin_port);
    // The thread starts last, after listener_ and port_ are set, because run reads listener_.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // run checks stop_ at least every 50 ms, so join returns promptly.
    stop_ = true;
    thread_.join();
    // The listener closes only after join, so run never selects on a closed socket.
    close_socket(as_socket(listener_));
    for (auto held : held_)
        close_socket(as_socket(held));
#ifdef _WIN32
    WSACleanup();
#endif
}

std::string LoopbackHttpServer::dsn(const std::string& key, const std::string& project) const {
    return "http://" + key + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::wait_for_connections(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

void LoopbackHttpServer::run() {
    const socket_t listener = as_socket(listener_);
    while (!stop_ && std::chrono::steady_clock::now() < deadline_) {
        if (!readable(listener, 50))
            continue;
        socket_t client = ::accept(listener, nullptr, nullptr);
        if (client == kInvalid)
            continue;
        {
            std::lock_guard lock(mutex_);
            // Connections are counted on accept, before any bytes arrive, so wait_for_connections
            // also succeeds for clients that send nothing.
            ++connections_;
        }
        changed_.notify_all();
        // Served on this same thread, so a second client waits in the listen backlog until this
        // one finishes.
        serve(static_cast<std::intptr_t>(client));
    }
}

void LoopbackHttpServer::serve(std::intptr_t handle) {
    const socket_t client = as_socket(handle);
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    // Caps one connection at 10 s, so a silent client cannot block the thread for the server's
    // whole lifetime.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Request request;
    while (std::chrono::steady_clock::now() < give_up && !stop_) {
        // The request is complete once the body has arrived: if headers end at offset 100 and
        // Content-Length is 2, 106 bytes are needed.
        if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length)
            break;
        if (!readable(client, 50))
            continue;
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Headers are parsed once, when the blank line first appears; later reads only add body
        // bytes.
        if (header_end == std::string::npos &&
            (header_end = data.find("\r\n\r\n")) != std::string::npos) {
            std::size_t line_start = 0;
            bool first = true;
            while (line_start < header_end) {
                auto line_end = data.find("\r\n", line_start);
                const std::string line = data.substr(line_start, line_end - line_start);
                line_start = line_end + 2;
                if (first) {
                    first = false;
                    // "POST /api HTTP/1.1" gives the method "POST" and the path "/api".
                    const auto a = line.find(' ');
                    const auto b = line.find(' ', a + 1);
                    request.method = line.substr(0, a);
                    request.path = line.substr(a + 1, b - a - 1);
                    continue;
                }
                const auto colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                auto value = line.substr(colon + 1);
                // Only leading spaces are trimmed from a header value.
                value.erase(0, value.find_first_not_of(' '));
                // Names are lower-cased so that "Content-Length" in any case is found below.
                request.headers[lower(line.substr(0, colon))] = value;
            }
            if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
                // A value that is not a number makes std::stoul throw.
                content_length = std::stoul(it->second);
            }
        }
    }
    // A request cut off by timeout, close or stop is not recorded, but it still gets the answer
    // below.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) {
        request.body = data.substr(header_end + 4, content_length);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        changed_.notify_all();
    }
    if (mode_ == Mode::Hang) {
        // Hang mode never replies, so clients see a connection that stays open until the
        // destructor closes it.
        held_.push_back(handle);  // closed when the server stops
        return;
    }
    // The body is always "{}", so Content-Length is always 2.
    const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                               " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
    close_socket(client);
}

// Expects the header line, the item header line, then a payload whose byte count the item header's
// "length" gives.
ParsedEnvelope parse_envelope(const std::string& body) {
    ParsedEnvelope out;
    const auto first = body.find('\n');
    const auto second = body.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        throw std::runtime_error("not an envelope");
    out.header = nlohmann::json::parse(body.substr(0, first));
    out.item_header = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
    // at throws when "length" is missing.
    out.payload_size = out.item_header.at("length").get<std::size_t>();
    out.event = nlohmann::json::parse(body.substr(second + 1, out.payload_size));
    return out;
}

}  // namespace kestrane::testing
