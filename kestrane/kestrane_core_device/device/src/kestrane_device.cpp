/*
 * Implements the device the host drives. It keeps the parameter cells, the telemetry record and
 * the current channel count, and gives the first two to every processor it creates. The
 * constructor starts the telemetry poll with a shared alive flag, and the destructor clears that
 * flag. Parameter rules, text conversion and listing order come from the parameters module. The
 * pro flag, fixed at construction, decides which ids are listed and how choice values are stored.
 * The future-returning calls complete at once by wrapping the synchronous result with ready.
 */
#include "kestrane_device/kestrane_device.hpp"

#include <fmt/format.h>

#include "kestrane_processor/clip_processor.hpp"
#include "kestrane_device/parameters.hpp"

namespace kestrane {
namespace {

// Error used for each rejected port layout; it carries InvalidArgument.
DeviceError invalid(std::string message) {
    return DeviceError(std::move(message), DeviceStatusCode::InvalidArgument);
}

// Value-to-text without the device: the texts depend only on the id.
class ClipperValueFormatter final : public ParamValueFormatter {
  public:
    // Unknown ids and NaN numeric values come back as the errors parameter_value_to_text builds.
    std::expected<std::string, DeviceError> format(std::uint32_t param_id,
                                                   double value) const override {
        return parameter_value_to_text(param_id, value);
    }
};

// The fourth field of PortDescription is always 0 for these ports.
PortDescription port(std::string name, std::string short_name, std::uint64_t channels) {
    return PortDescription{std::move(name), std::move(short_name), channels, 0};
}

}  // namespace

KestraneDevice::KestraneDevice(HostNotifierHandle host_notifier, bool pro,
                               std::optional<std::filesystem::path> plugin_path,
                               DeviceServices services)
    : pro_(pro),
      plugin_path_(std::move(plugin_path)),
      telemetry_(make_telemetry_block(kTraceBufferSlots)),
      host_notifier_(std::move(host_notifier)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      services_(std::move(services)) {
    // The poll gets handles to alive_, telemetry_ and host_notifier_ plus the timer service.
    // parameter_state_ and active_preset_ are created after it is scheduled and are not part of
    // its state.
    schedule_telemetry_poll(
        TelemetryPollState{alive_, telemetry_, host_notifier_, services_.schedule_timer});
    parameter_state_ = std::make_shared<KestraneParameterState>();
    active_preset_ = std::make_unique<ActivePresetCell>(std::string(kInitialPresetId));
}

KestraneDevice::~KestraneDevice() {
    // A poll that runs later sees the flag and ends without re-arming; its
    // own handles keep the meter record and the notifier valid until then.
    alive_->store(false);
}

void KestraneDevice::notify(DeviceNotification notification) const {
    if (host_notifier_) {
        (*host_notifier_)(std::move(notification));
    }
}

// Each processor shares parameter_state_ and telemetry_ with the device, so the cells that
// set_parameter writes are the ones the processor was given.
DeviceResult<std::unique_ptr<DeviceProcessor>> KestraneDevice::create_processor(
    std::uint64_t max_frames, double sample_rate) {
    telemetry_->set_sample_rate(sample_rate);
    // The next poll then reports the new rate even before audio runs.
    telemetry_->increment_sequence();
    return std::unique_ptr<DeviceProcessor>(
        std::make_unique<ClipProcessor>(parameter_state_, telemetry_, max_frames, sample_rate));
}

// Destroying the processor is the whole release, so this returns success unconditionally.
DeviceResult<void> KestraneDevice::release_processor(std::unique_ptr<DeviceProcessor> processor) {
    processor.reset();
    return {};
}

DeviceResult<PortLayout> KestraneDevice::audio_ports() {
    PortLayout layout;
    // Both ports take channel_count_, which apply_audio_port_configuration sets once a layout
    // passes its checks.
    layout.inputs.push_back(port("Input", "In", channel_count_));
    layout.outputs.push_back(port("Output", "Out", channel_count_));
    return layout;
}

// No note ports and no alternative audio layouts are offered.
DeviceResult<NotePortLayout> KestraneDevice::note_ports() {
    return NotePortLayout{};
}

DeviceResult<std::vector<PortLayout>> KestraneDevice::audio_port_configurations() {
    return std::vector<PortLayout>{};
}

DeviceResult<void> KestraneDevice::apply_audio_port_configuration(const PortLayout& requested) {
    // Checks run in order, and the first broken rule names the error: two inputs with one output
    // fail the count check, stereo in with mono out fails the match check, and six matching
    // channels fail the mono-or-stereo check. channel_count_ changes only when all of them pass.
    if (requested.inputs.empty()) {
        return std::unexpected(invalid("Kestrane requires one audio input port"));
    }
    if (requested.outputs.empty()) {
        return std::unexpected(invalid("Kestrane requires one audio output port"));
    }
    if (requested.inputs.size() != 1 || requested.outputs.size() != 1) {
        return std::unexpected(
            invalid("Kestrane supports exactly one input port and one output port"));
    }
    const std::uint64_t channels = requested.inputs[0].channel_count;
    if (channels != requested.outputs[0].channel_count) {
        return std::unexpected(invalid("Kestrane requires matching input/output channel counts"));
    }
    if (channels != 1 && channels != 2) {
        return std::unexpected(invalid(fmt::format(
            "Kestrane supports only mono or stereo audio ports, got {} channels", channels)));
    }
    channel_count_ = channels;
    return {};
}

DeviceResult<void> KestraneDevice::set_parameter(std::uint32_t param_id, double value) {
    // Unknown ids and NaN numeric values stop here, so the cell only ever receives a value that
    // parameter_value_to_store has clamped or snapped.
    auto stored = parameter_value_to_store(param_id, value, pro_);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    parameter_state_->parameter(param_id)->store(*stored);
    return {};
}

DeviceResult<double> KestraneDevice::get_parameter(std::uint32_t param_id) const {
    const auto* cell = parameter_state_->parameter(param_id);
    if (cell == nullptr) {
        return std::unexpected(unknown_parameter_error(param_id));
    }
    return cell->load();
}

std::vector<ParameterInfo> KestraneDevice::parameter_infos() const {
    std::vector<ParameterInfo> infos;
    // The list holds five ids for the standard device and eight for pro; only pro lists the Type
    // and Ceiling Enabled choices.
    for (std::uint32_t id : listed_parameter_ids(pro_)) {
        const ParameterSpec& spec = *find_parameter(id);
        ParameterInfo info;
        info.name = std::string(spec.name);
        info.default_text = std::string(spec.default_text);
        info.id = id;
        if (spec.unit == ParameterUnit::Choice) {
            ChoiceParameter choice;
            for (std::string_view label : parameter_labels(id)) {
                choice.labels.emplace_back(label);
            }
            info.kind = std::move(choice);
        } else {
            NumericParameter numeric;
            // Range texts are the formatted ends of 0..1, e.g. Input Gain gives -12.0 dB and 36.0
            // dB. value() cannot fail here, because listed ids are known and 0 and 1 are not NaN.
            numeric.min_text = parameter_value_to_text(id, 0.0).value();
            numeric.max_text = parameter_value_to_text(id, 1.0).value();
            numeric.default_normalized = spec.default_value;
            info.kind = std::move(numeric);
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

DeviceFuture<void> KestraneDevice::set_parameter_base_value(std::uint32_t param_id, double value) {
    // The future is complete on return; ready wraps the synchronous result, error included.
    return ready(set_parameter(param_id, value));
}

DeviceFuture<double> KestraneDevice::get_parameter_base_value(std::uint32_t param_id) {
    return ready(get_parameter(param_id));
}

DeviceFuture<double> KestraneDevice::get_parameter_value(std::uint32_t param_id) {
    // No value beyond the base value.
    return get_parameter_base_value(param_id);
}

DeviceFuture<std::vector<ParameterInfo>> KestraneDevice::list_parameter_info() {
    return ready(DeviceResult<std::vector<ParameterInfo>>(parameter_infos()));
}

DeviceFuture<std::string> KestraneDevice::value_to_text(std::uint32_t param_id, double value) {
    // Text conversion ignores pro_, so the standard device still formats and parses Type and
    // Ceiling Enabled.
    return ready(parameter_value_to_text(param_id, value));
}

DeviceFuture<double> KestraneDevice::text_to_value(std::uint32_t param_id, std::string text) {
    return ready(parameter_text_to_value(param_id, text));
}

ParamValueFormatterHandle KestraneDevice::value_text_formatter() {
    // A fresh formatter per call; it holds no device state, so it can outlive the device.
    return std::make_shared<const ClipperValueFormatter>();
}

}  // namespace kestrane
