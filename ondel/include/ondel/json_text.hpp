#pragma once
// The compact JSON text of a value as the page receives it. Invalid UTF-8 in
// a string is written with replacement characters (U+FFFD) rather than
// failing, so a reply or message with a bad byte still arrives.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::ondel {

// The text, or the JSON writer's error text.
std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

}  // namespace kestrane::ondel
