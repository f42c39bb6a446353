/*
 * Drives a plug-in through a whole input signal block by block and checks each block's output for
 * faults a host can observe. For each block, render copies the input into the host input port,
 * fills a fresh output port with sentinels, and gathers the block's events from the caller. It
 * then calls process with one input port and one output port, and checks every sample against the
 * sentinel, the original input and finiteness. Each kind of fault is counted in RenderResult, and
 * the first one is kept as text; statuses counts every status returned.
 */
#include "clap_test_host/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace kestrane::test_host {

// Returns how many blocks returned CLAP_PROCESS_ERROR, or zero when none did.
size_t RenderResult::error_blocks() const {
    const auto it = statuses.find(CLAP_PROCESS_ERROR);
    return it == statuses.end() ? 0 : it->second;
}

RenderResult render(PluginInstance& plugin, const std::vector<std::vector<double>>& input,
                    const RenderOptions& options, const BlockEventSource& events) {
    RenderResult result;
    const auto channels = static_cast<uint32_t>(input.size());
    // The frame count comes from the first channel only, and the indexing below relies on every
    // channel being at least that long. An empty input gives zero channels and no blocks.
    const size_t frames = input.empty() ? 0 : input.front().size();
    result.output.assign(channels, std::vector<double>(frames, 0.0));

    // Keeps only the first problem reported, so later faults never overwrite it.
    auto note = [&](const std::string& what) {
        if (result.first_problem.empty()) {
            result.first_problem = what;
        }
    };

    HostAudioPort in_port(channels, options.max_frames, options.width);
    HostAudioPort out_port(channels, options.max_frames, options.width);
    // In-place mode makes the plug-in write into the input port itself, so the sentinel and
    // input-modified checks are skipped below.
    HostAudioPort& out = options.in_place ? in_port : out_port;
    InputEventList in_events;
    OutputEventList out_events;
    std::mt19937_64 rng(options.random_blocks_seed);
    // Random block sizes range from 1 to max_frames; taking the max with 1 keeps the range valid
    // when max_frames is 0.
    std::uniform_int_distribution<uint32_t> block_size(1,
                                                       std::max<uint32_t>(1, options.max_frames));

    // When start fails, processing still goes ahead, but started becomes false so stop_processing
    // is not called at the end.
    if (options.start_and_stop && !plugin.start_processing()) {
        result.started = false;
        note("start_processing returned false");
    }

    size_t position = 0;
    while (position < frames) {
        // A seed of 0 means fixed blocks of max_frames, while any other seed draws each size at
        // random. The last block is cut to what remains. For example, 1000 frames at max_frames
        // 256 give blocks of 256, 256, 256 and 232.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(
            frames - position,
            options.random_blocks_seed != 0 ? block_size(rng) : options.max_frames));
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                in_port.set_sample(c, i, input[c][position + i]);
            }
        }
        if (!options.in_place) {
            out_port.fill_sentinel(n);
        }
        in_events.clear();
        out_events.clear();
        if (events) {
            events(position, n, in_events);
        }

        clap_process_t process{};
        // steady_time counts frames from the start of the signal, so it always equals position.
        process.steady_time = static_cast<int64_t>(position);
        process.frames_count = n;
        process.transport = nullptr;
        process.audio_inputs = &in_port.buffer();
        process.audio_outputs = &out.buffer();
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = in_events.clap();
        process.out_events = out_events.clap();
        const clap_process_status status = plugin.process(process);
        ++result.statuses[status];
        ++result.blocks;
        result.output_events += out_events.size();
        if (status == CLAP_PROCESS_ERROR) {
            std::ostringstream what;
            what << "process returned CLAP_PROCESS_ERROR for the block at frame " << position
                 << " (" << n << " frames)";
            note(what.str());
        }

        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < n; ++i) {
                const size_t at = position + i;
                auto fault = [&](const char* kind) {
                    std::ostringstream what;
                    what << kind << " at channel " << c << ", frame " << at << " (block of " << n
                         << ")";
                    note(what.str());
                };
                if (!options.in_place) {
                    // A sample still holding the sentinel was never written. It is counted and the
                    // remaining checks are skipped, so that frame's output keeps its initial 0.0.
                    if (out.is_sentinel(c, i)) {
                        ++result.unwritten;
                        fault("output sample not written");
                        continue;
                    }
                    // At 32-bit width the input was stored as float, so the expected value is the
                    // input rounded to float. NaN is matched against NaN explicitly because NaN
                    // never compares equal to itself.
                    const double original =
                        options.width == SampleWidth::F32
                            ? static_cast<double>(static_cast<float>(input[c][at]))
                            : input[c][at];
                    const double now = in_port.sample(c, i);
                    if (!(now == original || (std::isnan(now) && std::isnan(original)))) {
                        ++result.input_modified;
                        fault("input buffer modified");
                    }
                }
                const double v = out.sample(c, i);
                if (!std::isfinite(v)) {
                    ++result.non_finite;
                    fault("non-finite output sample");
                } else if (out.is_denormal(c, i)) {
                    ++result.denormal;
                    fault("denormal output sample");
                }
                result.output[c][at] = v;
            }
        }
        position += n;
    }

    if (options.start_and_stop && result.started) {
        plugin.stop_processing();
    }
    return result;
}

}  // namespace kestrane::test_host
