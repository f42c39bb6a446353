#pragma once
// Value-to-text for a device's parameters, callable from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core_device_interface/device_error.hpp"

namespace kestrane {

class ParamValueFormatter {
  public:
    virtual ~ParamValueFormatter() = default;

    // The same text, or the same error, as the device's `value_to_text`,
    // synchronously.
    virtual std::expected<std::string, DeviceError> format(std::uint32_t param_id,
                                                           double value) const = 0;
};

using ParamValueFormatterHandle = std::shared_ptr<const ParamValueFormatter>;

}  // namespace kestrane
