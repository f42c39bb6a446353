#pragma once
// UTF-8 checks and conversions for file names and environment values. Paths are
// bytes on Linux and UTF-16 on Windows; log text is always UTF-8.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::text {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strict: nullopt on an unpaired surrogate. Lossy: U+FFFD in its place.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
std::string utf16_to_utf8_lossy(std::u16string_view units);
std::optional<std::u16string> utf8_to_utf16(std::string_view bytes);

// Code points of UTF-8 text (invalid sequences become U+FFFD) and back.
std::u32string utf8_to_utf32_lossy(std::string_view bytes);
std::string utf32_to_utf8(std::u32string_view code_points);

// A path's text as UTF-8: nullopt when it is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& path);
// A path's text with unrepresentable characters replaced.
std::string path_utf8_lossy(const std::filesystem::path& path);
// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace kestrane::text
