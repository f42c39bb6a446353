/*
 * Holds the shared per-parameter state that the editor, the host flush and the device exchange
 * without locks. A sorted id-to-slot vector, built once, gives each parameter a slot index into
 * parallel arrays of atomics, with doubles kept as their bit patterns. Editor-side queue calls
 * raise flags that flush_to_host drains into CLAP output events and device events. Host values
 * recorded here wait for collect_for_gui to hand them to the editor. Values the device cannot take
 * yet sit in the deferred slot until they are taken, peeked, settled or discarded, with
 * any_deferred_ as a quick hint.
 */
#include "clap_device_adapter/param_state_table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "clamp01.hpp"
#include "clap_device_adapter/log_targets.hpp"
#include "kelvra_log/log.hpp"

namespace kestrane {
namespace {

// Initial bits of every sent_to_gui_ slot; as a NaN pattern it never equals the bits of a non-NaN
// value, so the first host change collect_for_gui sees is reported.
constexpr std::uint64_t kQuietNanBits = 0x7FF8000000000000ull;
// A NaN with a payload of its own marks an empty deferred slot.
constexpr std::uint64_t kNoDeferredValue = 0x7FF8000000000D0Dull;
// Appended to each logged push failure, since push only reports a bool.
constexpr const char kPushFailed[] = "Failed to push event into output event buffer";

// Allocates n atomics and stores initial into each one individually.
template <class T>
std::unique_ptr<std::atomic<T>[]> make_slots(std::size_t n, T initial) {
    auto slots = std::make_unique<std::atomic<T>[]>(n);
    for (std::size_t i = 0; i < n; ++i)
        slots[i].store(initial, std::memory_order_relaxed);
    return slots;
}

// False for a null buffer or a null try_push as well as for a host refusal; callers log all three
// cases alike.
bool push(const clap_output_events* out, const clap_event_header* event) {
    return out != nullptr && out->try_push != nullptr && out->try_push(out, event);
}

// Builds a begin or end gesture event at time 0 with no flags; the header size is that of the full
// gesture struct.
clap_event_param_gesture gesture_event(std::uint16_t type, std::uint32_t id) {
    clap_event_param_gesture e{};
    e.header = {sizeof(clap_event_param_gesture), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    e.param_id = id;
    return e;
}

}  // namespace

// A repeated id is overwritten in the map, so it points at its last position while ids_ keeps
// every copy; e.g. ids {7,3,7} gives index_by_id_ {(3,1),(7,2)}. The std::map also yields the id
// order that index_of's binary search needs.
ParamStateTable::ParamStateTable(std::span<const std::uint32_t> ids)
    : ids_(ids.begin(), ids.end()) {
    std::map<std::uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < ids_.size(); ++i)
        index[ids_[i]] = i;
    index_by_id_.assign(index.begin(), index.end());
    const std::size_t n = ids_.size();
    gesture_begin_pending_ = make_slots(n, false);
    value_for_host_ = make_slots(n, std::bit_cast<std::uint64_t>(0.0));
    value_pending_ = make_slots(n, false);
    gesture_end_pending_ = make_slots(n, false);
    current_value_ = make_slots(n, std::bit_cast<std::uint64_t>(0.0));
    host_changed_ = make_slots(n, false);
    sent_to_gui_ = make_slots(n, kQuietNanBits);
    deferred_value_ = make_slots(n, kNoDeferredValue);
}

// Binary search over the sorted pairs; ids not given to the constructor give nullopt, which is how
// every public method rejects foreign ids.
std::optional<std::size_t> ParamStateTable::index_of(std::uint32_t id) const {
    auto it =
        std::lower_bound(index_by_id_.begin(), index_by_id_.end(), id,
                         [](const auto& entry, std::uint32_t key) { return entry.first < key; });
    if (it == index_by_id_.end() || it->first != id)
        return std::nullopt;
    return it->second;
}

bool ParamStateTable::queue_gesture_begin(std::uint32_t id) {
    const auto i = index_of(id);
    if (!i)
        return false;
    // Release store pairs with the acq_rel exchange in flush_to_host.
    gesture_begin_pending_[*i].store(true, std::memory_order_release);
    return true;
}

bool ParamStateTable::queue_value_for_host(std::uint32_t id, double value) {
    // The host would receive it as the parameter's value.
    if (!std::isfinite(value))
        return false;
    const auto i = index_of(id);
    if (!i)
        return false;
    // The value goes in before the release of its flag, so flush_to_host, which acquires the flag,
    // reads this value or a later one; queueing twice before a flush sends only the latest.
    value_for_host_[*i].store(std::bit_cast<std::uint64_t>(clamp01(value)),
                              std::memory_order_relaxed);
    value_pending_[*i].store(true, std::memory_order_release);
    return true;
}

bool ParamStateTable::queue_gesture_end(std::uint32_t id) {
    const auto i = index_of(id);
    if (!i)
        return false;
    gesture_end_pending_[*i].store(true, std::memory_order_release);
    return true;
}

bool ParamStateTable::set_current_value(std::uint32_t id, double value) {
    const auto i = index_of(id);
    if (!i)
        return false;
    const auto bits = std::bit_cast<std::uint64_t>(clamp01(value));
    // Marking the value as already sent keeps a pending host change with the same bits from being
    // echoed to the GUI.
    sent_to_gui_[*i].store(bits, std::memory_order_relaxed);
    current_value_[*i].store(bits, std::memory_order_release);
    return true;
}

// Stores only while the current bits still equal those of seen, so a host value recorded in
// between wins and false is returned; the test is bitwise, so 0.0 and -0.0 do not match.
bool ParamStateTable::set_current_value(std::uint32_t id, double value, double seen) {
    const auto i = index_of(id);
    if (!i)
        return false;
    const auto bits = std::bit_cast<std::uint64_t>(clamp01(value));
    auto expected = std::bit_cast<std::uint64_t>(seen);
    if (!current_value_[*i].compare_exchange_strong(expected, bits, std::memory_order_acq_rel))
        return false;
    sent_to_gui_[*i].store(bits, std::memory_order_relaxed);
    return true;
}

bool ParamStateTable::record_host_value(std::uint32_t id, double value) {
    // A NaN stored here would reach the editor and make the next project save
    // unloadable; an infinity clamps like any other value.
    if (std::isnan(value))
        return false;
    const auto i = index_of(id);
    if (!i)
        return false;
    // Relaxed value, then release flag; collect_for_gui acquires the flag before loading the
    // value.
    current_value_[*i].store(std::bit_cast<std::uint64_t>(clamp01(value)),
                             std::memory_order_relaxed);
    host_changed_[*i].store(true, std::memory_order_release);
    return true;
}

bool ParamStateTable::defer_for_device(std::uint32_t id, double value) {
    if (std::isnan(value))
        return false;
    const auto i = index_of(id);
    if (!i)
        return false;
    // Stored unclamped; a later call overwrites, so only the newest deferred value per parameter
    // survives.
    deferred_value_[*i].store(std::bit_cast<std::uint64_t>(value), std::memory_order_release);
    // Set after the slot, so a take_deferred that observes the hint also finds the slot filled.
    any_deferred_.store(true, std::memory_order_release);
    return true;
}

void ParamStateTable::discard_deferred(std::uint32_t id) {
    if (const auto i = index_of(id))
        deferred_value_[*i].store(kNoDeferredValue, std::memory_order_release);
}

void ParamStateTable::take_deferred(EventBuffer<DeviceEvent>& events, std::uint32_t time) {
    // Clearing the hint before the scan means a defer landing during the loop raises it again and
    // is not lost.
    if (!any_deferred_.exchange(false, std::memory_order_acq_rel))
        return;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (deferred_value_[i].load(std::memory_order_acquire) == kNoDeferredValue)
            continue;
        // With the buffer full the entry stays and the hint is raised again, so a later call picks
        // it up.
        if (events.size() >= events.capacity()) {
            any_deferred_.store(true, std::memory_order_release);
            continue;
        }
        // An exchange, not a store, because settle_deferred or discard_deferred may empty the slot
        // after the load above; the check below then skips pushing the empty marker as a value.
        const std::uint64_t bits =
            deferred_value_[i].exchange(kNoDeferredValue, std::memory_order_acq_rel);
        if (bits == kNoDeferredValue)
            continue;
        events.push(ParamEvent{ParamEvent::kValue, time, ids_[i], std::bit_cast<double>(bits)});
    }
}

