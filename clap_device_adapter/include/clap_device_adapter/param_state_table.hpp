#pragma once
// The lock-free record through which parameter values move between the
// editor (main thread), the host (audio thread while active, main thread
// otherwise) and the CLAP output event list. One per plug-in instance, fixed
// in size at construction. Every value written or read is clamped to [0, 1]
// (a NaN passes the clamp unchanged). Apart from construction and
// `collect_for_gui`, nothing here allocates, locks or blocks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"
#include "core_device_interface/device_event.hpp"
#include "core_device_interface/event_buffer.hpp"

namespace kestrane {

class ParamStateTable {
  public:
    // Slots in the order of `ids` (the device's parameter list). A repeated id
    // uses the slot of its last occurrence.
    explicit ParamStateTable(std::span<const std::uint32_t> ids);
    ParamStateTable(const ParamStateTable&) = delete;
    ParamStateTable& operator=(const ParamStateTable&) = delete;

    std::size_t size() const { return ids_.size(); }
    std::span<const std::uint32_t> ids() const { return ids_; }

    // Editor side. Each returns false and changes nothing for an unknown id;
    // a value that is not a finite number is refused the same way.
    bool queue_gesture_begin(std::uint32_t id);
    bool queue_value_for_host(std::uint32_t id, double value);
    bool queue_gesture_end(std::uint32_t id);
    // The editor applied a value: it is both shown and current. No flag changes.
    bool set_current_value(std::uint32_t id, double value);
    // The same for a value the editor applied while `seen` was current: when
    // a host value replaced `seen` meanwhile, that one stays current and due
    // for the editor, and this returns false.
    bool set_current_value(std::uint32_t id, double value, double seen);

    // Host side: the host set a value that the editor has to show. A NaN is
    // no value: refused (false), nothing stored; infinities clamp.
    bool record_host_value(std::uint32_t id, double value);

    // Host values the device could not take yet (device busy, event list
    // full). They stay deferred, the latest per parameter, until a later
    // process call or flush hands them on, so no host value is lost.
    bool defer_for_device(std::uint32_t id, double value);
    // Forgets a deferred value that something newer has replaced.
    void discard_deferred(std::uint32_t id);
    // Moves the deferred values, in list order, into `events` as value events
    // at `time`; what does not fit stays deferred. Allocates nothing.
    void take_deferred(EventBuffer<DeviceEvent>& events, std::uint32_t time);
    // Copies the deferred values into `events` as `take_deferred` does, but
    // leaves them deferred: a value leaves the table only once the device
    // has it (`settle_deferred`).
    void peek_deferred(EventBuffer<DeviceEvent>& events, std::uint32_t time) const;
    // The device took `value`: forgets it unless a newer one replaced it
    // meanwhile (then that one stays deferred and this returns false).
    bool settle_deferred(std::uint32_t id, double value);
    // Whether any host value waits for the device.
    bool has_deferred() const;

    // The host's values that changed since the last call and differ from what
    // the editor was last sent, as (value, id) in list order. A value still
    // deferred for the device stays marked until the device has it.
    std::vector<std::pair<double, std::uint32_t>> collect_for_gui();

    // Turns the editor's pending gestures and values into CLAP events (per
    // parameter: begin, value, end) and the matching device events. A rejected
    // CLAP push is logged and not retried; the device event is pushed anyway.
    void flush_to_host(EventBuffer<DeviceEvent>& device_events,
                       const clap_output_events* out_events);

    // The host or editor value currently recorded; for tests and state saves.
    std::optional<double> current_value(std::uint32_t id) const;

  private:
    std::optional<std::size_t> index_of(std::uint32_t id) const;

    std::vector<std::uint32_t> ids_;
    std::vector<std::pair<std::uint32_t, std::size_t>> index_by_id_;  // sorted by id
    std::unique_ptr<std::atomic<bool>[]> gesture_begin_pending_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> value_for_host_;
    std::unique_ptr<std::atomic<bool>[]> value_pending_;
    std::unique_ptr<std::atomic<bool>[]> gesture_end_pending_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> current_value_;
    std::unique_ptr<std::atomic<bool>[]> host_changed_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> sent_to_gui_;
    // The value waiting for the device, or `kNoDeferredValue` (a NaN, which
    // is never deferred): one word, so settling it cannot lose a newer value.
    std::unique_ptr<std::atomic<std::uint64_t>[]> deferred_value_;
    std::atomic<bool> any_deferred_{false};
};

}  // namespace kestrane
