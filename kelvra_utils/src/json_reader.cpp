/*
 * Parses JSON text into an nlohmann value under stricter rules than the library's default builder,
 * then picks record members out of the result and reads them as typed values with readable
 * messages. read_json refuses a byte-order mark or NUL byte first, then drives nlohmann's SAX
 * parser with StrictBuilder. StrictBuilder assembles the tree through a stack of pointers to the
 * open containers. It stops at a duplicate key, a float that is not finite, a binary value or
 * nesting past kMaxJsonDepth, and keeps the first message. record_members maps an object's members
 * by name, or an array's elements by position, onto the slots a RecordShape declares. read_u32,
 * read_bool and read_string then check one slot each, where a null slot means the member was
 * absent.
 */
#include "kelvra_utils/json_reader.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace kestrane::json {
namespace {

using Json = nlohmann::json;

// Builds the value from nlohmann's (iterative) SAX parse, refusing what the
// default DOM builder lets through.
class StrictBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // put never returns null in this code, so scalars are always accepted; the comparison only
    // turns the pointer into the bool the SAX interface expects.
    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    // text is the number as written, used in the message; a literal such as 1e400 comes in as
    // infinity and is refused here rather than stored.
    bool number_float(number_float_t v, const string_t& text) {
        if (!std::isfinite(v))
            return fail(fmt::format("number out of range: {}", text));
        return put(Json(v)) != nullptr;
    }
    // The callback gets a mutable string, so it is moved into the value rather than copied.
    bool string(string_t& v) { return put(Json(std::move(v))) != nullptr; }
    // A binary value has no JSON text form, so any that arrives ends the parse.
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    // The size hint is ignored; open places the empty container in its parent and makes it the
    // target of the values that follow.
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // stack_.back() is the innermost open object, the one this key belongs to. Each object checks
    // only its own members, so {"a":{"a":1}} passes while {"a":1,"a":2} finds "a" on the second
    // key. The key waits in key_ until put stores its value.
    bool key(string_t& k) {
        Json& object = *stack_.back();
        if (object.contains(k))
            return fail(fmt::format("duplicate member \"{}\"", k));
        key_ = std::move(k);
        return true;
    }

    // position is the byte offset nlohmann reports; the last-token argument is not used.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        // Keep nlohmann's description without its "[json.exception...] " tag.
        std::string_view what = e.what();
        // The prefix is cut only when the message starts with the tag and has a "] " ending it;
        // any other message is kept whole.
        if (auto tag_end = what.find("] ");
            what.starts_with("[json.exception") && tag_end != std::string_view::npos) {
            what.remove_prefix(tag_end + 2);
        }
        return fail(fmt::format("{} (byte {})", what, position));
    }

    Json take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    // Stores a value where the next one belongs: as the root when nothing is open, appended to an
    // innermost array, or under key_ in an innermost object. The returned address lets open push
    // it. stack_ points only at open containers, and a container gets no new child while a child
    // of it is still open. So a push_back never moves a value that stack_ still points at.
    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // operator[] creates the member; key has already refused a name that exists, so the slot
        // is new.
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    // The depth test runs before anything is placed. With a limit of N, N nested containers are
    // accepted and the one that would make N+1 is refused.
    bool open(Json container) {
        if (stack_.size() >= kMaxJsonDepth) {
            return fail(fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
        }
        Json* placed = put(std::move(container));
        stack_.push_back(placed);
        return true;
    }

    // Pops the finished container so later values go into its parent.
    bool close() {
        stack_.pop_back();
        return true;
    }

    // Only the first message is kept, so a later report cannot replace the specific reason;
    // returning false tells the parser to stop.
    bool fail(std::string message) {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    Json root_;
    // Pointers to the open containers, innermost last; empty when the next value is the root.
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
};

// Wraps a name in double quotes for messages: n becomes "n".
std::string member_label(std::string_view name) {
    return fmt::format("\"{}\"", name);
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view text) {
    // nlohmann skips a UTF-8 byte-order mark silently; it is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(std::string("byte-order mark before the value"));
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0x"
    // would pass. A raw NUL is never valid JSON, inside a string or outside.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        // nul is the offset of the first NUL byte, reported as the byte position.
        return std::unexpected(fmt::format("NUL byte in the text (byte {})", nul));
    }
    StrictBuilder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        // Any exception the parse throws becomes the error text instead of escaping.
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) {
        std::string error = builder.error();
        // A parse can fail without any callback storing a message; this fallback keeps the error
        // text from being empty.
        if (error.empty())
            error = "invalid JSON";
        return std::unexpected(std::move(error));
    }
    return builder.take_root();
}

