// Windows HTTP sender: WinHTTP in synchronous mode, TLS for https. cancel()
// closes the open handles, which makes Windows end a blocked WinHTTP call;
// where that does not happen (Wine) the send ends at its time limits.

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>

#include "kestrane_plugin/sentry_transport.hpp"

namespace kestrane::sentry {

namespace {

// Converts UTF-8 to UTF-16 in two calls, the first only measuring; empty input returns early
// because a zero length makes the API call fail.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

// Keeps one WinHTTP session for its lifetime and opens a connection and a request for each send;
// those two handles sit in members so cancel() can close them from another thread.
class WinHttpTransport final : public SentryTransport {
  public:
    WinHttpTransport(std::string user_agent, HttpTimeouts timeouts) : timeouts_(timeouts) {
        session_ = WinHttpOpen(widen(user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session_) {
            // The arguments are the resolve, connect, send and receive limits in milliseconds;
            // name resolution reuses the connect limit.
            WinHttpSetTimeouts(session_, static_cast<int>(timeouts_.connect.count()),
                               static_cast<int>(timeouts_.connect.count()),
                               static_cast<int>(timeouts_.send.count()),
                               static_cast<int>(timeouts_.receive.count()));
        }
    }

    ~WinHttpTransport() override {
        std::lock_guard lock(mutex_);
        // Request handles close before the session that owns them.
        close_request_locked();
        if (session_)
            WinHttpCloseHandle(session_);
    }

    int send(const SentryRequest& request) override {
        HINTERNET request_handle = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Under the lock, a cancel() either came first and is seen here, or comes later and
            // finds the handles to close.
            if (cancelled_ || !session_)
                return 0;
            connection_ = WinHttpConnect(session_, widen(request.host).c_str(), request.port, 0);
            if (!connection_)
                return 0;
            // A null version selects HTTP/1.1, and WINHTTP_FLAG_SECURE asks for TLS on https.
            request_ = WinHttpOpenRequest(connection_, L"POST", widen(request.path).c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          request.https ? WINHTTP_FLAG_SECURE : 0);
            if (!request_) {
                close_request_locked();
                return 0;
            }
            // The blocking calls below use this local copy outside the lock, so cancel() is never
            // held up by them.
            request_handle = request_;
            // Also on the request: some WinHTTP implementations (Wine) wait for
            // the answer without limit otherwise.
            DWORD receive = static_cast<DWORD>(timeouts_.receive.count());
            WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive,
                             sizeof receive);
            WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
        }

        // headers.size() counts wide characters, which is what WinHttpSendRequest expects as its
        // header length.
        std::wstring headers;
        for (const auto& [name, value] : request.headers) {
            headers += widen(name) + L": " + widen(value) + L"\r\n";
        }
        int status = 0;
        // A cancel() meanwhile closes the handle, and these calls then fail.
        if (WinHttpSendRequest(request_handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                               const_cast<char*>(request.body.data()),
                               static_cast<DWORD>(request.body.size()),
                               static_cast<DWORD>(request.body.size()), 0) &&
            WinHttpReceiveResponse(request_handle, nullptr)) {
            DWORD code = 0;
            DWORD size = sizeof code;
            // WINHTTP_QUERY_FLAG_NUMBER returns the status as a DWORD instead of text.
            if (WinHttpQueryHeaders(
                    request_handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                    WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
                status = static_cast<int>(code);
            }
        }
        std::lock_guard lock(mutex_);
        // The handles close after every send, succeeded or not, so no connection is reused.
        close_request_locked();
        return status;
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        // cancelled_ stays set, so every later send() returns 0 at once.
        cancelled_ = true;
        close_request_locked();
    }

  private:
    // Nulling the members lets a second call, from send() after cancel() or from the destructor,
    // skip handles already closed.
    void close_request_locked() {
        if (request_)
            WinHttpCloseHandle(request_);
        if (connection_)
            WinHttpCloseHandle(connection_);
        request_ = nullptr;
        connection_ = nullptr;
    }

    HttpTimeouts timeouts_;
    std::mutex mutex_;
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<SentryTransport> make_http_transport(std::string user_agent,
                                                     HttpTimeouts timeouts) {
    return std::make_unique<WinHttpTransport>(std::move(user_agent), timeouts);
}

}  // namespace kestrane::sentry
