/*
 * Turns the program's arguments into a RenderCommand, returning each error as text instead of
 * throwing. Options that take a value consume the next argument, and the first argument that is
 * not an option becomes the plug-in file. parse_render_command sends each --set through
 * parse_param_setting, --format through audio_io::parse_sample_format and the numeric options
 * through parse_number. An option that is absent keeps the default from the RenderCommand
 * initialisers. A repeated single-valued option keeps its last value, while --set entries pile up
 * in command order.
 */
#include "kestrane_render/render_command.hpp"

#include <charconv>
#include <cmath>

namespace kestrane::render {
namespace {

// Only spaces and tabs count as blanks. The result is a view into the argument, so callers copy it
// into a std::string at once.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The whole text must be consumed and the value must lie in [min, max], both ends included.
// std::from_chars takes no leading blanks or '+', so " 64" and "+64" fail. A value too large for T
// gives an error code and is rejected too.
template <class T>
std::expected<T, std::string> parse_number(std::string_view option, std::string_view text, T min,
                                           T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For double a NaN fails both comparisons, so the negated range check also rejects it.
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= min && value <= max)) {
        // std::to_string prints doubles with six decimals, so --seconds errors read "from 0.010000
        // to 600.000000".
        return std::unexpected(std::string(option) + " needs a number from " + std::to_string(min) +
                               " to " + std::to_string(max) + ", not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

std::expected<ParamSetting, std::string> parse_param_setting(std::string_view argument) {
    // The split is at the first '=', so the text may itself hold '=': "A=B=C" gives name "A" and
    // text "B=C". A text that is empty after trimming is accepted here and left to the plug-in to
    // judge.
    const size_t eq = argument.find('=');
    if (eq == std::string_view::npos) {
        return std::unexpected("--set needs \"Name=text\", not '" + std::string(argument) + "'");
    }
    ParamSetting s{std::string(trim(argument.substr(0, eq))),
                   std::string(trim(argument.substr(eq + 1)))};
    // Catches "=5" and " =5", whose name trims to nothing.
    if (s.name.empty()) {
        return std::unexpected("--set '" + std::string(argument) + "' names no parameter");
    }
    return s;
}

std::expected<RenderCommand, std::string> parse_render_command(
    const std::vector<std::string>& args) {
    RenderCommand cmd;
    bool have_plugin = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value so the loop does not read it again as an argument. An option
        // given last, with nothing after it, yields "<option> needs a value".
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= args.size()) {
                return std::unexpected(a + " needs a value");
            }
            return args[++i];
        };
        // A value is taken as it stands even if it starts with "--": "--out --in" writes to a file
        // named "--in".
        if (a == "--in" || a == "--out" || a == "--set" || a == "--format" || a == "--block" ||
            a == "--rate" || a == "--seconds" || a == "--plugin-id") {
            const auto v = value();
            if (!v) {
                return std::unexpected(v.error());
            }
            if (a == "--in") {
                cmd.input_path = *v;
            } else if (a == "--out") {
                cmd.output_path = *v;
            } else if (a == "--set") {
                auto s = parse_param_setting(*v);
                if (!s) {
                    return std::unexpected(s.error());
                }
                cmd.settings.push_back(std::move(*s));
            } else if (a == "--format") {
                auto f = audio_io::parse_sample_format(*v);
                if (!f) {
                    return std::unexpected(f.error());
                }
                cmd.output_format = *f;
            } else if (a == "--block") {
                auto n = parse_number<uint32_t>(a, *v, 1, 16384);
                if (!n) {
                    return std::unexpected(n.error());
                }
                cmd.block_frames = *n;
            } else if (a == "--rate") {
                auto n = parse_number<uint32_t>(a, *v, 8000, 768000);
                if (!n) {
                    return std::unexpected(n.error());
                }
                cmd.signal_rate = *n;
            } else if (a == "--seconds") {
                auto n = parse_number<double>(a, *v, 0.01, 600.0);
                if (!n) {
                    return std::unexpected(n.error());
                }
                cmd.signal_seconds = *n;
            } else {
                cmd.plugin_id = *v;
            }
        } else if (a.starts_with("--")) {
            return std::unexpected("unknown option " + a);
        } else if (!have_plugin) {
            cmd.plugin_path = a;
            have_plugin = true;
        } else {
            return std::unexpected("unexpected argument '" + a + "'");
        }
    }
    // Checked after the loop so that options may come before the plug-in path.
    if (!have_plugin) {
        return std::unexpected("no plug-in file given");
    }
    return cmd;
}

// The defaults in parentheses repeat the RenderCommand initialisers and must be changed along with
// them.
std::string_view render_usage() {
    return "usage: kestrane_render <plugin.clap> [--in FILE.wav] [--out FILE.wav]\n"
           "                      [--set \"Name=display text\"]... [--format 16|24|float]\n"
           "                      [--block FRAMES] [--rate HZ] [--seconds S] [--plugin-id ID]\n"
           "Without --in, a built-in test signal is rendered: a sine rising from -24 to +6 dBFS\n"
           "with four transients, at --rate (48000) for --seconds (4).\n";
}

}  // namespace kestrane::render
