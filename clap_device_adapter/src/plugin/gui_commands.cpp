/*
 * Registers the commands a web page editor can call on a plugin instance, each implemented as a
 * function returning Future<CommandOutcome>. gui_command_targets gathers shared pieces of the
 * adapter's main thread: the device slot, operation queue, parameter table, host extensions and
 * editor session. register_gui_commands copies the pieces each command needs into that command's
 * lambda. Commands that touch the device enter the GuiOperationQueue, take the device from its
 * slot, hand it the held-back host values, run the device operations and put the device back
 * before completing their turn. The synchronous commands (subscriptions, resize, log, focus)
 * return an already ready future through answered or failed_at_once.
 */
#include "clap_device_adapter/gui_commands.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "catching_failure.hpp"
#include "clamp01.hpp"
#include "clap_device_adapter/gui_requests.hpp"
#include "clap_device_adapter/gui_size.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "held_back_values.hpp"
#include "kelvra_log/log.hpp"

// The commands are coroutines taking everything by value: GCC 12 mis-destroys
// lambda captures and temporaries inside a co_await operand, so every awaited
// operation is a named local. A device operation is declared after the
// device, so a command discarded while it waits destroys the operation first.

namespace kestrane {
namespace {

using Json = nlohmann::json;

// The error is the text itself as a JSON string; compare quoted_failure, whose string also carries
// the surrounding quotes.
CommandOutcome failure(const std::string& text) {
    return std::unexpected(Json(text));
}

// The restore failure as the page gets it from the commands that send the
// message itself as JSON: the text in double quotes.
CommandOutcome quoted_failure(const std::string& text) {
    // dump yields the text in JSON form with quotes and escapes, e.g. ab becomes "ab", and that
    // whole dump is wrapped as a JSON string again.
    return std::unexpected(Json(Json(text).dump()));
}

// For commands that fail before any await: the future is ready at once and holds the failure.
Future<CommandOutcome> failed_at_once(std::string text) {
    return ready(failure(std::move(text)));
}

// A device operation stopped with an exception: the device goes back to its
// slot, so the instance keeps it (and its project state), and the command
// fails. `restore_failure` writes a failed put-back as the command does.
CommandOutcome device_panicked(DeviceSlot& slot, std::unique_ptr<Device> device,
                               CommandOutcome (*restore_failure)(const std::string&)) {
    // A failed put-back takes precedence: the caller then sees the restore error instead of the
    // panic message.
    if (auto restored = slot.restore(std::move(device)); !restored)
        return restore_failure(restored.error());
    return failure("device operation panicked");
}

// ---- init_gui_state --------------------------------------------------------

struct GuiParamInfo {
    std::uint32_t param_id = 0;
    std::string display_name;
    double value = 0.0;
    std::string text;
    // Either "choice" or "numeric", as chosen by set_gui_kind.
    std::string kind;
    std::vector<std::string> options;
    // Set only for numeric parameters that have a step.
    std::optional<double> step;
};

// An absent step is written as JSON null rather than left out, so every entry carries the same
// seven keys.
Json to_json(const GuiParamInfo& info) {
    return Json{{"display_name", info.display_name},
                {"kind", info.kind},
                {"options", info.options},
                {"param_id", info.param_id},
                {"step", info.step ? Json(*info.step) : Json(nullptr)},
                {"text", info.text},
                {"value", info.value}};
}

// Choice parameters get their labels as options and no step; anything else is read as numeric, and
// std::get throws if the variant does not hold a NumericParameter.
void set_gui_kind(const ParameterKind& kind, GuiParamInfo& info) {
    if (const auto* choice = std::get_if<ChoiceParameter>(&kind)) {
        info.kind = "choice";
        info.options = choice->labels;
        return;
    }
    const auto& numeric = std::get<NumericParameter>(kind);
    info.kind = "numeric";
    // The page gets the step as a fraction of the normalised range: a step count of 4 gives 0.25,
    // and a count of 0 is raised to 1, giving 1.0, so the division is never by zero.
    if (numeric.step)
        info.step = 1.0 / static_cast<double>(std::max<std::uint32_t>(*numeric.step, 1));
}

// ---- reading every parameter -----------------------------------------------

struct ParamReading {
    ParameterInfo parameter;
    double value = 0.0;  // the base value clamped to [0, 1]; NaN stays NaN
    std::string text;    // only when asked for
};

using ParamReadings = std::expected<std::vector<ParamReading>, Json>;

// Moves the JSON error out of a failed CommandOutcome into read_parameters' error type; the
// outcome must hold an error.
ParamReadings::unexpected_type failed_with(CommandOutcome outcome) {
    return ParamReadings::unexpected_type(std::move(outcome).error());
}

// Takes the device, lists its parameters and reads each base value (and,
// when `with_text`, its text), then puts the device back. Shared by
// init_gui_state and subscribe_param_updates, which both write a failed
// put-back quoted. Waits for its turn in the queue and ends it when done.
Future<ParamReadings> read_parameters(DeviceSlotHandle slot,
                                      std::shared_ptr<GuiOperationQueue> queue,
                                      std::shared_ptr<ParamStateTable> table, bool with_text) {
    // The turn is obtained before the device is taken and is completed only after the device is
    // back in its slot.
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    // A failed take is written with failure, not quoted_failure, and nothing needs restoring
    // because no device is held yet.
    auto taken = slot->take();
    if (!taken)
        co_return failed_with(failure(taken.error()));
    std::unique_ptr<Device> device = std::move(*taken);
    // Host values held back in the table reach the device before it is read, so the readings
    // include them.
    auto handing = hand_over_held_back_values(*device, *table);
    co_await std::move(handing);

    // catching_failure turns an exception from the operation into an empty result, checked as
    // !listed; the inner result holds the device's own error.
    auto listing = catching_failure(device->list_parameter_info());
    auto listed = co_await std::move(listing);
    if (!listed)
        co_return failed_with(device_panicked(*slot, std::move(device), quoted_failure));
    auto& list = *listed;
    if (!list) {
        // The device goes back before the list error is reported; a failed put-back replaces that
        // error.
        if (auto restored = slot->restore(std::move(device)); !restored)
            co_return failed_with(quoted_failure(restored.error()));
        co_return failed_with(failure("list_parameter_info failed: " + list.error().debug_text()));
    }
    std::vector<ParamReading> readings;
    for (ParameterInfo& parameter : *list) {
        ParamReading reading;
        // The parameter is moved out of the list, which is not used again after the loop.
        reading.parameter = std::move(parameter);
        const std::uint32_t id = reading.parameter.id;
        auto getting = catching_failure(device->get_parameter_base_value(id));
        auto got = co_await std::move(getting);
        if (!got)
            co_return failed_with(device_panicked(*slot, std::move(device), quoted_failure));
        auto& value = *got;
        // A failed read counts as 0.0 rather than ending the command; clamp01 bounds the value,
        // e.g. 1.3 becomes 1.0.
        reading.value = clamp01(value ? *value : 0.0);
        if (with_text) {
            // Text is requested for the clamped value, so it matches the value the page receives.
            auto converting = catching_failure(device->value_to_text(id, reading.value));
            auto converted = co_await std::move(converting);
            if (!converted)
                co_return failed_with(device_panicked(*slot, std::move(device), quoted_failure));
            auto& text = *converted;
            // A failed conversion gives a placeholder text instead of failing the whole read.
            reading.text = text ? std::move(*text) : std::string("(text conversion failed)");
        }
        readings.push_back(std::move(reading));
    }
    // Once every parameter is read the device is restored; a failed restore discards all the
    // readings.
    if (auto restored = slot->restore(std::move(device)); !restored)
        co_return failed_with(quoted_failure(restored.error()));
    // Reached only on success, so the turn ends with the device back in its slot.
    turn.complete();
    co_return readings;
}

Future<CommandOutcome> init_gui_state(std::string plugin_name, DeviceSlotHandle slot,
                                      std::shared_ptr<GuiOperationQueue> queue,
                                      std::shared_ptr<ParamStateTable> table) {
    // Reads with text, because the initial page state shows each parameter's display text.
    auto reading = read_parameters(std::move(slot), std::move(queue), std::move(table), true);
    auto readings = co_await std::move(reading);
    // Read errors pass through unchanged, so put-back failures stay quoted.
    if (!readings)
        co_return std::unexpected(std::move(readings).error());
    Json params = Json::array();
    for (ParamReading& read : *readings) {
        GuiParamInfo info;
        info.param_id = read.parameter.id;
        info.display_name = std::move(read.parameter.name);
        info.value = read.value;
        info.text = std::move(read.text);
        set_gui_kind(read.parameter.kind, info);
        params.push_back(to_json(info));
    }
    // Reply shape: an object with the params array and plugin_name.
    co_return Json{{"params", std::move(params)}, {"plugin_name", std::move(plugin_name)}};
}

// ---- subscribe_param_updates -----------------------------------------------

Future<CommandOutcome> send_initial_values(ChannelHandle channel, DeviceSlotHandle slot,
                                           std::shared_ptr<GuiOperationQueue> queue,
                                           std::shared_ptr<ParamStateTable> table) {
    // No text here: the initial values message carries only ids and values.
    auto reading = read_parameters(std::move(slot), std::move(queue), std::move(table), false);
    auto readings = co_await std::move(reading);
    if (!readings)
        co_return std::unexpected(std::move(readings).error());

    Json values = Json::array();
    for (const ParamReading& read : *readings) {
        // A NaN value is sent as JSON null, since JSON has no NaN.
        values.push_back(Json{{"param_id", read.parameter.id},
                              {"value", std::isfinite(read.value) ? Json(read.value) : Json()}});
    }
    // With no parameters nothing is sent and the command still succeeds.
    CommandOutcome outcome = Json{{"ok", true}};
    if (!values.empty()) {
        auto sent = channel->send(Json{{"type", "param-values"}, {"values", std::move(values)}});
        // A send failure becomes the reply, but the channel is still reset below before the reply
        // is returned.
        if (!sent)
            outcome = failure("failed to send initial param values: " + sent.error());
    }
    // This handle's end marker goes before the reply; the stored copy streams on.
    channel.reset();
    co_return outcome;
}

Future<CommandOutcome> subscribe_param_updates(const Json& arguments, CommandWebView& web_view,
                                               Guarded<ChannelHandle>& gui_channel,
                                               DeviceSlotHandle slot,
                                               std::shared_ptr<GuiOperationQueue> queue,
                                               std::shared_ptr<ParamStateTable> table) {
    // The channel argument is resolved first; its JSON error becomes the reply as given.
    auto channel = web_view.channel_from_args(arguments, "channel");
    if (!channel)
        return ready(CommandOutcome(std::unexpected(std::move(channel.error()))));
    {
        // The lock is scoped to this block, so it is released before the device work starts.
        auto stored = gui_channel.lock();
        if (!stored)
            return failed_at_once("failed to lock gui channel");
        // From here on, parameter events reach the new channel, also while
        // this command still waits for the device.
        **stored = (*channel)->clone();
    }
    // The resolved handle moves on to send the initial values; the stored clone is the one later
    // events use.
    return send_initial_values(std::move(*channel), std::move(slot), std::move(queue),
                               std::move(table));
}

// ---- apply_param_change ----------------------------------------------------

void request_host_flush(const HostExtension<clap_host_params>& params) {
    // Both the extension and its callback may be absent; then no flush is requested.
    if (params.extension != nullptr && params.extension->request_flush != nullptr)
        params.extension->request_flush(params.host);
}

// What apply_param_change holds.
struct ParamChangeTargets {
    std::shared_ptr<ParamStateTable> param_table;
    std::shared_ptr<ParameterEvents> parameter_events;
    DeviceSlotHandle device_slot;
    std::shared_ptr<const HostExtension<clap_host_params>> host_params;
    std::shared_ptr<GuiOperationQueue> queue;
    // Checked before the host is asked to flush.
    std::shared_ptr<std::atomic<bool>> instance_alive;
    // Decides which gesture begins and ends reach the host for the calling document.
    std::shared_ptr<EditorSession> session;
};

// `document` is the page's document when the page made the call.
Future<CommandOutcome> apply_param_change(ApplyParamChangeRequest request,
                                          ParamChangeTargets targets, std::uint64_t document) {
    auto entering = targets.queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    ParamStateTable& table = *targets.param_table;
    const std::uint32_t id = request.param_id;

    // Gestures belong to the editor that began them: once it has ended, its
    // end has closed them for the host, and a begin would never be closed.
    bool end_for_host = false;
    if (request.gesture) {
        // A gesture for an id the table does not know fails before the session is touched.
        if (!table.current_value(id))
            co_return failure("unknown param_id");
        // An end goes after the value it closes: a flush in between would
        // otherwise send the end first and the value outside its gesture.
        if (*request.gesture == ParamGesture::Begin) {
            // The host gets a begin only when the session accepts it for this document.
            if (targets.session->begin_gesture(id, document))
                table.queue_gesture_begin(id);
        } else {
            // end_for_host is true only when the session accepts the end; without a value the end
            // is queued now, with one it waits until the value has been queued.
            end_for_host = targets.session->end_gesture(id, document);
            if (end_for_host && !request.value)
                table.queue_gesture_end(id);
        }
    } else if (!request.value) {
        // A request must carry a value, a gesture or both; with neither it fails.
        co_return failure("Either value or gesture is required");
    }

    // Stays null for gesture-only requests, so the reply's text is then null.
    Json text = nullptr;
    if (request.value) {
        // The page's value is clamped first, e.g. -0.2 becomes 0.0, and that clamped value goes to
        // both host and device.
        const double value = clamp01(*request.value);
        // Fails for an unknown id, which also covers value-only requests that skipped the gesture
        // check.
        if (!table.queue_value_for_host(id, value))
            co_return failure("unknown param_id");
        if (end_for_host)
            table.queue_gesture_end(id);
        // What the host had recorded before the device was set; a host value
        // arriving meanwhile must not be overwritten below.
        const double seen = table.current_value(id).value_or(0.0);

        auto taken = targets.device_slot->take();
        if (!taken)
            co_return failure(taken.error());
        std::unique_ptr<Device> device = std::move(*taken);
        // Host values held back before this change go first: the page's
        // change is the later one.
        auto handing = hand_over_held_back_values(*device, table);
        co_await std::move(handing);
        auto setting = catching_failure(device->set_parameter_base_value(id, value));
        auto done = co_await std::move(setting);
        if (!done)
            co_return device_panicked(*targets.device_slot, std::move(device), failure);
        auto& set = *done;
        if (!set) {
            if (auto restored = targets.device_slot->restore(std::move(device)); !restored)
                co_return failure(restored.error());
            co_return failure("set_parameter_base_value failed: " + set.error().debug_text());
        }
        auto reading = catching_failure(device->get_parameter_base_value(id));
        auto reply = co_await std::move(reading);
        if (!reply)
            co_return device_panicked(*targets.device_slot, std::move(device), failure);
        auto& read = *reply;
        // The device's read-back value is preferred over the requested one; if the read fails the
        // requested value stands in.
        const double stored = clamp01(read ? *read : value);
        auto converting = catching_failure(device->value_to_text(id, stored));
        auto converted = co_await std::move(converting);
        if (!converted)
            co_return device_panicked(*targets.device_slot, std::move(device), failure);
        auto& display = *converted;
        // A failed conversion gives an empty text rather than an error.
        std::string display_text = display ? std::move(*display) : std::string();
        if (auto restored = targets.device_slot->restore(std::move(device)); !restored)
            co_return failure(restored.error());

        // Listeners get the stored value and its text only after the device is back in its slot.
        targets.parameter_events->notify_parameter_event(ParameterEvent{id, stored, display_text});
        table.set_current_value(id, stored, seen);
        text = std::move(display_text);
    }
    // The flush also runs for gesture-only requests, so queued begins and ends reach the host; it
    // is skipped once the instance is gone or the host has no params extension.
    if (targets.instance_alive->load() && targets.host_params)
        request_host_flush(*targets.host_params);
    turn.complete();
    co_return Json{{"ok", true}, {"text", std::move(text)}};
}

// ---- execute_device_command ------------------------------------------------

Future<CommandOutcome> execute_device_command(Json command, DeviceSlotHandle slot,
                                              std::shared_ptr<GuiOperationQueue> queue,
                                              std::shared_ptr<ParamStateTable> table) {
    // Boxed as the device expects it; it outlives the device's operation.
    std::any payload(std::move(command));
    auto entering = queue->enter();
    GuiOperationQueue::Turn turn = co_await std::move(entering);
    auto taken = slot->take();
    if (!taken)
        co_return failure(taken.error());
    std::unique_ptr<Device> device = std::move(*taken);
    // A command may read or replace parameter values (a preset).
    auto handing = hand_over_held_back_values(*device, *table);
    co_await std::move(handing);

    // Empty when the operation threw; otherwise holds the device's result.
    std::optional<DeviceResult<std::any>> answer;
    {
        auto executing = catching_failure(device->execute_custom_command(payload));
        answer = co_await std::move(executing);
    }
    // The device is restored whatever the answer, and a put-back failure takes priority over that
    // answer.
    if (auto restored = slot->restore(std::move(device)); !restored)
        co_return failure(restored.error());

    CommandOutcome outcome;
    // Cases in order: the operation threw, the device returned an error, the result is JSON, the
    // std::any is empty (a null result), or it holds some other type.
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
    // The answer and payload are released before the turn is completed.
    answer.reset();
    payload.reset();
    turn.complete();
    co_return outcome;
}

// ---- window, log and subscription commands ---------------------------------

std::expected<Json, std::string> subscribe_custom_events(const Json& arguments,
                                                         CommandWebView& web_view,
                                                         CustomEventGuiState& state) {
    // A string error is passed on as its text, any other JSON error as its dump.
    auto channel = web_view.channel_from_args(arguments, "channel");
    if (!channel)
        return std::unexpected(channel.error().is_string() ? channel.error().get<std::string>()
                                                           : channel.error().dump());
    // Under the lock the old channel is dropped before the clone is stored.
    auto contents = state.contents().lock();
    if (!contents)
        return std::unexpected(std::string("failed to lock custom event GUI state"));
    (*contents)->channel.reset();
    (*contents)->channel = (*channel)->clone();
    // The latest cached event, if there is one, is sent to the new channel at once.
    if ((*contents)->cached_event) {
        if (auto sent = (*contents)->channel->send(*(*contents)->cached_event); !sent)
            return std::unexpected("failed to send latest custom event: " + sent.error());
    }
    return Json{{"ok", true}};
}

std::expected<Json, std::string> subscribe_backend_errors(const Json& arguments,
                                                          CommandWebView& web_view,
                                                          BackendErrors& errors) {
    auto channel = web_view.channel_from_args(arguments, "channel");
    if (!channel)
        return std::unexpected(channel.error().is_string() ? channel.error().get<std::string>()
                                                           : channel.error().dump());
    // The backend errors object takes ownership of the resolved channel.
    if (auto attached = errors.attach_channel(std::move(*channel)); !attached)
        return std::unexpected(std::move(attached.error()));
    return Json{{"ok", true}};
}

// std::round rounds halves away from zero, e.g. 640.5 becomes 641 and -0.5 becomes -1.
double round_half_away(double v) {
    return std::round(v);
}

// What request_gui_resize holds.
struct ResizeTargets {
    std::shared_ptr<Guarded<double>> shared_scale_factor;
    std::shared_ptr<const HostExtension<clap_host_gui>> host_gui;
    std::shared_ptr<Guarded<GuiSize>> shared_gui_size;
    GuiSizeSpec size_limits;
    std::shared_ptr<std::atomic<bool>> instance_alive;
};

std::expected<Json, std::string> request_gui_resize(const Json& arguments, CommandWebView& web_view,
                                                    const ResizeTargets& targets) {
    auto request =
        read_command_argument<RequestGuiResizeRequest>("request_gui_resize", arguments, "request");
    if (!request)
        return std::unexpected(std::move(request.error()));
    // Rounded to whole logical pixels before clamping.
    double width = round_half_away(request->width);
    double height = round_half_away(request->height);
    double scale = 1.0;
    // The scale is read under the lock; if locking fails the request fails before the host is
    // asked.
    if (auto shared = targets.shared_scale_factor->lock())
        scale = **shared;
    else
        return std::unexpected(std::string("failed to lock shared scale"));
    const HostExtension<clap_host_gui>& host_gui = *targets.host_gui;
    if (host_gui.extension == nullptr)
        return std::unexpected(std::string("Host does not expose CLAP GUI extension"));
    const GuiSizeSpec& limits = targets.size_limits;
    // Clamped to the spec's limits, e.g. a width of 50 with a minimum of 200 becomes 200.
    width = std::clamp(width, limits.min.width, limits.max.width);
    height = std::clamp(height, limits.min.height, limits.max.height);
    // editor_bounds turns the logical size and scale into the physical bounds given to the host
    // and the web view.
    const EditorBounds physical = editor_bounds(GuiSize{width, height}, scale);
    // The host may answer with set_size before it returns; that size is stored
    // first and this one only where the host accepted it.
    if (!targets.instance_alive->load() || host_gui.extension->request_resize == nullptr ||
        !host_gui.extension->request_resize(host_gui.host, physical.width, physical.height))
        return std::unexpected(std::string("Host rejected GUI resize request"));
    // The logical size is stored only after the host accepted it.
    if (auto shared = targets.shared_gui_size->lock())
        **shared = GuiSize{width, height};
    else
        return std::unexpected(std::string("failed to lock shared gui size"));
    // The web view is resized last, after the stored size is updated.
    if (auto bounds = web_view.set_bounds(physical); !bounds)
        return std::unexpected("set_bounds failed: " + bounds.error());
    // The reply gives the rounded, clamped logical size, which may differ from the one asked for.
    return Json{{"height", height}, {"ok", true}, {"width", width}};
}

// Adapts a synchronous string-error result to a ready future.
Future<CommandOutcome> answered(std::expected<Json, std::string> result) {
    if (!result)
        return failed_at_once(std::move(result.error()));
    return ready(CommandOutcome(std::move(*result)));
}

// Every request-carrying command reads its payload from the "request" argument.
template <class Request>
std::expected<Request, std::string> read_request_argument(std::string_view command,
                                                          const Json& arguments) {
    return read_command_argument<Request>(command, arguments, "request");
}

}  // namespace

// Without a gui section in the specification, the default size spec is used.
GuiCommandTargets gui_command_targets(const AdapterMainThread& main,
                                      std::shared_ptr<EditorSession> session) {
    const auto& gui = main.shared->specification.gui;
    return GuiCommandTargets{main.shared->specification.name,
                             main.device_slot,
                             main.gui_operation_queue,
                             main.param_table,
                             main.parameter_events,
                             main.host_params,
                             main.custom_event_gui_state,
                             main.backend_errors,
                             main.host_gui,
                             gui ? gui->size : kDefaultGuiSizeSpec,
                             main.shared_gui_size,
                             main.shared_scale_factor,
                             main.instance_alive,
                             std::move(session)};
}

// Each lambda captures its own copies of the handles, so the handler holds them independently of
// targets.
void register_gui_commands(CommandHandler& handler, const GuiCommandTargets& targets) {
    handler.register_command(
        "init_gui_state",
        [name = targets.plugin_name, slot = targets.device_slot, queue = targets.queue,
         table = targets.param_table](const Json&, const CommandWebViewHandle&) {
            return init_gui_state(name, slot, queue, table);
        });
    handler.register_command(
        "subscribe_param_updates",
        [gui_channel = targets.session->gui_channel(), slot = targets.device_slot,
         queue = targets.queue,
         table = targets.param_table](const Json& arguments, const CommandWebViewHandle& web_view) {
            return subscribe_param_updates(arguments, *web_view, *gui_channel, slot, queue, table);
        });
    handler.register_command("subscribe_custom_events", [state = targets.custom_event_gui_state](
                                                            const Json& arguments,
                                                            const CommandWebViewHandle& web_view) {
        return answered(subscribe_custom_events(arguments, *web_view, *state));
    });
    handler.register_command("subscribe_backend_errors", [errors = targets.backend_errors](
                                                             const Json& arguments,
                                                             const CommandWebViewHandle& web_view) {
        return answered(subscribe_backend_errors(arguments, *web_view, *errors));
    });
    handler.register_command(
        "write_gui_log", [](const Json& arguments, const CommandWebViewHandle&) {
            auto request = read_request_argument<WriteGuiLogRequest>("write_gui_log", arguments);
            if (!request)
                return failed_at_once(std::move(request.error()));
            log_gui_message(*request);
            return ready(CommandOutcome(Json{{"ok", true}}));
        });
    handler.register_command(
        "focus_host_window", [](const Json&, const CommandWebViewHandle& web_view) {
            if (auto focused = web_view->focus(); !focused)
                return failed_at_once("focus_parent failed: " + focused.error());
            return ready(CommandOutcome(Json{{"ok", true}}));
        });
    handler.register_command("request_gui_resize",
                             [resize = ResizeTargets{targets.shared_scale_factor, targets.host_gui,
                                                     targets.shared_gui_size, targets.size_limits,
                                                     targets.instance_alive}](
                                 const Json& arguments, const CommandWebViewHandle& web_view) {
                                 return answered(request_gui_resize(arguments, *web_view, resize));
                             });
    handler.register_command(
        "apply_param_change",
        [change = ParamChangeTargets{targets.param_table, targets.parameter_events,
                                     targets.device_slot, targets.host_params, targets.queue,
                                     targets.instance_alive, targets.session}](
            const Json& arguments, const CommandWebViewHandle&) {
            auto request =
                read_request_argument<ApplyParamChangeRequest>("apply_param_change", arguments);
            if (!request)
                return failed_at_once(std::move(request.error()));
            // The document is read when the command is dispatched, before the coroutine waits for
            // its turn.
            return apply_param_change(std::move(*request), change, change.session->document());
        });
    handler.register_command(
        "execute_device_command",
        [slot = targets.device_slot, queue = targets.queue, table = targets.param_table](
            const Json& arguments, const CommandWebViewHandle&) {
            auto request =
                read_request_argument<ExecuteCommandRequest>("execute_device_command", arguments);
            if (!request)
                return failed_at_once(std::move(request.error()));
            return execute_device_command(std::move(request->command), slot, queue, table);
        });
}

namespace {

// The page's target as a log line can hold it: control characters (a line
// feed would start a record of the page's making) are written as escapes,
// everything else stays as given.
std::string escaped_target(std::string_view target) {
    std::string out;
    out.reserve(target.size());
    // Works byte by byte over the target.
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Other C0 controls and DEL are written as \x with two hex digits, e.g. byte 0x1B
            // becomes \x1B.
            out += fmt::format("\\x{:02X}", c);
        } else if (c == 0xC2 && i + 1 < target.size() &&
                   static_cast<unsigned char>(target[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(target[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls (a next-line among them).
            out += fmt::format("\\u{{{:02X}}}", static_cast<unsigned char>(target[++i]));
        } else {
            // Other bytes, multi-byte UTF-8 sequences included, are copied unchanged.
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void log_gui_message(const WriteGuiLogRequest& request) {
    // A target that is missing or only whitespace falls back to the page's default log target.
    const bool has_target =
        request.target && request.target->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
    const std::string target =
        has_target ? escaped_target(*request.target) : std::string(log_target::kGuiPage);
    std::string text = request.message;
    // Extra data is appended as compact JSON after the message.
    if (request.data)
        text += " data=" + request.data->dump();
    // Without a level the message is logged at Debug.
    log::Level level = log::Level::Debug;
    if (request.level) {
        switch (*request.level) {
            case GuiLogLevel::Trace:
                level = log::Level::Trace;
                break;
            case GuiLogLevel::Debug:
                level = log::Level::Debug;
                break;
            case GuiLogLevel::Info:
                level = log::Level::Info;
                break;
            case GuiLogLevel::Warn:
                level = log::Level::Warn;
                break;
            case GuiLogLevel::Error:
                level = log::Level::Error;
                break;
        }
    }
    // The text is passed as a format argument, so braces in the page's message are not read as
    // format syntax.
    KLOG(level, target, "{}", text);
}

}  // namespace kestrane
