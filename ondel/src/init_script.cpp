/*
 * Joins the page scripts embedded at build time into one init script: internals first, then the
 * channel script, then the invoke script only when a command handler is present.
 */
#include "ondel/init_script.hpp"

namespace kestrane::ondel {

namespace page_scripts {
// Generated at configure time from scripts/*.js.
extern const std::string_view internals;
extern const std::string_view channel;
extern const std::string_view invoke;
}  // namespace page_scripts

std::string_view internals_script() {
    return page_scripts::internals;
}
std::string_view channel_script() {
    return page_scripts::channel;
}
std::string_view invoke_script() {
    return page_scripts::invoke;
}

std::string build_init_script(bool has_command_handler) {
    std::string script(internals_script());
    // A newline separates each piece, so a script that ends without one cannot run into the next.
    script += '\n';
    script += channel_script();
    if (has_command_handler) {
        script += '\n';
        script += invoke_script();
    }
    return script;
}

}  // namespace kestrane::ondel
