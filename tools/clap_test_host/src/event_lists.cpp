/*
 * Event lists with the memory layout CLAP expects, plus builders for common core events.
 * InputEventList packs each pushed event into one vector of 8-byte words and keeps a word offset
 * per event. Its clap_input_events_t carries this as ctx, so the plug-in's size and get calls come
 * back to it. OutputEventList copies each event the plug-in pushes into its own word vector,
 * optionally refusing events past a capacity and counting the refusals. Pointers returned by get
 * point into internal vectors, so they stay valid only until the list next grows or is cleared.
 */
#include "clap_test_host/event_lists.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kestrane::test_host {
namespace {

// Rounds up to whole 8-byte words, so every event starts 8-byte aligned: 13 bytes take (13+7)/8 =
// 2 words.
size_t words_for(uint32_t bytes) {
    return (bytes + 7u) / 8u;
}

// Both trampolines recover the list from ctx; the plug-in only ever sees the C record.
uint32_t list_size(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const InputEventList*>(list->ctx)->size());
}

const clap_event_header_t* list_get(const clap_input_events_t* list, uint32_t index) {
    return static_cast<const InputEventList*>(list->ctx)->get(index);
}

}  // namespace

InputEventList::InputEventList() {
    list_ = {this, &list_size, &list_get};
}

InputEventList::InputEventList(const InputEventList& other)
    : storage_(other.storage_), offsets_(other.offsets_) {
    // ctx must name the new object, not other; copying other's list_ would send the plug-in's
    // calls to the original.
    list_ = {this, &list_size, &list_get};
}

// list_ is left alone because it already points at this object.
InputEventList& InputEventList::operator=(const InputEventList& other) {
    storage_ = other.storage_;
    offsets_ = other.offsets_;
    return *this;
}

void InputEventList::push(const clap_event_header_t& event) {
    // At least a full header is stored, so a declared size below the header still yields a
    // readable header.
    const uint32_t bytes = std::max<uint32_t>(event.size, sizeof(clap_event_header_t));
    const size_t at = storage_.size();
    storage_.resize(at + words_for(bytes));
    std::memcpy(storage_.data() + at, &event, bytes);
    // Offsets count words, not bytes.
    offsets_.push_back(at);
}

void InputEventList::sort_by_time() {
    // Only the offsets are reordered. Being stable, events with equal times keep their push order.
    std::stable_sort(offsets_.begin(), offsets_.end(), [this](size_t a, size_t b) {
        return reinterpret_cast<const clap_event_header_t*>(storage_.data() + a)->time <
               reinterpret_cast<const clap_event_header_t*>(storage_.data() + b)->time;
    });
}

void InputEventList::clear() {
    storage_.clear();
    offsets_.clear();
}

const clap_event_header_t* InputEventList::get(size_t index) const {
    if (index >= offsets_.size()) {
        return nullptr;
    }
    return reinterpret_cast<const clap_event_header_t*>(storage_.data() + offsets_[index]);
}

OutputEventList::OutputEventList(std::optional<size_t> capacity) : capacity_(capacity) {
    list_ = {this, &OutputEventList::try_push};
}

bool OutputEventList::try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
    auto* self = static_cast<OutputEventList*>(list->ctx);
    // A null event, one whose size is too small for a header, or one arriving once the optional
    // capacity is reached is refused and counted rather than stored.
    if (event == nullptr || event->size < sizeof(clap_event_header_t) ||
        (self->capacity_ && self->events_.size() >= *self->capacity_)) {
        ++self->refused_;
        return false;
    }
    std::vector<uint64_t> copy(words_for(event->size));
    std::memcpy(copy.data(), event, event->size);
    self->events_.push_back(std::move(copy));
    return true;
}

const clap_event_header_t* OutputEventList::get(size_t index) const {
    if (index >= events_.size()) {
        return nullptr;
    }
    return reinterpret_cast<const clap_event_header_t*>(events_[index].data());
}

void OutputEventList::clear() {
    events_.clear();
    // Refusals are reset together with the events, so a count covers one use of the list.
    refused_ = 0;
}

clap_event_param_value_t param_value_event(uint32_t time, clap_id param_id, double value,
                                           uint16_t space_id) {
    clap_event_param_value_t e{};
    e.header = {sizeof(e), time, space_id, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = param_id;
    // -1 is the CLAP wildcard, so the value applies to the parameter as a whole, not to one note,
    // port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

clap_event_param_gesture_t param_gesture_event(uint32_t time, clap_id param_id, bool begin) {
    clap_event_param_gesture_t e{};
    e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID,
                begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
    e.param_id = param_id;
    return e;
}

clap_event_note_t note_event(uint32_t time, bool on, int32_t note_id, int16_t key,
                             double velocity) {
    clap_event_note_t e{};
    e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID,
                on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, 0};
    e.note_id = note_id;
    // Note events always target port 0, channel 0.
    e.port_index = 0;
    e.channel = 0;
    e.key = key;
    e.velocity = velocity;
    return e;
}

clap_event_midi_t midi_event(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
    clap_event_midi_t e{};
    e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

}  // namespace kestrane::test_host
