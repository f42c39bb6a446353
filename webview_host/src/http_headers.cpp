/*
 * Checks HTTP header names and values, and keeps headers in a list with case-insensitive lookup.
 * Names are lower-cased as they are appended, and lookups still compare case-insensitively, so a
 * query for Content-Type finds content-type. Duplicates are kept in order: get returns the first
 * match, get_all every match.
 */
#include "webview_host/http_headers.hpp"

#include <algorithm>

namespace kestrane::webview_host {
namespace {

char to_lower_ascii(char c) {
    // Only ASCII A to Z change, whatever the locale; bytes above 0x7F pass through untouched.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The two-range form of ranges::equal also compares lengths, so a prefix such as content never
    // matches content-type.
    return std::ranges::equal(
        a, b, [](char x, char y) { return to_lower_ascii(x) == to_lower_ascii(y); });
}

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_http_token(std::string_view text) {
    // An empty name is rejected; otherwise every byte must be a letter, a digit or one of the
    // listed symbols.
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab and every byte from 0x20 up pass, including bytes of 0x80 and above; other control
        // bytes and DEL fail, and an empty value is valid.
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

HttpHeaders::HttpHeaders(std::initializer_list<HttpHeader> headers) {
    for (const auto& h : headers)
        append(h.name, h.value);
}

void HttpHeaders::append(std::string_view name, std::string_view value) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), to_lower_ascii);
    entries_.push_back({std::move(lower), std::string(value)});
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& h : entries_) {
        if (equal_ignoring_case(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& h : entries_) {
        if (equal_ignoring_case(h.name, name))
            values.emplace_back(h.value);
    }
    return values;
}

}  // namespace kestrane::webview_host
