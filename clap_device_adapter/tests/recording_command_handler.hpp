#pragma once
// A command registry that records registrations and runs invoked commands as
// tasks on a hand-driven main thread, as the web view's IPC would: the first
// step is posted, and each wake posts another. Destroying the registry
// discards the tasks still pending, as the run loop's shut-down does. Also a
// web view whose page channels record what they are sent.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_device_adapter/command_handler.hpp"
#include "clap_device_adapter/main_thread_poster.hpp"
#include "recording_channel.hpp"

namespace kestrane::testing {

class CommandTask : public std::enable_shared_from_this<CommandTask> {
  public:
    CommandTask(int number, MainThreadPoster post, std::vector<int>& completions)
        : sequence(number), post_(std::move(post)), completions_(completions) {}

    bool done() const { return outcome.has_value(); }
    // The reply or the error as the page would get them, compact JSON.
    std::string reply() const { return outcome && *outcome ? (*outcome)->dump() : "(none)"; }
    std::string error() const { return outcome && !*outcome ? outcome->error().dump() : "(none)"; }

    const int sequence;
    std::optional<CommandOutcome> outcome;

  private:
    friend class RecordingCommandHandler;
    class Wake final : public Wakeable {
      public:
        explicit Wake(std::weak_ptr<CommandTask> task) : task_(std::move(task)) {}
        void wake() override {
            if (auto task = task_.lock())
                task->schedule();
        }

      private:
        std::weak_ptr<CommandTask> task_;
    };

    void schedule() {
        post_([task = weak_from_this()] {
            if (auto self = task.lock())
                self->step();
        });
    }
    void step() {
        if (done() || !operation_.valid())
            return;
        auto poll = operation_.poll(Waker(std::make_shared<Wake>(weak_from_this())));
        if (!poll.ready())
            return;
        operation_ = Future<CommandOutcome>();
        outcome = std::move(poll).value();
        completions_.push_back(sequence);
    }

    MainThreadPoster post_;
    std::vector<int>& completions_;
    Future<CommandOutcome> operation_;
};

class RecordingCommandHandler final : public CommandHandler {
  public:
    RecordingCommandHandler() = default;
    explicit RecordingCommandHandler(MainThreadPoster post) : post_(std::move(post)) {}

    void register_command(std::string name, CommandFn command) override {
        registrations.push_back(name);
        commands[std::move(name)] = std::make_shared<const CommandFn>(std::move(command));
    }

    // The page of `web_view` (the bound web view when null) invokes `name`.
    // As in the product, only the bound web view is heard: without one, or
    // from another, the invocation is dropped and its task never completes.
    std::shared_ptr<CommandTask> invoke(const std::string& name, nlohmann::json arguments,
                                        CommandWebViewHandle web_view = nullptr) {
        if (!web_view)
            web_view = bound;
        if (!bound || web_view != bound) {
            ++dropped;
            return std::make_shared<CommandTask>(next_sequence_++, post_, completions);
        }
        return call(name, std::move(arguments), std::move(web_view));
    }

    // Calls the command now, whatever is bound (as for a call that was
    // already dispatched), and runs the operation as a task; "Command not
    // found: " for an unknown name.
    std::shared_ptr<CommandTask> call(const std::string& name, nlohmann::json arguments,
                                      CommandWebViewHandle web_view) {
        auto task = std::make_shared<CommandTask>(next_sequence_++, post_, completions);
        tasks_.push_back(task);
        auto found = commands.find(name);
        if (found == commands.end()) {
            task->operation_ = ready(
                CommandOutcome(std::unexpected(nlohmann::json("Command not found: " + name))));
        } else {
            task->operation_ = (*found->second)(std::move(arguments), std::move(web_view));
        }
        task->schedule();
        return task;
    }

    void set_webview(CommandWebViewHandle web_view) override { bound = std::move(web_view); }
    void clear_webview() override {
        ++webview_clears;
        bound.reset();
    }

    // Discards every task still pending.
    void discard_tasks() { tasks_.clear(); }

    std::vector<std::string> registrations;
    std::map<std::string, std::shared_ptr<const CommandFn>> commands;
    std::vector<int> completions;  // task sequence numbers in completion order
    int webview_clears = 0;
    CommandWebViewHandle bound;  // the web view whose page is heard
    int dropped = 0;             // invocations nobody heard

  private:
    MainThreadPoster post_;
    int next_sequence_ = 0;
    std::vector<std::shared_ptr<CommandTask>> tasks_;
};

// Page channels by id, made from "__CHANNEL__:<id>" arguments.
class RecordingWebView final : public CommandWebView {
  public:
    std::expected<ChannelHandle, nlohmann::json> channel_from_args(const nlohmann::json& args,
                                                                   std::string_view key) override {
        const auto found = args.is_object() ? args.find(key) : args.end();
        if (!args.is_object() || found == args.end())
            return std::unexpected(
                nlohmann::json("Missing channel argument '" + std::string(key) + "'"));
        const std::string prefix = "__CHANNEL__:";
        if (!found->is_string() || found->get<std::string>().rfind(prefix, 0) != 0)
            return std::unexpected(nlohmann::json("Invalid channel value"));
        const std::uint32_t id =
            static_cast<std::uint32_t>(std::stoul(found->get<std::string>().substr(prefix.size())));
        auto& log = channels[id];
        if (!log)
            log = std::make_shared<ChannelLog>();
        return recording_channel(log);
    }

    std::expected<void, std::string> focus() override {
        ++focus_calls;
        if (focus_error)
            return std::unexpected(*focus_error);
        return {};
    }
    std::expected<void, std::string> set_bounds(EditorBounds b) override {
        bounds.push_back(b);
        if (bounds_error)
            return std::unexpected(*bounds_error);
        return {};
    }

    // A new document begins (a reload): the hook the web view was built with.
    void replace_document() {
        if (on_navigation)
            on_navigation();
    }

    std::map<std::uint32_t, std::shared_ptr<ChannelLog>> channels;
    std::function<void()> on_navigation;
    int focus_calls = 0;
    std::optional<std::string> focus_error;
    std::vector<EditorBounds> bounds;
    std::optional<std::string> bounds_error;
};

}  // namespace kestrane::testing
