#pragma once
// Host-side CLAP event queues: the input list a host hands to process and
// params.flush, and an output queue that records what the plug-in pushes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

/// Events copied byte for byte (header.size bytes each), 8-byte aligned.
class InputEventList {
  public:
    InputEventList();
    InputEventList(const InputEventList& other);
    InputEventList& operator=(const InputEventList& other);

    /// Copies the event; its header's size says how many bytes.
    void push(const clap_event_header_t& event);
    /// Keeps the order of equal times (CLAP wants events sorted by time).
    void sort_by_time();
    void clear();
    size_t size() const { return offsets_.size(); }
    const clap_event_header_t* get(size_t index) const;
    const clap_input_events_t* clap() const { return &list_; }

  private:
    std::vector<uint64_t> storage_;  // uint64_t keeps every event 8-byte aligned
    std::vector<size_t> offsets_;    // in units of uint64_t
    clap_input_events_t list_{};
};

/// Accepts every event unless a capacity is set; remembers each one.
class OutputEventList {
  public:
    explicit OutputEventList(std::optional<size_t> capacity = std::nullopt);
    OutputEventList(const OutputEventList&) = delete;
    OutputEventList& operator=(const OutputEventList&) = delete;

    const clap_output_events_t* clap() const { return &list_; }
    size_t size() const { return events_.size(); }
    const clap_event_header_t* get(size_t index) const;
    size_t refused() const { return refused_; }
    void clear();

  private:
    static bool try_push(const clap_output_events_t* list, const clap_event_header_t* event);

    std::optional<size_t> capacity_;
    std::vector<std::vector<uint64_t>> events_;
    size_t refused_ = 0;
    clap_output_events_t list_{};
};

clap_event_param_value_t param_value_event(uint32_t time, clap_id param_id, double value,
                                           uint16_t space_id = CLAP_CORE_EVENT_SPACE_ID);
clap_event_param_gesture_t param_gesture_event(uint32_t time, clap_id param_id, bool begin);
clap_event_note_t note_event(uint32_t time, bool on, int32_t note_id, int16_t key, double velocity);
clap_event_midi_t midi_event(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);

}  // namespace kestrane::test_host
