#pragma once
// Runs a whole signal through an activated plug-in block by block, the way a
// validator does: fixed or random block sizes, 32-bit or 64-bit buffers, in
// place or out of place, per-block events, and after every call a check that
// each output sample was written, is finite and is not denormal, and (out of
// place) that the input was left untouched.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clap_test_host/event_lists.hpp"
#include "clap_test_host/host_audio_port.hpp"
#include "clap_test_host/plugin_instance.hpp"

namespace kestrane::test_host {

struct RenderOptions {
    /// The activation's maximum: fixed blocks use it, random blocks stay within it.
    uint32_t max_frames = 512;
    SampleWidth width = SampleWidth::F32;
    bool in_place = false;
    /// Random block sizes in [1, max_frames], from this seed; 0 means fixed.
    uint64_t random_blocks_seed = 0;
    /// Call start_processing before the first block and stop_processing after the last.
    bool start_and_stop = true;
};

/// Fills the block's input events; `start` is the block's first frame.
using BlockEventSource =
    std::function<void(uint64_t start, uint32_t frames, InputEventList& events)>;

struct RenderResult {
    std::vector<std::vector<double>> output;
    size_t blocks = 0;
    std::map<clap_process_status, size_t> statuses;
    size_t output_events = 0;
    bool started = true;
    // Faults, counted per sample:
    size_t unwritten = 0;  ///< still the sentinel after process (out of place only)
    size_t non_finite = 0;
    size_t denormal = 0;
    size_t input_modified = 0;  ///< out of place only
    /// The first fault or failed call, described; empty when there was none.
    std::string first_problem;

    size_t error_blocks() const;
    bool clean() const { return first_problem.empty(); }
};

/// The plug-in must be activated with max_frames >= options.max_frames.
/// Input and output have as many channels as `input`.
RenderResult render(PluginInstance& plugin, const std::vector<std::vector<double>>& input,
                    const RenderOptions& options, const BlockEventSource& events = {});

}  // namespace kestrane::test_host