// Like take_deferred but leaves slots and hint untouched, and stops quietly at capacity.
void ParamStateTable::peek_deferred(EventBuffer<DeviceEvent>& events, std::uint32_t time) const {
    for (std::size_t i = 0; i < ids_.size() && events.size() < events.capacity(); ++i) {
        const std::uint64_t bits = deferred_value_[i].load(std::memory_order_acquire);
        if (bits != kNoDeferredValue)
            events.push(ParamEvent{ParamEvent::kValue, time, ids_[i], std::bit_cast<double>(bits)});
    }
}

// Empties the slot only if it still holds exactly value's bits, so a newer deferred value
// survives; false for unknown ids and for mismatches.
bool ParamStateTable::settle_deferred(std::uint32_t id, double value) {
    const auto i = index_of(id);
    if (!i)
        return false;
    std::uint64_t expected = std::bit_cast<std::uint64_t>(value);
    return deferred_value_[*i].compare_exchange_strong(expected, kNoDeferredValue,
                                                       std::memory_order_acq_rel);
}

// Scans the slots rather than trusting any_deferred_, which stays set after settle or discard
// empty every slot.
bool ParamStateTable::has_deferred() const {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (deferred_value_[i].load(std::memory_order_acquire) != kNoDeferredValue)
            return true;
    }
    return false;
}

