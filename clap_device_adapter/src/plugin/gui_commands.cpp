#include "clap_device_adapter/gui_commands.hpp"

#include <any>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "clap_device_adapter/gui_requests.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

// The commands are coroutines taking everything by value: GCC 12 mis-destroys
// lambda captures and temporaries inside a co_await operand, so every awaited
// operation is a named local. A device operation is declared after the
// device, so a command discarded while it waits destroys the operation first.

namespace kestrane {
namespace {

using Json = nlohmann::json;

CommandOutcome failure(std::string text) {
    return std::unexpected(Json(std::move(text)));
}

// The restore failure as the page gets it from the commands that send the
// message itself as JSON: the text in double quotes.
CommandOutcome quoted_failure(const std::string& text) {
    return std::unexpected(Json(Json(text).dump()));
}

Future<CommandOutcome> failed_at_once(std::string text) {
    return ready(failure(std::move(text)));
}

// NaN compares false both ways and stays.
double clamp01(double v) {
    if (v < 0.0)
        return 0.0;
    if (v > 1.0)
        return 1.0;
    return v;
}

// The device operation's result, or nothing when the operation failed with
// an exception (it is then dropped at once).
template <class T>
Future<std::optional<T>> catching_failure(Future<T> operation) {
    return from_poll<std::optional<T>>(
        [operation = std::move(operation)](const Waker& waker) mutable -> Poll<std::optional<T>> {
            try {
                auto poll = operation.poll(waker);
                if (!poll.ready())
                    return {};
                return Poll<std::optional<T>>(std::optional<T>(std::move(poll).value()));
            } catch (...) {
                operation = Future<T>();
                return Poll<std::optional<T>>(std::optional<T>());
            }
        });
}

// ---- init_gui_state --------------------------------------------------------

struct GuiParamInfo {
    std::uint32_t param_id = 0;
    std::string display_name;
    double value = 0.0;
    std::string text;
    std::string kind;
    std::vector<std::string> options;
    std::optional<double> step;
};

Json to_json(const GuiParamInfo& info) {
    return Json{{"display_name", info.display_name},
                {"kind", info.kind},
                {"options", info.options},
                {"param_id", info.param_id},
                {"step", info.step ? Json(*info.step) : Json(nullptr)},
                {"text", info.text},
                {"value", info.value}};
}

void set_gui_kind(const ParameterKind& kind, GuiParamInfo& info) {
    if (const auto* choice = std::get_if<ChoiceParameter>(&kind)) {
        info.kind = "choice";
        info.options = choice->labels;
        return;
    }
    const auto& numeric = std::get<NumericParameter>(kind);
    info.kind = "numeric";
    if (numeric.step)
        info.step = 1.0 / static_cast<double>(std::max<std::uint32_t>(*numeric.step, 1));
}

Future<CommandOutcome> init_gui_state(std::string plugin_name, DeviceSlotHandle slot,
                                      std::shared_ptr<GuiOperationQueue> queue) {
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    auto taken = slot->take();
    if (!taken)
        co_return failure(taken.error());
    std::unique_ptr<Device> device = std::move(*taken);

    auto listing = device->list_parameter_info();
    auto list = co_await std::move(listing);
    if (!list) {
        if (auto restored = slot->restore(std::move(device)); !restored)
            co_return quoted_failure(restored.error());
        co_return failure("list_parameter_info failed: " + list.error().debug_text());
    }
    Json params = Json::array();
    for (const ParameterInfo& parameter : *list) {
        GuiParamInfo info;
        info.param_id = parameter.id;
        info.display_name = parameter.name;
        auto reading = device->get_parameter_base_value(parameter.id);
        auto value = co_await std::move(reading);
        info.value = clamp01(value ? *value : 0.0);
        auto converting = device->value_to_text(parameter.id, info.value);
        auto text = co_await std::move(converting);
        info.text = text ? std::move(*text) : std::string("(text conversion failed)");
        set_gui_kind(parameter.kind, info);
        params.push_back(to_json(info));
    }
    if (auto restored = slot->restore(std::move(device)); !restored)
        co_return quoted_failure(restored.error());
    turn.complete();
    co_return Json{{"params", std::move(params)}, {"plugin_name", std::move(plugin_name)}};
}

// ---- subscribe_param_updates -----------------------------------------------

Future<CommandOutcome> send_initial_values(ChannelHandle channel, DeviceSlotHandle slot,
                                           std::shared_ptr<GuiOperationQueue> queue) {
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    auto taken = slot->take();
    if (!taken)
        co_return failure(taken.error());
    std::unique_ptr<Device> device = std::move(*taken);

    auto listing = device->list_parameter_info();
    auto list = co_await std::move(listing);
    if (!list) {
        if (auto restored = slot->restore(std::move(device)); !restored)
            co_return quoted_failure(restored.error());
        co_return failure("list_parameter_info failed: " + list.error().debug_text());
    }
    Json values = Json::array();
    for (const ParameterInfo& parameter : *list) {
        auto reading = device->get_parameter_base_value(parameter.id);
        auto read = co_await std::move(reading);
        const double value = clamp01(read ? *read : 0.0);
        values.push_back(Json{{"param_id", parameter.id},
                              {"value", std::isfinite(value) ? Json(value) : Json()}});
    }
    if (auto restored = slot->restore(std::move(device)); !restored)
        co_return quoted_failure(restored.error());
    turn.complete();

    CommandOutcome outcome = Json{{"ok", true}};
    if (!values.empty()) {
        auto sent = channel->send(Json{{"type", "param-values"}, {"values", std::move(values)}});
        if (!sent)
            outcome = failure("failed to send initial param values: " + sent.error());
    }
    // This handle's end marker goes before the reply; the stored copy streams on.
    channel.reset();
    co_return outcome;
}

Future<CommandOutcome> subscribe_param_updates(const Json& arguments, CommandWebView& web_view,
                                               const GuiCommandTargets& targets) {
    auto channel = web_view.channel_from_args(arguments, "channel");
    if (!channel)
        return ready(CommandOutcome(std::unexpected(std::move(channel.error()))));
    {
        auto stored = targets.gui_channel->lock();
        if (!stored)
            return failed_at_once("failed to lock gui channel");
        // From here on, parameter events reach the new channel, also while
        // this command still waits for the device.
        **stored = (*channel)->clone();
    }
    return send_initial_values(std::move(*channel), targets.device_slot, targets.queue);
}

// ---- apply_param_change ----------------------------------------------------

void request_host_flush(const HostExtension<clap_host_params>& params) {
    if (params.extension != nullptr && params.extension->request_flush != nullptr)
        params.extension->request_flush(params.host);
}

Future<CommandOutcome> apply_param_change(ApplyParamChangeRequest request,
                                          GuiCommandTargets targets) {
    auto entering = targets.queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    ParamStateTable& table = *targets.param_table;
    const std::uint32_t id = request.param_id;

    if (request.gesture) {
        if (!table.current_value(id))
            co_return failure("unknown param_id");
        // An end goes after the value it closes: a flush in between would
        // otherwise send the end first and the value outside its gesture.
        if (*request.gesture == ParamGesture::Begin)
            table.queue_gesture_begin(id);
        else if (!request.value)
            table.queue_gesture_end(id);
    } else if (!request.value) {
        co_return failure("Either value or gesture is required");
    }

    Json text = nullptr;
    if (request.value) {
        const double value = clamp01(*request.value);
        if (!table.queue_value_for_host(id, value))
            co_return failure("unknown param_id");
        if (request.gesture == ParamGesture::End)
            table.queue_gesture_end(id);
        // What the host had recorded before the device was set; a host value
        // arriving meanwhile must not be overwritten below.
        const double seen = table.current_value(id).value_or(0.0);

        auto taken = targets.device_slot->take();
        if (!taken)
            co_return failure(taken.error());
        std::unique_ptr<Device> device = std::move(*taken);
        auto setting = device->set_parameter_base_value(id, value);
        auto set = co_await std::move(setting);
        if (!set) {
            if (auto restored = targets.device_slot->restore(std::move(device)); !restored)
                co_return failure(restored.error());
            co_return failure("set_parameter_base_value failed: " + set.error().debug_text());
        }
        auto reading = device->get_parameter_base_value(id);
        auto read = co_await std::move(reading);
        const double stored = clamp01(read ? *read : value);
        auto converting = device->value_to_text(id, stored);
        auto display = co_await std::move(converting);
        std::string display_text = display ? std::move(*display) : std::string();
        if (auto restored = targets.device_slot->restore(std::move(device)); !restored)
            co_return failure(restored.error());

        targets.parameter_events->notify_parameter_event(ParameterEvent{id, stored, display_text});
        table.set_current_value(id, stored, seen);
        text = std::move(display_text);
    }
    request_host_flush(*targets.host_params);
    turn.complete();
    co_return Json{{"ok", true}, {"text", std::move(text)}};
}

// ---- execute_device_command ------------------------------------------------

Future<CommandOutcome> execute_device_command(Json command, DeviceSlotHandle slot,
                                              std::shared_ptr<GuiOperationQueue> queue) {
    // Boxed as the device expects it; it outlives the device's operation.
    std::any payload(std::move(command));
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    auto taken = slot->take();
    if (!taken)
        co_return failure(taken.error());
    std::unique_ptr<Device> device = std::move(*taken);

    std::optional<DeviceResult<std::any>> answer;
    {
        auto executing = catching_failure(device->execute_custom_command(payload));
        answer = co_await std::move(executing);
    }
    if (auto restored = slot->restore(std::move(device)); !restored)
        co_return failure(restored.error());

    CommandOutcome outcome;
    if (!answer) {
        outcome = failure("execute_command panicked");
    } else if (!*answer) {
        outcome = failure((*answer).error().debug_text());
    } else if (const Json* result = std::any_cast<Json>(&**answer)) {
        outcome = Json{{"ok", true}, {"result", *result}};
    } else if (!(*answer)->has_value()) {
        outcome = Json{{"ok", true}, {"result", nullptr}};
    } else {
        outcome = failure("unsupported execute_command response");
    }
    answer.reset();
    payload.reset();
    turn.complete();
    co_return outcome;
}

template <class Request>
std::expected<Request, std::string> read_request_argument(std::string_view command,
                                                          const Json& arguments) {
    return read_command_argument<Request>(command, arguments, "request");
}

}  // namespace

GuiCommandTargets gui_command_targets(const AdapterMainThread& main) {
    return GuiCommandTargets{main.shared->specification.name,
                             main.device_slot,
                             main.gui_operation_queue,
                             main.param_table,
                             main.parameter_events,
                             main.host_params,
                             main.gui_channel};
}

void register_gui_commands(CommandHandler& handler, const GuiCommandTargets& targets) {
    handler.register_command("init_gui_state",
                             [name = targets.plugin_name, slot = targets.device_slot,
                              queue = targets.queue](const Json&, const CommandWebViewHandle&) {
                                 return init_gui_state(name, slot, queue);
                             });
    handler.register_command(
        "subscribe_param_updates",
        [targets](const Json& arguments, const CommandWebViewHandle& web_view) {
            return subscribe_param_updates(arguments, *web_view, targets);
        });
    // The window, log and subscription commands ("subscribe_custom_events",
    // "subscribe_backend_errors", "write_gui_log", "focus_host_window",
    // "request_gui_resize") are registered here, in this order.
    handler.register_command(
        "apply_param_change", [targets](const Json& arguments, const CommandWebViewHandle&) {
            auto request =
                read_request_argument<ApplyParamChangeRequest>("apply_param_change", arguments);
            if (!request)
                return failed_at_once(std::move(request.error()));
            return apply_param_change(std::move(*request), targets);
        });
    handler.register_command(
        "execute_device_command", [slot = targets.device_slot, queue = targets.queue](
                                      const Json& arguments, const CommandWebViewHandle&) {
            auto request =
                read_request_argument<ExecuteCommandRequest>("execute_device_command", arguments);
            if (!request)
                return failed_at_once(std::move(request.error()));
            return execute_device_command(std::move(request->command), slot, queue);
        });
}

void clear_gui_channel(Guarded<ChannelHandle>& gui_channel) {
    auto stored = gui_channel.lock();
    if (!stored) {
        KLOG_ERROR(log_target::kGui, "Failed to lock gui channel while clearing");
        return;
    }
    (*stored)->reset();
}

}  // namespace kestrane
