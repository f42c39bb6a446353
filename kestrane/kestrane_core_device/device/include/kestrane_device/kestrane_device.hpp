#pragma once
// The clipper device in its two variants: the standard device
// ("kestrane.v1", five parameters) and the Pro device ("kestrane.pro.v1",
// eight parameters and custom oversampling). It owns the state that outlives
// an activation (parameter values, oversampling settings, the meter record
// and its poll, the port channel count, the active preset id) and hands out
// clip processors that share the parameter state and the meter record.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core_device_interface/device.hpp"
#include "core_device_interface/device_notification.hpp"
#include "kestrane_device/active_preset_cell.hpp"
#include "kestrane_device/device_services.hpp"
#include "kestrane_processor/kestrane_parameter_state.hpp"
#include "kestrane_processor/telemetry_block.hpp"

namespace kestrane {

inline constexpr std::string_view kInitialPresetId = "initial-state";
inline constexpr std::string_view kStateMetaKey = "kestrane.state-meta";
inline constexpr std::string_view kOversamplingKey = "kestrane.oversampling";
inline constexpr std::string_view kActivePresetKey = "kestrane.active-preset";

class KestraneDevice final : public Device {
  public:
    // Arms the telemetry poll: call on the main thread with the run loop up.
    KestraneDevice(HostNotifierHandle host_notifier, bool pro,
                   std::optional<std::filesystem::path> plugin_path, DeviceServices services);
    ~KestraneDevice() override;
    KestraneDevice(const KestraneDevice&) = delete;
    KestraneDevice& operator=(const KestraneDevice&) = delete;

    // Device
    DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(std::uint64_t max_frames,
                                                                    double sample_rate) override;
    DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor> processor) override;
    DeviceResult<PortLayout> audio_ports() override;
    DeviceResult<NotePortLayout> note_ports() override;
    DeviceResult<std::vector<PortLayout>> audio_port_configurations() override;
    DeviceResult<void> apply_audio_port_configuration(const PortLayout& requested) override;
    DeviceFuture<void> set_parameter_base_value(std::uint32_t param_id, double value) override;
    DeviceFuture<double> get_parameter_base_value(std::uint32_t param_id) override;
    DeviceFuture<double> get_parameter_value(std::uint32_t param_id) override;
    DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() override;
    DeviceFuture<std::string> value_to_text(std::uint32_t param_id, double value) override;
    DeviceFuture<double> text_to_value(std::uint32_t param_id, std::string text) override;
    ParamValueFormatterHandle value_text_formatter() override;
    DeviceFuture<ByteString> save_custom_property(std::string key) override;
    DeviceFuture<std::vector<std::string>> custom_property_keys() override;
    DeviceFuture<std::any> execute_custom_command(const std::any& command) override;
    DeviceFuture<void> restore_custom_properties(
        std::map<std::string, double> parameter_values_by_name,
        std::map<std::string, ByteString> properties) override;
    AnyConstRef as_any() const override { return AnyConstRef::of(*this); }
    AnyRef as_any() override { return AnyRef::of(*this); }

    // Parameters, synchronously (the asynchronous operations complete at once
    // with these results).
    DeviceResult<void> set_parameter(std::uint32_t param_id, double value);
    DeviceResult<double> get_parameter(std::uint32_t param_id) const;
    std::vector<ParameterInfo> parameter_infos() const;

    // Oversampling and active preset.
    nlohmann::json oversampling_json() const;
    DeviceResult<void> set_oversampling_from_command(const nlohmann::json& command);
    // Validates and stores; whether any value changed.
    DeviceResult<bool> apply_oversampling_settings(const OversamplingSettingsValue& settings);
    DeviceResult<std::string> read_active_preset() const;
    DeviceResult<nlohmann::json> active_preset_json() const;
    DeviceResult<void> update_active_preset(std::string id, bool notify_host);

    // Custom properties, synchronously.
    DeviceResult<ByteString> save_property(std::string_view key) const;
    DeviceResult<void> restore_properties(
        const std::map<std::string, double>& parameter_values_by_name,
        const std::map<std::string, ByteString>& properties);

    bool pro() const { return pro_; }
    const std::optional<std::filesystem::path>& plugin_path() const { return plugin_path_; }
    const KestraneParameterState& parameter_state() const { return *parameter_state_; }
    const std::shared_ptr<TelemetryBlock>& telemetry() const { return telemetry_; }
    std::uint64_t channel_count() const { return channel_count_; }
    ActivePresetCell& active_preset_cell() { return *active_preset_; }

  private:
    void notify(DeviceNotification notification) const;

    bool pro_;
    std::optional<std::filesystem::path> plugin_path_;
    std::shared_ptr<KestraneParameterState> parameter_state_;
    std::shared_ptr<TelemetryBlock> telemetry_;
    HostNotifierHandle host_notifier_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::uint64_t channel_count_ = 2;
    std::unique_ptr<ActivePresetCell> active_preset_;
    DeviceServices services_;
};

// Writes the active preset chunk: {"preset_id":"..."}, compact.
std::expected<ByteString, std::string> write_active_preset_state(std::string_view id);

}  // namespace kestrane
