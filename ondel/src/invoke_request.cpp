/*
 * Turns an invoke message from the page into an InvokeRequest. The message is either an object
 * with cmd, callback, error and inner, or an array in that order. When it cannot be read, the code
 * still tries to recover the error id so the caller can reject the call. It takes the id from the
 * parsed value when there is one, or from a SAX pass over the raw text when the strict reader
 * refused it. The file also formats the scripts that deliver a result or an error to the page's
 * callback table.
 */
#include "ondel/invoke_request.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kelvra_utils/json_reader.hpp"
#include "ondel/json_text.hpp"

namespace kestrane::ondel {

namespace {

// The error id of a value shaped like an invoke message whose other members
// are at fault.
std::optional<std::uint32_t> readable_error_id(const nlohmann::json& value) {
    // The object form finds members by name. The array form takes positions 1 and 2, and needs at
    // least three elements so that index 2 exists.
    const nlohmann::json* callback = nullptr;
    const nlohmann::json* error = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("callback"); it != value.end())
            callback = &*it;
        if (auto it = value.find("error"); it != value.end())
            error = &*it;
    } else if (value.is_array() && value.size() >= 3) {
        callback = &value[1];
        error = &value[2];
    }
    // The callback must read as a u32 as well: an error id alone does not make the value shaped
    // like an invoke message.
    if (!json::read_u32(callback, "callback"))
        return std::nullopt;
    auto id = json::read_u32(error, "error");
    if (!id)
        return std::nullopt;
    return *id;
}

// Reads the top-level "callback" and "error" of a JSON text without building
// the value, so that a call nested deeper than the strict reader takes can
// still be rejected. Only a text that is JSON in every other way, and only
// ids given once each, count.
class TopLevelIds {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // Every scalar is a top-level value, but only an unsigned integer carries an id, so a
    // negative, fractional or string id is counted as seen yet unreadable.
    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(number_integer_t) { return value(std::nullopt); }
    bool number_unsigned(number_unsigned_t v) { return value(v); }
    bool number_float(number_float_t, const string_t&) { return value(std::nullopt); }
    bool string(string_t&) { return value(std::nullopt); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Only keys of the root object choose the slot; keys of nested objects are passed over, since
    // their values lie at depth 2 or more.
    bool key(string_t& k) {
        if (depth_ == 1)
            slot_ = k == "callback" ? Slot::Callback : k == "error" ? Slot::Error : Slot::Other;
        return true;
    }
    // Any syntax error fails the whole parse, so no id is taken from text that is not JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    // The error id, when the text is deeper than the strict reader takes and
    // both ids could be read.
    std::optional<std::uint32_t> error_id() const {
        // A text within the depth limit was refused for some other reason and gives no id here.
        // Each id must appear exactly once and fit 32 bits: {"callback":1,"error":2,"error":3}
        // gives none.
        if (deepest_ <= json::kMaxJsonDepth || !callback_.readable() || !error_.readable())
            return std::nullopt;
        return static_cast<std::uint32_t>(*error_.value);
    }

  private:
    enum class Slot { Callback, Error, Other };
    struct Id {
        int seen = 0;
        std::optional<std::uint64_t> value;
        bool readable() const {
            return seen == 1 && value && *value <= std::numeric_limits<std::uint32_t>::max();
        }
    };

    // In an array root the position decides the slot. For ["cmd",5,7], "cmd" is index 0 (other), 5
    // is the callback and 7 is the error. In an object root the preceding key decides.
    bool value(std::optional<std::uint64_t> v) {
        if (depth_ != 1)
            return true;
        if (!root_is_object_)
            slot_ = index_ == 1 ? Slot::Callback : index_ == 2 ? Slot::Error : Slot::Other;
        ++index_;
        if (slot_ != Slot::Other) {
            Id& id = slot_ == Slot::Callback ? callback_ : error_;
            ++id.seen;
            id.value = v;
        }
        return true;
    }
    // A container opened at depth 1 is itself a top-level value, so an object in the error slot
    // counts as seen with no number. deepest_ keeps the maximum nesting, so [[[]]] gives 3.
    bool open(bool object) {
        if (depth_ == 0)
            root_is_object_ = object;
        else
            (void)value(std::nullopt);
        deepest_ = std::max(deepest_, ++depth_);
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
    bool root_is_object_ = false;
    std::size_t index_ = 0;
    Slot slot_ = Slot::Other;
    Id callback_;
    Id error_;
};

std::optional<std::uint32_t> deep_error_id(std::string_view text) {
    TopLevelIds ids;
    try {
        // Strict mode makes text after the value a failure, and any exception from the parser also
        // yields no id.
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &ids,
                                       nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return ids.error_id();
}

}  // namespace

std::expected<InvokeRequest, UnreadableInvoke> parse_invoke_request(std::string text) {
    // Unpaired surrogate escapes become U+FFFD before reading, so such a string is accepted rather
    // than refused.
    replace_lone_surrogate_escapes(text);
    auto value = json::read_json(text);
    if (!value)
        return std::unexpected(UnreadableInvoke{std::move(value.error()), deep_error_id(text)});
    const auto unreadable = [&](std::string reason) {
        return std::unexpected(UnreadableInvoke{std::move(reason), readable_error_id(*value)});
    };
    // Found members come back in the order listed, null when absent. Arrays need three elements,
    // so inner is optional in both forms.
    auto members = json::record_members(*value, {.members = {"cmd", "callback", "error", "inner"},
                                                 .accept_array = true,
                                                 .min_array_length = 3});
    if (!members)
        return unreadable(std::move(members.error()));
    const auto& found = *members;
    InvokeRequest request;
    auto cmd = json::read_string(found[0], "cmd");
    if (!cmd)
        return unreadable(std::move(cmd.error()));
    request.cmd = std::move(*cmd);
    auto callback = json::read_u32(found[1], "callback");
    if (!callback)
        return unreadable(std::move(callback.error()));
    request.callback = *callback;
    auto error = json::read_u32(found[2], "error");
    if (!error)
        return unreadable(std::move(error.error()));
    request.error = *error;
    if (const nlohmann::json* inner = found[3]) {
        if (!inner->is_object()) {
            return unreadable(
                fmt::format("\"inner\" must be an object, found {}", json::describe_kind(*inner)));
        }
        // Moved out of the value read, not copied: the arguments may be large.
        request.inner =
            value->is_object() ? std::move(value->at("inner")) : std::move(value->at(3));
    }
    return request;
}

std::string invoke_reply_script(std::uint32_t callback, std::string_view reply_json) {
    // reply_json is inserted as the call argument unchanged, so it must already be serialized
    // JSON; the error form wraps it in an Error.
    return fmt::format("window.__ONDEL_INTERNALS__.invoke[{}]({})", callback, reply_json);
}

std::string invoke_error_script(std::uint32_t error, std::string_view error_json) {
    return fmt::format("window.__ONDEL_INTERNALS__.invoke[{}](new Error({}))", error, error_json);
}

}  // namespace kestrane::ondel