// The phrases carry their article so they fit after "found" in messages. Both integer kinds read
// as "an integer"; every float kind reads as a number with a fraction or exponent.
std::string_view describe_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number with a fraction or exponent";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "a non-JSON value";
    }
}

// Returns one slot per declared member, in declared order, null where nothing fills it. Object
// members are matched by name and unknown names are skipped unless reject_unknown is set. An array
// is taken only when accept_array is set, and its length must lie from min_array_length up to the
// member count. Its n elements then fill the first n slots. With members {a,b,c} and a minimum of
// 2, [1,2] gives a=1, b=2, c=null, while [1] and [1,2,3,4] are refused.
std::expected<std::vector<const Json*>, std::string> record_members(const Json& value,
                                                                    const RecordShape& shape) {
    std::vector<const Json*> found(shape.members.size(), nullptr);
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            // Linear search: when no declared name matches, index ends equal to the member count,
            // which the test below treats as unknown.
            std::size_t index = 0;
            for (std::string_view declared : shape.members) {
                if (declared == name)
                    break;
                ++index;
            }
            if (index < found.size()) {
                found[index] = &member;
            } else if (shape.reject_unknown) {
                return std::unexpected(fmt::format("unknown member \"{}\"", name));
            }
        }
        return found;
    }
    if (value.is_array() && shape.accept_array) {
        const std::size_t n = value.size();
        if (n < shape.min_array_length || n > found.size()) {
            // When the minimum equals the member count only one length fits, so the message names
            // one number, e.g. "array of 1 values, expected 3".
            if (shape.min_array_length == found.size()) {
                return std::unexpected(
                    fmt::format("array of {} values, expected {}", n, found.size()));
            }
            return std::unexpected(fmt::format("array of {} values, expected {} to {}", n,
                                               shape.min_array_length, found.size()));
        }
        for (std::size_t i = 0; i < n; ++i)
            found[i] = &value[i];
        return found;
    }
    // Reached for scalars and also for an array when accept_array is off, giving "expected an
    // object, found an array".
    return std::unexpected(fmt::format("expected an object, found {}", describe_kind(value)));
}

// A null pointer means the member was missing. A non-negative integer is checked against
// 4294967295, so 4294967296 is refused with its value in the message. A float such as 1.0 or 1e0
// is refused by kind even when it is whole.
std::expected<std::uint32_t, std::string> read_u32(const Json* value, std::string_view name) {
    if (value == nullptr)
        return std::unexpected(fmt::format("missing member {}", member_label(name)));
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v <= kMax)
            return static_cast<std::uint32_t>(v);
        return std::unexpected(
            fmt::format("{} is {}, outside 0 to {}", member_label(name), v, kMax));
    }
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        // Text with a minus sign arrives as a signed integer, and "-0" is its only in-range value;
        // every other signed value is reported as outside the range.
        if (v == 0)
            return 0u;  // "-0"
        return std::unexpected(
            fmt::format("{} is {}, outside 0 to {}", member_label(name), v, kMax));
    }
    return std::unexpected(fmt::format("{} must be an integer from 0 to {}, found {}",
                                       member_label(name), kMax, describe_kind(*value)));
}

// Same missing-member rule as read_u32; only a JSON boolean passes.
std::expected<bool, std::string> read_bool(const Json* value, std::string_view name) {
    if (value == nullptr)
        return std::unexpected(fmt::format("missing member {}", member_label(name)));
    if (value->is_boolean())
        return value->get<bool>();
    return std::unexpected(
        fmt::format("{} must be a boolean, found {}", member_label(name), describe_kind(*value)));
}

// Same missing-member rule; only a JSON string passes, and an empty string is still a string.
std::expected<std::string, std::string> read_string(const Json* value, std::string_view name) {
    if (value == nullptr)
        return std::unexpected(fmt::format("missing member {}", member_label(name)));
    if (value->is_string())
        return value->get<std::string>();
    return std::unexpected(
        fmt::format("{} must be a string, found {}", member_label(name), describe_kind(*value)));
}

}  // namespace kestrane::json
