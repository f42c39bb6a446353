/*
 * Drives one CLAP process or flush call through an AudioProcessor. Each call first clears the four
 * event lists, then map_input_events refills the input list with values deferred in the
 * ParamStateTable and with translated host events; it also lets the table flush to the host's
 * output list. process_audio pairs the first host input and output buffers and runs the device
 * processor once. flush_active runs the processor with zero frames, and only when events are
 * waiting. When a call is refused before the device runs, hold_back_values puts the mapped
 * parameter values back into the table, so the next call or flush delivers them.
 */
#include "clap_device_adapter/process_flow.hpp"

#include <algorithm>

#include "clap_device_adapter/processing_log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// A list missing either callback counts as empty, so get is never reached through a null pointer.
std::uint32_t input_event_count(const clap_input_events* in) {
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return 0;
    return in->size(in);
}

// Runs at the start of every call, so events from an earlier block never reach the device twice.
void clear_lists(AudioProcessor& audio) {
    audio.input_events.clear();
    audio.second_events.clear();
    audio.third_events.clear();
    audio.param_changes.clear();
}

// Only the first host port is used; a null array or a zero count gives no port.
std::optional<HostAudioPort> host_port(const clap_audio_buffer* ports, std::uint32_t count) {
    if (ports == nullptr || count == 0)
        return std::nullopt;
    return HostAudioPort{ports[0].data32, ports[0].data64, ports[0].channel_count};
}

// The tempo is fixed at 120; callers pass flag 1 for a real block and 0 for a flush.
ProcessContext make_context(AudioProcessor& audio, std::size_t frames, std::uint8_t flag) {
    return ProcessContext{audio.buffers.audio_buffers(frames),
                          {},
                          120.0f,
                          flag,
                          audio.input_events,
                          audio.second_events,
                          audio.third_events,
                          audio.param_changes};
}

// A call refused before the device ran keeps its values (and those held back
// before) for the next call or flush: the table already shows them.
void hold_back_values(AudioProcessor& audio) {
    for (const DeviceEvent& event : audio.input_events.as_slice()) {
        const ParamEvent* param = event.param();
        if (param != nullptr && param->kind == ParamEvent::kValue)
            audio.param_table->defer_for_device(param->param_id, param->value);
    }
}

// The processor once over the bound work buffers, then the outputs back.
std::expected<clap_process_status, std::string_view> run_device_process(AudioProcessor& audio,
                                                                        const ChannelPairSet& pairs,
                                                                        std::uint32_t frames) {
    if (auto bound = audio.buffers.bind_inputs(pairs, frames, audio.has_input); !bound) {
        hold_back_values(audio);
        return std::unexpected(bound.error());
    }
    if (frames > audio.buffers.max_frames()) {
        hold_back_values(audio);
        return std::unexpected(kBlockTooLong);
    }
    const ProcessContext context = make_context(audio, frames, 1);
    const auto status = audio.processor->process(context);
    if (!status) {
        KLOG_ERROR(log_target::kProcessFlow, "device process failed: {}", status.error());
        return std::unexpected(std::string_view("device process failed"));
    }
    if (auto written = audio.buffers.write_outputs(pairs, frames, audio.has_output); !written)
        return std::unexpected(written.error());
    // The device status is shifted up by one to give the CLAP status; a device value of 0 becomes
    // 1, and 1 becomes 2.
    return static_cast<clap_process_status>(static_cast<std::uint32_t>(*status) + 1);
}

}  // namespace

void map_input_events(AudioProcessor& audio, const clap_input_events* in,
                      const clap_output_events* out, std::uint32_t latest_time) {
    ParamStateTable& table = *audio.param_table;
    EventBuffer<DeviceEvent>& events = audio.input_events;
    // Values deferred earlier go in first, at time 0, so they apply before any host event of this
    // block.
    table.take_deferred(events, 0);
    table.flush_to_host(events, out);
    // Counts what the table put in, so the debug count below covers only host events.
    const std::size_t before_host = events.size();

    // The last places belong to host values that would not fit otherwise.
    const std::size_t host_limit = events.capacity() - table.size();
    bool overflowed = false;
    std::uint32_t overflow_time = 0;
    const std::uint32_t count = input_event_count(in);
    for (std::uint32_t k = 0; k < count; ++k) {
        const clap_event_header* header = in->get(in, k);
        if (header == nullptr)
            continue;
        auto event = translate_host_event(*header, audio.notes, table);
        if (!event)
            continue;
        // Events past the block's last frame are clamped to it; a flush passes 0, so every event
        // lands at time 0.
        if (event->time() > latest_time)
            event = event->with_time(latest_time);
        if (events.size() < host_limit) {
            events.push(*event);
        } else if (const ParamEvent* param = event->param()) {
            table.defer_for_device(param->param_id, param->value);
            overflowed = true;
            overflow_time = std::max(overflow_time, param->time);
        }
    }
    // The overflowed values come back into the reserved slots at the latest time among them, so
    // they do not precede host events that came before them.
    if (overflowed)
        table.take_deferred(events, overflow_time);

    const std::size_t added = events.size() - before_host;
    if (added > 0)
        KLOG_DEBUG(log_target::kAudioProcessor, "Mapped {} CLAP input events into DeviceEvent",
                   added);
}

std::expected<clap_process_status, std::string_view> process_audio(AudioProcessor& audio,
                                                                   const clap_process& process) {
    clear_lists(audio);
    map_input_events(audio, process.in_events, process.out_events, process.frames_count);
    const auto input = host_port(process.audio_inputs, process.audio_inputs_count);
    const auto output = host_port(process.audio_outputs, process.audio_outputs_count);
    // A missing port is passed as null; a pairing failure happens before the device runs, so the
    // values are held back.
    const auto pairs = pair_host_buffers(input ? &*input : nullptr, output ? &*output : nullptr,
                                         process.frames_count);
    if (!pairs) {
        hold_back_values(audio);
        return std::unexpected(pairs.error());
    }
    return run_device_process(audio, *pairs, process.frames_count);
}

void flush_active(AudioProcessor& audio, const clap_input_events* in,
                  const clap_output_events* out) {
    clear_lists(audio);
    // A flush has no block: every event applies at its start.
    map_input_events(audio, in, out, 0);
    // When nothing was mapped, the processor is not called at all.
    if (audio.input_events.empty())
        return;
    // Zero frames with flag 0 makes this a flush call to the processor, with no audio.
    const ProcessContext context = make_context(audio, 0, 0);
    if (const auto status = audio.processor->process(context); !status) {
        KLOG_ERROR(log_target::kAudioProcessor, "processor.process failed in flush path: {}",
                   status.error());
    }
}

}  // namespace kestrane
