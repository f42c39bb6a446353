#pragma once
// Custom schemes are served under host names "<name>." of an ordinary scheme
// (the intercept scheme, "http" or "https"); these helpers map addresses
// between the two forms.

#include <string>
#include <string_view>

namespace kestrane::webview_host {

// "https" when the builder asks for it, else "http".
std::string_view intercept_scheme(bool https_scheme);

// Every "<name>://" becomes "<scheme>://<name>.".
std::string to_custom_protocol_url(std::string_view url, std::string_view scheme,
                                   std::string_view name);
// Every "<scheme>://<name>." becomes "<name>://".
std::string from_custom_protocol_url(std::string_view uri, std::string_view scheme,
                                     std::string_view name);
// "<scheme>://<name>.*"
std::string custom_protocol_filter(std::string_view scheme, std::string_view name);
// Whether `uri` begins with "<scheme>://<name>.".
bool custom_protocol_uri_matches(std::string_view uri, std::string_view scheme,
                                 std::string_view name);

// Every occurrence of `from`, left to right and without overlap, replaced.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kestrane::webview_host
