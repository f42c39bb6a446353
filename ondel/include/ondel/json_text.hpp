#pragma once
// The compact JSON text of a value as the page receives it. Invalid UTF-8 in
// a string is written with replacement characters (U+FFFD) rather than
// failing, so a reply or message with a bad byte still arrives.

#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrane::ondel {

// The text, or the JSON writer's error text.
std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

// The page's JSON.stringify writes an unpaired UTF-16 surrogate as an escape
// ("\ud800"), which is valid JSON text but no character. Rewrites each such
// escape inside a string as "\ufffd", in place (the texts have the same
// length); well-formed pairs and everything outside strings stay as they are.
// Answers how many escapes were rewritten.
std::size_t replace_lone_surrogate_escapes(std::string& json_text);

}  // namespace kestrane::ondel