std::optional<double> ParamStateTable::current_value(std::uint32_t id) const {
    const auto i = index_of(id);
    if (!i)
        return std::nullopt;
    return std::bit_cast<double>(current_value_[*i].load(std::memory_order_acquire));
}

std::vector<std::pair<double, std::uint32_t>> ParamStateTable::collect_for_gui() {
    std::vector<std::pair<double, std::uint32_t>> changed;
    for (const std::uint32_t id : ids_) {
        // Each id comes from ids_, so the lookup finds it; a duplicated id visits the same slot
        // twice.
        const std::size_t i = *index_of(id);
        // Not before the device has it: the editor reads the value back from
        // the device and would show the one it replaces.
        if (deferred_value_[i].load(std::memory_order_acquire) != kNoDeferredValue)
            continue;
        // Reached only when nothing is deferred, so a deferred parameter keeps its host-changed
        // flag and is reported once the device has the value.
        if (!host_changed_[i].exchange(false, std::memory_order_acq_rel))
            continue;
        const std::uint64_t bits = current_value_[i].load(std::memory_order_acquire);
        // A host value equal to what the GUI last received is dropped; e.g. the host setting 0.5
        // twice reports it once.
        if (bits == sent_to_gui_[i].load(std::memory_order_relaxed))
            continue;
        sent_to_gui_[i].store(bits, std::memory_order_relaxed);
        changed.emplace_back(clamp01(std::bit_cast<double>(bits)), id);
    }
    return changed;
}

// Device events are pushed at time 0 whether or not the host accepted the CLAP event, so the
// device follows the editor even when the host drops events; each parameter can add three, and
// push results are not checked here.
void ParamStateTable::flush_to_host(EventBuffer<DeviceEvent>& device_events,
                                    const clap_output_events* out_events) {
    for (const std::uint32_t id : ids_) {
        const std::size_t i = *index_of(id);
        // The editor sets begin, then the value, then end; taking them in the
        // reverse order means a flag seen brings the earlier ones with it, so
        // an end never leaves ahead of its value nor a value ahead of its begin.
        const bool end = gesture_end_pending_[i].exchange(false, std::memory_order_acq_rel);
        const bool value_due = value_pending_[i].exchange(false, std::memory_order_acq_rel);
        const bool begin = gesture_begin_pending_[i].exchange(false, std::memory_order_acq_rel);
        if (begin) {
            const auto e = gesture_event(CLAP_EVENT_PARAM_GESTURE_BEGIN, id);
            if (!push(out_events, &e.header)) {
                KLOG_ERROR(log_target::kParams, "Failed to push CLAP gesture begin event: {}",
                           kPushFailed);
            }
            device_events.push(ParamEvent{ParamEvent::kGestureBegin, 0, id, 0.0});
        }
        if (value_due) {
            // A relaxed load is enough because the acq_rel exchange of value_pending_ above
            // synchronises with the release in queue_value_for_host.
            const double value =
                clamp01(std::bit_cast<double>(value_for_host_[i].load(std::memory_order_relaxed)));
            clap_event_param_value e{};
            e.header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID,
                        CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = id;
            e.cookie = nullptr;
            // In CLAP, -1 here means the value applies to every note, port, channel and key.
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = value;
            if (!push(out_events, &e.header)) {
                KLOG_ERROR(log_target::kParams, "Failed to push CLAP parameter value event: {}",
                           kPushFailed);
            }
            device_events.push(ParamEvent{ParamEvent::kValue, 0, id, value});
        }
        if (end) {
            const auto e = gesture_event(CLAP_EVENT_PARAM_GESTURE_END, id);
            if (!push(out_events, &e.header)) {
                KLOG_ERROR(log_target::kParams, "Failed to push CLAP gesture end event: {}",
                           kPushFailed);
            }
            device_events.push(ParamEvent{ParamEvent::kGestureEnd, 0, id, 0.0});
        }
    }
}

}  // namespace kestrane
