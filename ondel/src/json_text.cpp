#include "ondel/json_text.hpp"

#include <exception>

namespace kestrane::ondel {

std::expected<std::string, std::string> compact_json(const nlohmann::json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace kestrane::ondel
