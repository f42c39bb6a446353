/*
 * Records what a plug-in pushes into a host output event list: the constructor points the C list's
 * ctx at this object and try_push at push, which copies each event into events, or refuses every
 * push while reject is set. Because ctx holds this object's address, it must not be copied or
 * moved once list() has been handed out.
 */
#pragma once
// A host output event list that copies what the plug-in pushes.

#include <cstring>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::testing {

struct RecordedEvent {
    uint16_t type;
    uint32_t size;
    uint32_t param_id;
    double value;  // value events only
};

class RecordingOutputEvents {
  public:
    RecordingOutputEvents() {
        list_.ctx = this;
        list_.try_push = &push;
    }
    const clap_output_events* list() const { return &list_; }
    std::vector<RecordedEvent> events;
    bool reject = false;

  private:
    static bool push(const clap_output_events* list, const clap_event_header* e) {
        auto* self = static_cast<RecordingOutputEvents*>(list->ctx);
        if (self->reject)
            return false;
        // param_id and value stay 0 until the branch below fills them.
        RecordedEvent r{e->type, e->size, 0, 0.0};
        if (e->type == CLAP_EVENT_PARAM_VALUE) {
            clap_event_param_value v;
            std::memcpy(&v, e, sizeof v);
            r.param_id = v.param_id;
            r.value = v.value;
        } else {
            // Every type other than a value event is read with the gesture layout.
            clap_event_param_gesture g;
            std::memcpy(&g, e, sizeof g);
            r.param_id = g.param_id;
        }
        self->events.push_back(r);
        return true;
    }
    clap_output_events list_{};
};

}  // namespace kestrane::testing
