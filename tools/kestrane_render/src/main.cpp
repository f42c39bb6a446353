// kestrane_render: renders a WAV file (or the built-in test signal) through a
// CLAP plug-in file in the project's test host, with parameters set by their
// display texts, writes the result as a WAV file and prints a short report.

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io/level_stats.hpp"
#include "audio_io/test_signal.hpp"
#include "audio_io/wav_file.hpp"
#include "clap_test_host/clap_library.hpp"
#include "clap_test_host/main_thread.hpp"
#include "clap_test_host/plugin_instance.hpp"
#include "clap_test_host/renderer.hpp"
#include "clap_test_host/test_host.hpp"
#include "kestrane_render/render_command.hpp"
#include "kestrane_render/render_report.hpp"

namespace {

using namespace kestrane;

// Two-pass conversion. The first call returns the size including the terminating NUL, so the
// string gets n - 1 characters and the second call writes the NUL into the string's own terminator
// slot. A size query that fails (n of 0) gives an empty string.
std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse conversion, sized the same way. Arguments stay UTF-8 inside the program and are
// widened again only where a path is opened.
std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n - 1) : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

// Every setup failure prints one prefixed line and returns 1. Status 2 is reserved for a render
// that ran but reported a problem.
int fail(const std::string& message) {
    std::fprintf(stderr, "kestrane_render: %s\n", message.c_str());
    return 1;
}

