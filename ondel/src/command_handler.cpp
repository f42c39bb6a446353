#include "ondel/command_handler.hpp"

#include "kelvra_log/log.hpp"
#include "ondel/invoke_request.hpp"
#include "ondel/json_text.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane::ondel {

namespace {

constexpr const char* kTarget = "ondel::command_handler";
constexpr const char* kUnreadableInvokeText = "Invalid invoke message: ";

// The web view and document a reply may go to: the ones the message came
// from, and only while they are still the handler's.
struct ReplyTarget {
    WeakWebViewRef webview;
    std::uint64_t generation = 0;
};

void reply(const CommandHandler& handler, const ReplyTarget& target, const InvokeRequest& request,
           const CommandOutcome& outcome) {
    const auto& current = handler.webview();
    auto origin = target.webview.lock();
    if (!current || !origin || !current->same_web_view(*origin) ||
        current->document_generation() != target.generation)
        return;
    const bool ok = outcome.has_value();
    auto text = compact_json(ok ? *outcome : outcome.error());
    if (!text) {
        // Unreachable with replacement of bad UTF-8; the page still gets a rejection.
        text = compact_json(nlohmann::json(
            (ok ? "Failed to serialize result: " : "Failed to serialize error: ") + text.error()));
        if (!text)
            return;
    }
    const auto script = ok ? invoke_reply_script(request.callback, *text)
                           : invoke_error_script(request.error, *text);
    // A page that cannot take the reply (reloaded, gone) is not retried.
    (void)current->evaluate_script(script);
}

}  // namespace

void CommandHandler::register_command(std::string name, std::shared_ptr<CommandFn> command) {
    commands_.insert_or_assign(std::move(name), std::move(command));
}

std::shared_ptr<CommandFn> CommandHandler::find(std::string_view name) const {
    if (auto it = commands_.find(std::string(name)); it != commands_.end())
        return it->second;
    return nullptr;
}

void CommandHandler::set_webview(WebViewRef webview) {
    auto previous = std::exchange(webview_, std::move(webview));
}

void CommandHandler::clear_webview() {
    auto previous = std::exchange(webview_, std::nullopt);
}

namespace {

Future<void> run_invoke(std::shared_ptr<CommandHandler> handler, std::string message,
                        ReplyTarget target) {
    auto request = parse_invoke_request(std::move(message));
    if (!request) {
        // A call whose ids can be read is rejected rather than left pending.
        const auto& unreadable = request.error();
        KLOG_DEBUG(kTarget, "unreadable invoke message: {}", unreadable.reason);
        if (unreadable.error_id) {
            InvokeRequest failed;
            failed.error = *unreadable.error_id;
            reply(*handler, target, failed,
                  std::unexpected(nlohmann::json(kUnreadableInvokeText + unreadable.reason)));
        }
        co_return;
    }
    // Without a web view nobody could receive the outcome.
    if (!handler->webview())
        co_return;
    CommandOutcome outcome;
    if (auto command = handler->find(request->cmd)) {
        auto operation = command->call(std::move(request->inner), *handler->webview());
        outcome = co_await std::move(operation);
    } else {
        outcome = std::unexpected(nlohmann::json("Command not found: " + request->cmd));
    }
    reply(*handler, target, *request, outcome);
}

}  // namespace

Future<void> invoke_task(std::shared_ptr<CommandHandler> handler, std::string message) {
    // The document the message came from is the one current now, on arrival;
    // by the time the task runs the page may already be navigating away.
    ReplyTarget target;
    if (const auto& webview = handler->webview())
        target = {webview->downgrade(), webview->document_generation()};
    return run_invoke(std::move(handler), std::move(message), std::move(target));
}

void on_ipc_message(const std::shared_ptr<CommandHandler>& handler, std::string message) {
    auto loop = RunLoop::try_current();
    if (!loop) {
        KLOG_DEBUG(kTarget, "invoke message dropped: no run loop on this thread");
        return;
    }
    // The task handle is released at once: the run loop keeps the task.
    (void)loop->spawn(invoke_task(handler, std::move(message)));
}

}  // namespace kestrane::ondel
