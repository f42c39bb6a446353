#include "clap_device_adapter/params_extension.hpp"

namespace kestrane {
namespace {

// The parameter operations are not built yet: each answers its failure result.
uint32_t params_count(const clap_plugin*) {
    return 0;
}
bool params_get_info(const clap_plugin*, uint32_t, clap_param_info*) {
    return false;
}
bool params_get_value(const clap_plugin*, clap_id, double*) {
    return false;
}
bool params_value_to_text(const clap_plugin*, clap_id, double, char*, uint32_t) {
    return false;
}
bool params_text_to_value(const clap_plugin*, clap_id, const char*, double*) {
    return false;
}
void params_flush(const clap_plugin*, const clap_input_events*, const clap_output_events*) {}

}  // namespace

const clap_plugin_params kParamsExtension{params_count,         params_get_info,
                                          params_get_value,     params_value_to_text,
                                          params_text_to_value, params_flush};

}  // namespace kestrane
