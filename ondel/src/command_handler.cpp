#include "ondel/command_handler.hpp"

#include "kelvra_log/log.hpp"
#include "ondel/invoke_request.hpp"
#include "ondel/json_text.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane::ondel {

namespace {

constexpr const char* kTarget = "ondel::command_handler";
constexpr const char* kUnreadableInvokeText = "Invalid invoke message: ";

// The web view `document` belongs to, while it is still the handler's and
// still shows that document.
std::optional<WebViewRef> current_page(const CommandHandler& handler, const DocumentRef& document) {
    const auto& bound = handler.webview();
    auto origin = document.lock();
    if (!bound || !origin || !bound->same_web_view(*origin))
        return std::nullopt;
    return origin;
}

void reply(const CommandHandler& handler, const DocumentRef& document,
           const InvokeRequest& request, const CommandOutcome& outcome) {
    const auto page = current_page(handler, document);
    if (!page)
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
    // A page that cannot take the reply is not retried.
    (void)page->evaluate_script(script);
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
                        DocumentRef document) {
    auto request = parse_invoke_request(std::move(message));
    if (!request) {
        // A call whose ids can be read is rejected rather than left pending.
        const auto& unreadable = request.error();
        KLOG_DEBUG(kTarget, "unreadable invoke message: {}", unreadable.reason);
        if (unreadable.error_id) {
            InvokeRequest failed;
            failed.error = *unreadable.error_id;
            reply(*handler, document, failed,
                  std::unexpected(nlohmann::json(kUnreadableInvokeText + unreadable.reason)));
        }
        co_return;
    }
    // A page that is gone (another document, a torn-down editor) could not
    // take the outcome, and its command must not act for it.
    if (!current_page(*handler, document))
        co_return;
    CommandOutcome outcome;
    if (auto command = handler->find(request->cmd)) {
        auto operation = command->call(std::move(request->inner), document);
        outcome = co_await std::move(operation);
    } else {
        outcome = std::unexpected(nlohmann::json("Command not found: " + request->cmd));
    }
    reply(*handler, document, *request, outcome);
}

}  // namespace

Future<void> invoke_task(std::shared_ptr<CommandHandler> handler, DocumentRef document,
                         std::string message) {
    return run_invoke(std::move(handler), std::move(message), std::move(document));
}

void on_ipc_message(const std::shared_ptr<CommandHandler>& handler, const WebViewRef& source,
                    std::string message) {
    const auto& bound = handler->webview();
    if (!bound || !bound->same_web_view(source)) {
        KLOG_DEBUG(kTarget, "invoke message dropped: its web view is not the handler's");
        return;
    }
    auto loop = RunLoop::try_current();
    if (!loop) {
        KLOG_DEBUG(kTarget, "invoke message dropped: no run loop on this thread");
        return;
    }
    // The document is fixed on arrival: by the time the task runs the page
    // may already be another one. The task handle is released at once: the
    // run loop keeps the task.
    (void)loop->spawn(invoke_task(handler, DocumentRef::current(source), std::move(message)));
}

}  // namespace kestrane::ondel
