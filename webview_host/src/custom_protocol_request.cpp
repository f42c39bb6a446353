// One custom-scheme request: read it from the browser, hand it to its
// scheme's handler, and set the handler's answer on the web view's thread.
// Every request that matches a registered scheme gets an answer, so none is
// left to the network.

#include <windows.h>

#include <array>
#include <exception>
#include <limits>

#include <mutex>
#include <unordered_map>

#include "callback_guard.hpp"
#include "webview_host/custom_protocol.hpp"
#include "webview_host/url_helpers.hpp"
#include "webview_host/web_view.hpp"
#include "win32/host_win32.hpp"

namespace kestrane::webview_host {

namespace {

using webview2::failed;
using webview2::HResult;
using webview2::kOk;

constexpr std::size_t kBodyReadSize = 1024;

// The request as its handler sees it, or the text of why it cannot be read.
std::expected<ProtocolRequest, std::string> read_request(webview2::WebResourceRequest& request,
                                                         const std::string& uri,
                                                         std::string_view scheme,
                                                         std::string_view name) {
    const auto browser_failure = [](HResult hr) {
        return std::unexpected(win32::webview2_error(hr).message());
    };
    std::string method;
    if (const HResult hr = request.method(method); failed(hr))
        return browser_failure(hr);
    std::vector<webview2::HttpHeader> listed;
    if (const HResult hr = request.headers(listed); failed(hr))
        return browser_failure(hr);
    std::vector<HttpHeader> headers;
    headers.reserve(listed.size());
    for (auto& h : listed)
        headers.push_back({std::move(h.name), std::move(h.value)});

    std::string body;
    std::shared_ptr<webview2::Stream> content;
    if (const HResult hr = request.content(content); failed(hr))
        return browser_failure(hr);
    if (content) {
        std::array<std::byte, kBodyReadSize> piece;
        for (;;) {
            std::uint32_t read = 0;
            if (const HResult hr = content->read(piece, read); failed(hr))
                return browser_failure(hr);
            if (read == 0)
                break;
            if (read > piece.size())
                return browser_failure(webview2::kUnexpected);
            if (body.size() + read > kMaxProtocolRequestBody)
                return std::unexpected(std::string("request body larger than 16 MiB"));
            body.append(reinterpret_cast<const char*>(piece.data()), read);
        }
    }
    auto made = ProtocolRequest::create(method, from_custom_protocol_url(uri, scheme, name),
                                        headers, std::move(body));
    if (!made)
        return std::unexpected(HostError::http(made.error().message).message());
    return std::move(*made);
}

std::shared_ptr<webview2::Stream> body_stream(const std::vector<std::uint8_t>& body) {
    if (body.empty())
        return nullptr;
    const auto* bytes = reinterpret_cast<const std::byte*>(body.data());
    return std::make_shared<webview2::MemoryStream>(
        std::vector<std::byte>(bytes, bytes + body.size()));
}

template <class T>
void keep_forever(std::shared_ptr<T>& object) {
    if (object)
        new std::shared_ptr<T>(std::move(object));
}

// Answers not yet dropped, by container window: when the window goes, their
// browser objects are released there, on its thread, so an answer that
// arrives from another thread afterwards has nothing left to leak.
struct OutstandingAnswers {
    std::mutex mutex;
    std::unordered_multimap<void*, PendingAnswer*> by_container;
};

OutstandingAnswers& outstanding() {
    // Never destroyed: answers may be dropped during process exit.
    static auto* answers = new OutstandingAnswers();
    return *answers;
}

void forget(PendingAnswer* answer) {
    auto& all = outstanding().by_container;
    for (auto [it, end] = all.equal_range(answer->container); it != end; ++it) {
        if (it->second == answer) {
            all.erase(it);
            return;
        }
    }
}

}  // namespace

PendingAnswer::PendingAnswer(void* container_window, std::uint32_t thread)
    : thread_id(thread), container(container_window) {
    std::lock_guard lock(outstanding().mutex);
    outstanding().by_container.emplace(container, this);
}

PendingAnswer::~PendingAnswer() {
    std::lock_guard lock(outstanding().mutex);
    forget(this);
    if (::GetCurrentThreadId() != thread_id) {
        // Releasing browser objects off their thread is undefined. They are
        // gone already when the container went first; otherwise the few
        // objects of a lost answer stay alive.
        keep_forever(environment);
        keep_forever(args);
        keep_forever(deferral);
    }
}

void release_pending_answers(void* container) {
    std::lock_guard lock(outstanding().mutex);
    auto& all = outstanding().by_container;
    for (auto [it, end] = all.equal_range(container); it != end;) {
        PendingAnswer* answer = it->second;
        it = all.erase(it);
        // Released with the lock held: an answer dropped on another thread
        // meanwhile must not see them half gone.
        answer->deferral.reset();
        answer->args.reset();
        answer->environment.reset();
    }
}

void respond_to_protocol_request(PendingAnswer& pending, ProtocolResponse response) {
    // The page closed its window before this answer came: its browser objects
    // went with the container and the request with the page.
    if (!pending.environment || !pending.args)
        return;
    if (response.body.size() > std::numeric_limits<std::uint32_t>::max())
        response = ProtocolResponse::plain_text(500, "Internal Server Error: response too large");

    std::shared_ptr<webview2::WebResourceResponse> made;
    HResult hr = pending.environment->create_web_resource_response(
        body_stream(response.body), response.status, std::string(reason_phrase(response.status)),
        header_text(response.headers), made);
    if (failed(hr)) {
        const auto failure = ProtocolResponse::plain_text(400, win32::webview2_error(hr).message());
        hr = pending.environment->create_web_resource_response(
            body_stream(failure.body), 400, "Bad Request", header_text(failure.headers), made);
    }
    if (failed(hr))
        hr = pending.environment->create_web_resource_response(nullptr, 400, "Bad Request", "",
                                                               made);
    if (webview2::succeeded(hr))
        (void)pending.args->set_response(made);
    if (pending.deferral)
        (void)pending.deferral->complete();
}

void respond_on_webview_thread(std::unique_ptr<PendingAnswer> pending, ProtocolResponse response) {
    if (::GetCurrentThreadId() == pending->thread_id) {
        respond_to_protocol_request(*pending, std::move(response));
        return;
    }
    void* container = pending->container;
    std::shared_ptr<PendingAnswer> shared(std::move(pending));
    // When the post fails (the window is gone) the closure is dropped here and
    // `PendingAnswer` keeps its browser objects rather than release them on
    // this thread.
    (void)post_exec_message(container, [shared, response = std::move(response)]() mutable {
        respond_to_protocol_request(*shared, std::move(response));
    });
}

HResult handle_custom_protocol_request(
    const std::shared_ptr<CustomProtocolState>& state,
    const std::shared_ptr<webview2::WebResourceRequestedEventArgs>& args) {
    if (!args)
        return kOk;
    // Nothing may unwind into the browser, from the first read on.
    std::unique_ptr<PendingAnswer> pending;
    bool ours = false;
    bool handed_over = false;
    try {
        std::shared_ptr<webview2::WebResourceRequest> request;
        if (const HResult hr = args->request(request); failed(hr))
            return hr;
        std::string uri;
        if (const HResult hr = request->uri(uri); failed(hr))
            return hr;

        const AsyncProtocolHandler* handler = nullptr;
        std::string_view name;
        for (const auto& [scheme_name, scheme_handler] : state->protocols) {
            if (custom_protocol_uri_matches(uri, state->scheme, scheme_name)) {
                handler = &scheme_handler;
                name = scheme_name;
                break;
            }
        }
        if (!handler)
            return kOk;  // not ours: the browser handles it
        ours = true;

        pending = std::make_unique<PendingAnswer>(state->container, state->thread_id);
        pending->environment = state->environment;
        pending->args = args;
        auto read = read_request(*request, uri, state->scheme, name);
        request.reset();
        if (!read) {
            respond_to_protocol_request(*pending, ProtocolResponse::plain_text(400, read.error()));
            return kOk;
        }
        if (failed(args->get_deferral(pending->deferral)))
            pending->deferral = nullptr;
        ProtocolResponder responder(
            [answer = std::move(pending)](ProtocolResponse response) mutable {
                respond_on_webview_thread(std::move(answer), std::move(response));
            });
        handed_over = true;
        (*handler)(state->webview_id, std::move(*read), std::move(responder));
    } catch (...) {
        // A handler that throws has released its responder, which answered
        // for it; a failure before the handler is answered here. One that
        // came before the request was known to be ours goes back to the
        // browser.
        const HResult failure = callback_failure("WebResourceRequested");
        if (!ours)
            return failure;
        if (handed_over)
            return kOk;
        try {
            const auto response =
                ProtocolResponse::plain_text(500, "Internal Server Error: request failed");
            if (pending) {
                respond_to_protocol_request(*pending, response);
            } else {
                std::shared_ptr<webview2::WebResourceResponse> made;
                if (webview2::succeeded(state->environment->create_web_resource_response(
                        body_stream(response.body), response.status,
                        std::string(reason_phrase(response.status)), header_text(response.headers),
                        made))) {
                    (void)args->set_response(made);
                }
            }
        } catch (...) {
        }
    }
    return kOk;
}

}  // namespace kestrane::webview_host
