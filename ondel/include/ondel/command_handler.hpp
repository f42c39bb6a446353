#pragma once
// Named commands the page invokes, and the web view their replies go to.
//
// Each invoke message runs as a task on the main-thread run loop: it is read,
// its command runs (possibly across several run-loop turns) and the outcome
// settles the page's promise by script evaluation. A message belongs to the
// web view that received it and to the document that web view showed when it
// arrived: it is dropped when that web view is not the handler's, its command
// runs only while that web view is still the handler's and still shows that
// document, and its reply goes only there.

#include <concepts>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "ondel/web_view_ref.hpp"
#include "run_loop/future.hpp"

namespace kestrane::ondel {

// A command's reply value, or its error value (a text becomes the message of
// the page's Error).
using CommandOutcome = std::expected<nlohmann::json, nlohmann::json>;

class CommandFn {
  public:
    virtual ~CommandFn() = default;
    // `args` is the message's argument object, or null without one;
    // `document` is the page the call came from, held weakly so that a
    // running command keeps no web view alive. The operation runs on the run
    // loop; the caller owns it.
    virtual Future<CommandOutcome> call(nlohmann::json args, DocumentRef document) = 0;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class R, class E>
CommandOutcome to_outcome(std::expected<R, E> result) {
    if (result.has_value()) {
        if constexpr (std::is_void_v<R>) {
            return nlohmann::json(nullptr);
        } else {
            try {
                return nlohmann::json(std::move(*result));
            } catch (const std::exception& e) {
                return std::unexpected(
                    nlohmann::json(std::string("Failed to serialize result: ") + e.what()));
            }
        }
    }
    try {
        return std::unexpected(nlohmann::json(std::move(result.error())));
    } catch (const std::exception& e) {
        return std::unexpected(
            nlohmann::json(std::string("Failed to serialize error: ") + e.what()));
    }
}

template <class Handler>
class SyncCommand final : public CommandFn {
  public:
    explicit SyncCommand(Handler handler) : handler_(std::move(handler)) {}
    Future<CommandOutcome> call(nlohmann::json args, DocumentRef document) override {
        return ready(to_outcome(handler_(std::move(args), std::move(document))));
    }

  private:
    Handler handler_;
};

template <class Handler>
class AsyncCommand final : public CommandFn {
  public:
    explicit AsyncCommand(Handler handler) : handler_(std::move(handler)) {}
    Future<CommandOutcome> call(nlohmann::json args, DocumentRef document) override {
        return convert(handler_(std::move(args), std::move(document)));
    }

  private:
    template <class Result>
    static Future<CommandOutcome> convert(Future<Result> operation) {
        co_return to_outcome(co_await std::move(operation));
    }

    Handler handler_;
};

}  // namespace detail

// A command from a handler (nlohmann::json args, DocumentRef) -> std::expected<R, E>
// whose result and error convert to JSON (R may be void: the reply is null).
template <class Handler>
requires detail::is_expected<std::invoke_result_t<Handler&, nlohmann::json, DocumentRef>>::value
    std::shared_ptr<CommandFn>
    sync_command(Handler handler) {
    return std::make_shared<detail::SyncCommand<Handler>>(std::move(handler));
}

// A command from a handler (nlohmann::json args, DocumentRef) ->
// Future<std::expected<R, E>>; the command awaits it.
template <class Handler>
std::shared_ptr<CommandFn> async_command(Handler handler) {
    return std::make_shared<detail::AsyncCommand<Handler>>(std::move(handler));
}

// Main thread only.
class CommandHandler {
  public:
    static std::shared_ptr<CommandHandler> create() { return std::make_shared<CommandHandler>(); }

    // Replaces (and releases) a command registered under the same name; a call
    // already running keeps the command it started with.
    void register_command(std::string name, std::shared_ptr<CommandFn> command);
    std::shared_ptr<CommandFn> find(std::string_view name) const;

    void set_webview(WebViewRef webview);
    void clear_webview();
    const std::optional<WebViewRef>& webview() const { return webview_; }

  private:
    std::optional<WebViewRef> webview_;
    std::unordered_map<std::string, std::shared_ptr<CommandFn>> commands_;
};

// A message `source` received from its page: starts one invoke task on the
// run loop and returns at once (the task never runs inside this call). A
// message from a web view that is not the handler's is dropped, and so is
// every message without a running run loop on this thread (shut down, or
// another thread).
void on_ipc_message(const std::shared_ptr<CommandHandler>& handler, const WebViewRef& source,
                    std::string message);

// The task on_ipc_message spawns for a message from `document`; exposed for
// tests that drive it directly.
Future<void> invoke_task(std::shared_ptr<CommandHandler> handler, DocumentRef document,
                         std::string message);

}  // namespace kestrane::ondel