/// Loads, renders and reports; the library stays loaded until the plug-in is gone.
int run(const render::RenderCommand& cmd, test_host::ClapLibrary& library) {
    const auto* factory = library.plugin_factory();
    // Only the factory's first descriptor is read. A file with no plug-ins is rejected before any
    // host is built.
    if (factory == nullptr || factory->get_plugin_count(factory) == 0) {
        return fail("the plug-in file offers no plug-in factory");
    }
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    // --plugin-id wins over the first descriptor's id. With neither, the id passed to create is an
    // empty string.
    const std::string plugin_id =
        cmd.plugin_id.value_or(descriptor != nullptr ? descriptor->id : "");

    test_host::HostOptions options;
    options.name = "kestrane_render";
    options.echo_log = true;
    // The plug-in is created against host.clap() and declared after the host, so, since locals are
    // destroyed in reverse order, the host outlives the plug-in instance.
    test_host::TestHost host(options);
    auto created = test_host::PluginInstance::create(factory, host.clap(), plugin_id.c_str());
    if (!created) {
        return fail(created.error());
    }
    test_host::PluginInstance plugin = std::move(*created);
    if (!plugin.init()) {
        return fail("plugin.init failed");
    }

    // The input.
    audio_io::AudioData input;
    std::string input_name;
    audio_io::SampleFormat format = audio_io::SampleFormat::Float32;
    if (cmd.input_path) {
        auto wav = audio_io::read_wav_file(test_host::path_from_argument(wide(*cmd.input_path)));
        if (!wav) {
            return fail(wav.error());
        }
        input = std::move(wav->audio);
        format = wav->format;
        input_name = *cmd.input_path;
    } else {
        audio_io::TestSignalSpec spec;
        spec.sample_rate = cmd.signal_rate;
        spec.seconds = cmd.signal_seconds;
        input = audio_io::make_test_signal(spec);
        input_name = "built-in test signal";
    }
    format = cmd.output_format.value_or(format);

    // Parameters by display text, applied through the host's flush while inactive.
    test_host::InputEventList settings;
    // Settings are resolved in command order. The first unknown name fails with every parameter
    // name joined by ", ", and the first text the plug-in refuses also fails. Each accepted value
    // is queued as an event at time 0.
    for (const auto& s : cmd.settings) {
        const auto param = plugin.find_param(s.name);
        if (!param) {
            std::string names;
            for (const auto& p : plugin.param_infos()) {
                names += (names.empty() ? "" : ", ") + p.name;
            }
            return fail("no parameter named '" + s.name + "' (the plug-in has: " + names + ")");
        }
        const auto value = plugin.text_to_value(param->id, s.text);
        if (!value) {
            return fail("the plug-in does not accept '" + s.text + "' for " + s.name);
        }
        settings.push(test_host::param_value_event(0, param->id, *value).header);
    }
    test_host::OutputEventList flushed;
    // The flush runs only when something was set, and before activation, so the values are in
    // force from the first block. With no --set, a plug-in lacking the params extension still
    // renders.
    if (settings.size() > 0 && !plugin.flush_params(settings, flushed)) {
        return fail("the plug-in has no params extension");
    }

    if (!plugin.activate(input.sample_rate, 1, cmd.block_frames)) {
        return fail("activate failed");
    }
    // Processing runs on a separate worker thread whose id is given to the host before rendering.
    // run returns the lambda's result, which is used straight after, so the reference captures
    // stay valid.
    test_host::WorkerThread audio_thread;
    host.set_audio_thread(audio_thread.id());
    test_host::RenderOptions render_options;
    // Matches the block size passed to activate above, so no render block is longer than that.
    render_options.max_frames = cmd.block_frames;
    const auto result =
        audio_thread.run([&] { return test_host::render(plugin, input.channels, render_options); });
    // Deactivation comes before writing the file and reading parameters back for the report.
    plugin.deactivate();

    audio_io::AudioData output;
    output.sample_rate = input.sample_rate;
    output.channels = result.output;
    if (auto written = audio_io::write_wav_file(
            test_host::path_from_argument(wide(cmd.output_path)), output, format);
        !written) {
        return fail(written.error());
    }

    render::RenderReport report;
    // A missing descriptor or name shows as "?".
    report.plugin = std::string(descriptor && descriptor->name ? descriptor->name : "?") + " (" +
                    plugin_id + ")";
    report.input = input_name;
    report.output = cmd.output_path + ", " + std::string(audio_io::sample_format_name(format));
    report.sample_rate = input.sample_rate;
    report.frames = input.frames();
    report.block_frames = cmd.block_frames;
    report.input_levels = audio_io::measure_levels(input);
    report.output_levels = audio_io::measure_levels(output);
    // Values are read back after rendering, in the plug-in's parameter order. A value or text the
    // plug-in cannot give shows as "?".
    for (const auto& p : plugin.param_infos()) {
        const auto value = plugin.param_value(p.id);
        const auto text = value ? plugin.value_to_text(p.id, *value) : std::nullopt;
        report.params.emplace_back(p.name, text.value_or("?"));
    }
    report.gain_reduction_db = audio_io::largest_gain_reduction_db(
        input, output, render::makeup_gain_db(report.params), input.sample_rate / 50);
    report.blocks = result.blocks;
    // Only integer formats clamp. Every sample above 1.0 in magnitude is counted over all
    // channels, and NaN compares false, so it is not counted.
    if (format != audio_io::SampleFormat::Float32) {
        for (const auto& ch : output.channels) {
            for (const double x : ch) {
                report.clamped_in_file += std::abs(x) > 1.0 ? 1 : 0;
            }
        }
    }
    report.problem = result.first_problem;
    std::fputs(render::format_report(report).c_str(), stdout);
    // The file and report are produced either way. The exit status is 0 only when every block was
    // clean, else 2.
    return result.clean() ? 0 : 2;
}

}  // namespace

// Wide arguments are converted once to UTF-8, skipping the program name.
int wmain(int argc, wchar_t** argv) {
    test_host::exit_on_crash();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8(argv[i]));
    }
    // Only the first argument is checked for help, so "--help" later is an unknown option. No
    // arguments at all prints usage to stderr with status 1.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(render::render_usage().data(), args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    const auto cmd = render::parse_render_command(args);
    if (!cmd) {
        std::fprintf(stderr, "kestrane_render: %s\n%s", cmd.error().c_str(),
                     render::render_usage().data());
        return 1;
    }
    auto library =
        test_host::ClapLibrary::load(test_host::path_from_argument(wide(cmd->plugin_path)));
    if (!library) {
        return fail(library.error());
    }
    // The library is initialised before run and deinitialised after it returns, failed or not. The
    // plug-in instance is already destroyed inside run by then.
    if (!(*library)->init()) {
        return fail("clap_entry.init failed");
    }
    const int status = run(*cmd, **library);
    (*library)->deinit();
    return status;
}
