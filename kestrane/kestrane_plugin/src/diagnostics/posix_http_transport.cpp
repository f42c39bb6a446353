// Native HTTP sender: plain HTTP/1.1 over a socket, to numeric loopback
// addresses only. The native build never ships; this exists so the client's
// whole path can be tested against a local server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "kestrane_plugin/sentry_transport.hpp"

namespace kestrane::sentry {

namespace {

// Sends each request as one HTTP/1.1 POST over a fresh socket and reads back only the status code;
// every failure path returns 0 instead of throwing.
class PosixHttpTransport final : public SentryTransport {
  public:
    PosixHttpTransport(std::string user_agent, HttpTimeouts timeouts)
        : user_agent_(std::move(user_agent)), timeouts_(timeouts) {}

    int send(const SentryRequest& request) override {
        if (request.https)
            return 0;  // no TLS natively
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(request.port);
        // inet_pton accepts only a numeric IPv4 address, so a name such as "localhost" ends here
        // with 0.
        if (inet_pton(AF_INET, request.host.c_str(), &address.sin_addr) != 1)
            return 0;
        if ((ntohl(address.sin_addr.s_addr) >> 24) != 127)
            return 0;  // loopback only

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        {
            // fd_ is published under the mutex so cancel() can reach the socket; once cancel() has
            // run, cancelled_ stays set and every later send() returns 0 before connecting.
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                ::close(fd);
                return 0;
            }
            fd_ = fd;
        }
        const int status = exchange(fd, address, request);
        {
            std::lock_guard lock(mutex_);
            // fd_ is cleared before close(), so a late cancel() cannot shut down a descriptor
            // number that the system may hand out again.
            fd_ = -1;
        }
        ::close(fd);
        return status;
    }

    // shutdown() wakes the poll(), send() and recv() in exchange() so the send ends early; the
    // descriptor is still closed only by send().
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
    }

  private:
    // Returns true once the socket is ready, false on timeout or a poll error; a signal
    // interruption retries with the full timeout again.
    static bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
        pollfd entry{fd, events, 0};
        int result;
        do {
            result = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        } while (result < 0 && errno == EINTR);
        return result > 0;
    }

    int exchange(int fd, const sockaddr_in& address, const SentryRequest& request) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return 0;
        // Connection: close lets the server end its reply by closing, which recv() sees as 0.
        std::string message = fmt::format(
            "POST {} HTTP/1.1\r\nHost: {}:{}\r\nUser-Agent: {}\r\nContent-Length: {}\r\n"
            "Connection: close\r\n",
            request.path, request.host, request.port, user_agent_, request.body.size());
        for (const auto& [name, value] : request.headers)
            message += fmt::format("{}: {}\r\n", name, value);
        message += "\r\n";
        message += request.body;

        std::size_t sent = 0;
        while (sent < message.size()) {
            if (!wait_for(fd, POLLOUT, timeouts_.send))
                return 0;
            const auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return 0;
            sent += static_cast<std::size_t>(n);
        }
        // Only the status line matters: "HTTP/1.1 200 OK".
        std::string answer;
        char buffer[512];
        // Reads until the first CRLF or at least 4096 bytes; a closed or failed read stops early
        // and whatever arrived is parsed below.
        while (answer.find("\r\n") == std::string::npos && answer.size() < 4096) {
            if (!wait_for(fd, POLLIN, timeouts_.receive))
                return 0;
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        const auto space = answer.find(' ');
        // Needs the "HTTP/1." prefix and three characters after the first space; "HTTP/1.1 204 No
        // Content" has its space at 8, and characters 9 to 11 give 204.
        if (!answer.starts_with("HTTP/1.") || space == std::string::npos ||
            answer.size() < space + 4)
            return 0;
        int status = 0;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
            if (answer[i] < '0' || answer[i] > '9')
                return 0;
            status = status * 10 + (answer[i] - '0');
        }
        return status;
    }

    std::string user_agent_;
    HttpTimeouts timeouts_;
    std::mutex mutex_;
    bool cancelled_ = false;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<SentryTransport> make_http_transport(std::string user_agent,
                                                     HttpTimeouts timeouts) {
    return std::make_unique<PosixHttpTransport>(std::move(user_agent), timeouts);
}

}  // namespace kestrane::sentry
