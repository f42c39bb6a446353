// The device commands the editor sends as JSON objects named by "type".
#include <fmt/format.h>

#include "kestrane_device/blocking_pool.hpp"
#include "kestrane_device/diagnostic_settings_event.hpp"
#include "kestrane_device/global_settings.hpp"
#include "kestrane_device/jobs.hpp"
#include "kestrane_device/kestrane_device.hpp"

namespace kestrane {
namespace {

using Json = nlohmann::json;
using Reply = DeviceResult<std::any>;

// INVALID_ARGUMENT, used for every malformed or unknown command.
DeviceError invalid(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::InvalidArgument);
}

// Replies carry an nlohmann::json inside std::any; empty_reply holds no value, for commands that
// return nothing.
Reply json_reply(Json value) {
    return std::any(std::move(value));
}

Reply empty_reply() {
    return std::any();
}

// Callers pass only objects: the first lookup follows the is_object check, and later lookups use
// the same object.
const Json* member(const Json& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// An unset consent is sent as JSON null rather than false.
Json consent_json(const std::optional<bool>& consent) {
    return consent ? Json(*consent) : Json(nullptr);
}

// The jobs are made outside the coroutine and awaited from a local: GCC 12
// mis-destroys lambda captures and temporaries inside a co_await operand.
Future<DeviceResult<KestraneGlobalSettings>> load_settings(BlockingPool& pool) {
    return spawn_job<KestraneGlobalSettings>(pool, [] { return load_global_settings(); });
}

// The change is moved into the job and applied by update_global_settings_job on a pool thread.
Future<DeviceResult<KestraneGlobalSettings>> update_settings(
    BlockingPool& pool, std::function<void(KestraneGlobalSettings&)> change) {
    return spawn_job<KestraneGlobalSettings>(
        pool, [change = std::move(change)] { return update_global_settings_job(change); });
}

Future<DeviceResult<void>> open_help(BlockingPool& pool, HelpTarget target,
                                     std::shared_ptr<DesktopShell> shell) {
    // The job holds its own shared_ptr to the shell, which keeps the shell alive until the job
    // ends.
    return spawn_job<void>(pool, [target = std::move(target), shell = std::move(shell)] {
        return open_help_document_job(target, *shell);
    });
}

Future<DeviceResult<void>> open_product_page(BlockingPool& pool,
                                             std::shared_ptr<DesktopShell> shell) {
    return spawn_job<void>(pool,
                           [shell = std::move(shell)] { return open_product_page_job(*shell); });
}

Future<DeviceResult<void>> build_support_file(BlockingPool& pool, SupportFileBuilder build,
                                              std::shared_ptr<DesktopShell> shell) {
    return spawn_job<void>(pool, [build = std::move(build), shell = std::move(shell)] {
        return support_file_job(build, *shell);
    });
}

}  // namespace

// Dispatches on an exact match of the "type" string. The oversampling, active-preset and telemetry
// commands answer without the pool; the settings, help, product-page and support-file commands
// await a pool job.
DeviceFuture<std::any> KestraneDevice::execute_custom_command(const std::any& command) {
    // Borrows the device and the payload until it finishes (the interface's
    // contract), so plain pointers are safe in the coroutine frame.
    return [](KestraneDevice* self, const std::any* payload) -> DeviceFuture<std::any> {
        // The pointer form of any_cast gives nullptr when the payload holds anything other than
        // nlohmann::json, so a wrong payload type becomes an error instead of an exception.
        const Json* json_payload = std::any_cast<Json>(payload);
        if (json_payload == nullptr) {
            co_return std::unexpected(invalid("Unsupported Kestrane custom command payload"));
        }
        const Json& cmd = *json_payload;
        // A non-object payload and a missing or non-string type both give the same error.
        const Json* type_member = cmd.is_object() ? member(cmd, "type") : nullptr;
        if (type_member == nullptr || !type_member->is_string()) {
            co_return std::unexpected(invalid("Unsupported Kestrane custom command: missing type"));
        }
        const std::string& type = type_member->get_ref<const std::string&>();
        // The pool is dereferenced before dispatch, so services_.pool must be set even for
        // commands that never use it.
        BlockingPool& pool = *self->services_.pool;

        if (type == "kestrane.get_oversampling") {
            co_return json_reply(self->oversampling_json());
        }
        // The reply carries the settings as stored after the change.
        if (type == "kestrane.set_oversampling") {
            if (auto r = self->set_oversampling_from_command(cmd); !r) {
                co_return std::unexpected(r.error());
            }
            co_return json_reply(self->oversampling_json());
        }
        if (type == "kestrane.get_active_preset") {
            auto reply = self->active_preset_json();
            if (!reply) {
                co_return std::unexpected(reply.error());
            }
            co_return json_reply(std::move(*reply));
        }
        if (type == "kestrane.set_active_preset") {
            const Json* id = member(cmd, "preset_id");
            if (id == nullptr || !id->is_string()) {
                co_return std::unexpected(invalid("Active preset id must be a string"));
            }
            // Unlike a restore, this notifies the host.
            if (auto r = self->update_active_preset(id->get<std::string>(), true); !r) {
                co_return std::unexpected(r.error());
            }
            auto reply = self->active_preset_json();
            if (!reply) {
                co_return std::unexpected(reply.error());
            }
            co_return json_reply(std::move(*reply));
        }
        if (type == "kestrane.get_preset_change_snap_adjust") {
            // The settings are loaded again on each request; the device keeps no copy.
            auto load = load_settings(pool);
            auto settings = co_await std::move(load);
            if (!settings) {
                co_return std::unexpected(settings.error());
            }
            co_return json_reply(Json{{"preset_change_snap_adjust_enabled",
                                       settings->preset_change_snap_adjust_enabled}});
        }
        if (type == "kestrane.set_preset_change_snap_adjust_settings") {
            const Json* flag = member(cmd, "preset_change_snap_adjust_enabled");
            if (flag == nullptr || !flag->is_boolean()) {
                co_return std::unexpected(
                    invalid("Preset Change Snap Adjust enabled flag is required"));
            }
            const bool enabled = flag->get<bool>();
            auto update = update_settings(pool, [enabled](KestraneGlobalSettings& settings) {
                settings.preset_change_snap_adjust_enabled = enabled;
            });
            if (auto saved = co_await std::move(update); !saved) {
                co_return std::unexpected(saved.error());
            }
            co_return json_reply(Json{{"preset_change_snap_adjust_enabled", enabled}});
        }
        if (type == "kestrane.get_diagnostic_settings") {
            auto load = load_settings(pool);
            auto settings = co_await std::move(load);
            if (!settings) {
                co_return std::unexpected(settings.error());
            }
            const auto consent = settings->diagnostics.crash_reporting_consent;
            // A read also sends a DiagnosticSettingsEvent carrying the stored consent, just as a
            // successful write does.
            self->notify(
                DeviceCustomEvent::make<DiagnosticSettingsEvent>(DiagnosticSettingsEvent{consent}));
            co_return json_reply(Json{{"crash_reporting_consent", consent_json(consent)}});
        }
        if (type == "kestrane.set_diagnostic_settings") {
            const Json* flag = member(cmd, "crash_reporting_consent");
            if (flag == nullptr || !flag->is_boolean()) {
                co_return std::unexpected(
                    invalid("Diagnostic crash reporting consent flag is required"));
            }
            const bool consent = flag->get<bool>();
            auto update = update_settings(pool, [consent](KestraneGlobalSettings& settings) {
                settings.diagnostics.crash_reporting_consent = consent;
            });
            if (auto saved = co_await std::move(update); !saved) {
                co_return std::unexpected(saved.error());
            }
            // The event is sent only after the save succeeds; a failed save returns its error and
            // sends nothing.
            self->notify(
                DeviceCustomEvent::make<DiagnosticSettingsEvent>(DiagnosticSettingsEvent{consent}));
            co_return json_reply(Json{{"crash_reporting_consent", consent}});
        }
        if (type == "kestrane.reset_telemetry_maxima") {
            // This acts directly on the telemetry block shared with the processors and needs no
            // pool job.
            self->telemetry_->reset_maxima();
            co_return empty_reply();
        }
        if (type == "kestrane.open_help_document") {
            const Json* locale_member = member(cmd, "locale");
            // A missing or non-string locale falls back to "en". help_target_for is evaluated as
            // an argument, so the search for the help file on disk runs on the calling thread, and
            // only the opening runs on the pool.
            const std::string locale = (locale_member != nullptr && locale_member->is_string())
                                           ? locale_member->get<std::string>()
                                           : std::string("en");
            auto job =
                open_help(pool, help_target_for(self->plugin_path_, locale), self->services_.shell);
            auto opened = co_await std::move(job);
            if (!opened) {
                co_return std::unexpected(opened.error());
            }
            co_return empty_reply();
        }
        if (type == "kestrane.open_product_page") {
            auto job = open_product_page(pool, self->services_.shell);
            auto opened = co_await std::move(job);
            if (!opened) {
                co_return std::unexpected(opened.error());
            }
            co_return empty_reply();
        }
        if (type == "kestrane.generate_support_file") {
            // The job gets copies of the device's archive builder and shell.
            auto job =
                build_support_file(pool, self->services_.build_support_file, self->services_.shell);
            auto built = co_await std::move(job);
            if (!built) {
                co_return std::unexpected(built.error());
            }
            co_return empty_reply();
        }
        // Any other type is refused and the message names it, for example "Unsupported Kestrane
        // custom command: kestrane.foo".
        co_return std::unexpected(
            invalid(fmt::format("Unsupported Kestrane custom command: {}", type)));
    }(this, &command);
}

}  // namespace kestrane
