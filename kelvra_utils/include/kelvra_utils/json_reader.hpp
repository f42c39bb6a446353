#pragma once
// The strict JSON reader shared by every reader of stored or received JSON
// (settings file, project state, device commands, editor requests).
//
// nlohmann's own parser is too lenient for these: it keeps the last of two
// duplicate members and skips a byte-order mark. This reader accepts exactly
// one JSON value surrounded only by JSON white space (blank, tab, line feed,
// carriage return), refuses duplicate members at any depth, refuses numbers
// that do not fit a double, and refuses nesting deeper than `kMaxJsonDepth`
// (the parse itself never recurses, so deep input cannot overflow the stack).
//
// Errors are descriptions for people; callers put them after their own text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::json {

inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value, or a description of why the text is not acceptable.
std::expected<nlohmann::json, std::string> read_json(std::string_view text);

// How a record's members may be given.
struct RecordShape {
    // Member names in declared order.
    std::initializer_list<std::string_view> members;
    // Members with other names: skipped, or a fault.
    bool reject_unknown = false;
    // Whether the record may also be an array of its member values in
    // declared order, with at least `min_array_length` entries.
    bool accept_array = false;
    std::size_t min_array_length = 0;
};

// The record's member values by declared position (nullptr where absent), or
// a description of the fault (not an object or accepted array, an unknown
// member that the shape refuses, an array of the wrong length).
std::expected<std::vector<const nlohmann::json*>, std::string> record_members(
    const nlohmann::json& value, const RecordShape& shape);

// Typed member reads: `value` is the member (nullptr when absent), `name` its
// name for the description.
std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json* value,
                                                   std::string_view name);
std::expected<bool, std::string> read_bool(const nlohmann::json* value, std::string_view name);
std::expected<std::string, std::string> read_string(const nlohmann::json* value,
                                                    std::string_view name);

// A JSON value's kind in words ("a string", "an integer", ...).
std::string_view describe_kind(const nlohmann::json& value);

}  // namespace kestrane::json
