#pragma once

#include <string>
#include <string_view>

namespace kestrane::ondel {

// The page scripts, each beginning and ending with a line feed.
std::string_view internals_script();
std::string_view channel_script();
std::string_view invoke_script();

// The bootstrap injected into every document: internals, channel and, with a
// command handler, invoke, joined by single line feeds.
std::string build_init_script(bool has_command_handler);

}  // namespace kestrane::ondel
