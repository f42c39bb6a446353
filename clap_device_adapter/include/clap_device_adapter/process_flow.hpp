#pragma once
// The adapter's work on the host's audio thread: a process call and, while
// active, the host's parameter flush. Everything used lives in the
// activation's `AudioProcessor`; nothing here allocates, locks or makes a
// system call (apart from failures, which go to the host's log).

#include <cstdint>
#include <expected>
#include <string_view>

#include "clap_device_adapter/audio_processor.hpp"
#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane {

// Fills `audio.input_events`: first the host values deferred earlier (time 0),
// then the editor's pending gestures and values (time 0, also pushed to the
// host's `out`), then the host's events in order, each at its time, held at
// `latest_time` at most. Host values that no longer fit are not dropped: the
// latest per parameter goes in at the end, at the time of the last of them.
void map_input_events(AudioProcessor& audio, const clap_input_events* in,
                      const clap_output_events* out, std::uint32_t latest_time);

// One host block: events, buffer pairing, one processor call for the whole
// block, the outputs written back. The CLAP status (the processor's status
// plus one), or the failure text for the host.
std::expected<clap_process_status, std::string_view> process_audio(AudioProcessor& audio,
                                                                   const clap_process& process);

// `params.flush` while active: the processor applies the events (all at time
// 0) in a call without audio; the host's buffers are not touched. Nothing is
// called when there is nothing to apply.
void flush_active(AudioProcessor& audio, const clap_input_events* in,
                  const clap_output_events* out);

}  // namespace kestrane
