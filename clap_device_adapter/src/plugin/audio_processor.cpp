#include "clap_device_adapter/audio_processor.hpp"

#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {

// Processing is not built yet: activation is refused, so nothing below runs.
bool activate_instance(PluginInstance& instance, double, std::uint32_t, std::uint32_t) {
    host_log(instance.host, CLAP_LOG_ERROR, "activate failed: audio processing is not available");
    return false;
}
void deactivate_instance(PluginInstance& instance) {
    instance.audio_processor.reset();
}
bool start_processing_instance(PluginInstance&) {
    return true;
}
void stop_processing_instance(PluginInstance&) {}
void reset_instance(PluginInstance&) {}
clap_process_status process_instance(PluginInstance&, const clap_process*) {
    return CLAP_PROCESS_ERROR;
}

}  // namespace kestrane
