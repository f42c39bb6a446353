#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests: it records every POST, answers
// with a fixed status (or holds the connection open without answering), and
// stops by itself after its lifetime or when destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::testing {

class LoopbackHttpServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    enum class Mode { Answer, Hang };

    explicit LoopbackHttpServer(Mode mode = Mode::Answer, int status = 200,
                                std::chrono::seconds lifetime = std::chrono::seconds(60));
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://{key}@127.0.0.1:{port}/{project}".
    std::string dsn(const std::string& key = "public", const std::string& project = "42") const;

    std::vector<Request> requests() const;
    // Waits (bounded) until at least `count` requests arrived.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits (bounded) until at least `count` connections were accepted.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void run();
    void serve(std::intptr_t client);

    Mode mode_;
    int status_;
    std::chrono::steady_clock::time_point deadline_;
    std::intptr_t listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    std::size_t connections_ = 0;
    std::vector<std::intptr_t> held_;
    std::thread thread_;
};

// One envelope split into its three JSON parts.
struct ParsedEnvelope {
    nlohmann::json header;
    nlohmann::json item_header;
    nlohmann::json event;
    std::size_t payload_size = 0;
};
ParsedEnvelope parse_envelope(const std::string& body);

}  // namespace kestrane::testing
