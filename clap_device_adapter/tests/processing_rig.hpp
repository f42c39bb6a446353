/*
 * Lets the adapter tests drive one plug-in instance end to end without a real host. ClipperFactory
 * builds a KestraneDevice wrapped in ClipperDevice, which forwards every device call but can be
 * set to refuse processor start, throw from custom commands, reverse its property keys, or wrap
 * the processor in a RecordingProcessor that appends to a vector the rig owns. ClipperRig wires
 * that factory and the fakes into an AdapterPluginFactory, creates and initialises one plug-in,
 * and keeps a pointer to the device made for it. HostEvents and HostAudio hold CLAP structs that
 * point back into themselves, which is why their copies are deleted; the streams likewise reach
 * their owner through ctx, so none of these may move once handed out.
 */
#pragma once
// An instance over the real clipper device (or a device that records what its
// processor receives), with a hand-driven run loop and a recording host, and
// the CLAP records a host hands to process, flush and the state streams.

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter_fakes.hpp"
#include "clap_device_adapter/audio_processor.hpp"
#include "clap_device_adapter/params_extension.hpp"
#include "clap_device_adapter/state_extension.hpp"
#include "kestrane_device/kestrane_device.hpp"

namespace kestrane::testing {

// What a recording processor saw in one call.
struct SeenCall {
    std::size_t block_size = 0;
    std::uint8_t flag = 0;
    // Copied out of the context's slice, so the recorded events outlive the call that produced
    // them.
    std::vector<DeviceEvent> events;
};

// Records every call into storage reserved up front, then lets the wrapped
// processor render.
class RecordingProcessor final : public DeviceProcessor {
  public:
    // Holds a reference to the caller's vector, which must outlive the processor; the rig reserves
    // it so pushes stay within capacity for thousands of calls.
    RecordingProcessor(std::unique_ptr<DeviceProcessor> inner, std::vector<SeenCall>& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    std::expected<void, ProcessorError> start_processing() override {
        return inner_->start_processing();
    }
    std::expected<ProcessStatus, ProcessorError> process(const ProcessContext& context) override {
        auto events = context.input_events.as_slice();
        // Recording happens before delegating, so a call is listed even when the wrapped processor
        // then fails.
        calls_.push_back({context.block_size(), context.flag, {events.begin(), events.end()}});
        return inner_->process(context);
    }
    void stop_processing() override { inner_->stop_processing(); }

  private:
    std::unique_ptr<DeviceProcessor> inner_;
    std::vector<SeenCall>& calls_;
};

// The clipper device, optionally with a recording processor, a refusing
// processor start, or custom-property keys listed in another order.
class ClipperDevice final : public Device {
  public:
    ClipperDevice(std::unique_ptr<KestraneDevice> inner, std::vector<SeenCall>* calls)
        : inner_(std::move(inner)), calls_(calls) {}

    KestraneDevice& clipper() { return *inner_; }
    bool fail_start = false;
    bool fail_commands = false;  // custom commands stop with an exception
    bool keys_reversed = false;
    // Counts release_processor calls, including any whose inner release fails, since it is bumped
    // before delegating.
    int released = 0;

    DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(std::uint64_t max_frames,
                                                                    double rate) override {
        // The real processor is always created first, so an error from the inner device is
        // returned unchanged whatever the switches say.
        auto made = inner_->create_processor(max_frames, rate);
        if (!made)
            return made;
        if (fail_start) {
            // Replaces the processor just made, which is dropped; start always fails with the
            // message tests look for, while process simply continues.
            struct Refusing final : DeviceProcessor {
                std::expected<void, ProcessorError> start_processing() override {
                    return std::unexpected(ProcessorError("no audio today"));
                }
                std::expected<ProcessStatus, ProcessorError> process(
                    const ProcessContext&) override {
                    return ProcessStatus::Continue;
                }
                void stop_processing() override {}
            };
            return std::unique_ptr<DeviceProcessor>(std::make_unique<Refusing>());
        }
        // Without a call vector the inner processor is returned as is, with no recording wrapper.
        if (calls_ == nullptr)
            return made;
        return std::unique_ptr<DeviceProcessor>(
            std::make_unique<RecordingProcessor>(std::move(*made), *calls_));
    }
    DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor> p) override {
        ++released;
        return inner_->release_processor(std::move(p));
    }
    DeviceResult<PortLayout> audio_ports() override { return inner_->audio_ports(); }
    DeviceResult<NotePortLayout> note_ports() override { return inner_->note_ports(); }
    DeviceResult<std::vector<PortLayout>> audio_port_configurations() override {
        return inner_->audio_port_configurations();
    }
    DeviceResult<void> apply_audio_port_configuration(const PortLayout& r) override {
        return inner_->apply_audio_port_configuration(r);
    }
    DeviceFuture<void> set_parameter_base_value(std::uint32_t id, double v) override {
        return inner_->set_parameter_base_value(id, v);
    }
    DeviceFuture<double> get_parameter_base_value(std::uint32_t id) override {
        return inner_->get_parameter_base_value(id);
    }
    DeviceFuture<double> get_parameter_value(std::uint32_t id) override {
        return inner_->get_parameter_value(id);
    }
    DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() override {
        return inner_->list_parameter_info();
    }
    DeviceFuture<std::string> value_to_text(std::uint32_t id, double v) override {
        return inner_->value_to_text(id, v);
    }
    DeviceFuture<double> text_to_value(std::uint32_t id, std::string t) override {
        return inner_->text_to_value(id, std::move(t));
    }
    ParamValueFormatterHandle value_text_formatter() override {
        return inner_->value_text_formatter();
    }
    DeviceFuture<ByteString> save_custom_property(std::string key) override {
        return inner_->save_custom_property(std::move(key));
    }
    DeviceFuture<std::vector<std::string>> custom_property_keys() override {
        // Resolves the inner future with a single poll, reverses the list only on success when
        // asked, and returns it as an already-ready future.
        auto polled = inner_->custom_property_keys().poll(noop_waker()).take();
        auto keys = std::move(*polled);
        if (keys && keys_reversed)
            std::reverse(keys->begin(), keys->end());
        return ready(std::move(keys));
    }
    DeviceFuture<std::any> execute_custom_command(const std::any& c) override {
        if (fail_commands) {
            // The exception is raised only when the returned future is polled, not when the
            // command is issued, so it surfaces wherever the adapter drives the future.
            return from_poll<DeviceResult<std::any>>(
                [](const Waker&) -> Poll<DeviceResult<std::any>> {
                    throw std::logic_error("command failed inside the device");
                });
        }
        return inner_->execute_custom_command(c);
    }
    DeviceFuture<void> restore_custom_properties(std::map<std::string, double> p,
                                                 std::map<std::string, ByteString> c) override {
        return inner_->restore_custom_properties(std::move(p), std::move(c));
    }
    AnyConstRef as_any() const override {
        // The cast to a const KestraneDevice selects the inner device's const overload rather than
        // the mutable one below.
        return static_cast<const KestraneDevice&>(*inner_).as_any();
    }
    AnyRef as_any() override { return inner_->as_any(); }

  private:
    std::unique_ptr<KestraneDevice> inner_;
    std::vector<SeenCall>* calls_;
};

class ClipperFactory final : public DeviceFactory {
  public:
    explicit ClipperFactory(std::vector<SeenCall>* calls) : calls_(calls) {}
    DeviceResult<std::unique_ptr<Device>> create(std::string_view type, std::uint64_t,
                                                 HostNotifierHandle notifier) override {
        DeviceServices services;
        // A single-worker pool, and a timer hook that discards every callback, so nothing
        // scheduled by timer ever runs in these tests.
        services.pool = std::make_shared<BlockingPool>(1);
        services.schedule_timer = [](std::chrono::nanoseconds, std::move_only_function<void()>) {};
        auto device = std::make_unique<ClipperDevice>(
            std::make_unique<KestraneDevice>(std::move(notifier), type == "kestrane.pro.v1",
                                             std::nullopt, std::move(services)),
            calls_);
        // Points at the device made most recently; ownership passes to the adapter, so the pointer
        // is valid only while that instance lives.
        last = device.get();
        return std::unique_ptr<Device>(std::move(device));
    }
    std::vector<DeviceTypeInfo> device_types() const override {
        return {{"kestrane.v1", "Kestrane"}, {"kestrane.pro.v1", "Kestrane Pro"}};
    }
    ClipperDevice* last = nullptr;

  private:
    std::vector<SeenCall>* calls_;
};

// One initialised instance of the standard plug-in over the clipper device.
struct ClipperRig {
    // With record set, the factory receives the calls vector and every processor it makes is
    // wrapped in a RecordingProcessor.
    explicit ClipperRig(bool record = false, std::string device_type = "kestrane.v1") {
        calls.reserve(4096);
        factory_ = std::make_shared<ClipperFactory>(record ? &calls : nullptr);
        PluginSpecification spec = AdapterRig::specification();
        spec.device_type = std::move(device_type);
        AdapterServices services{
            factory_,
            std::make_shared<RecordingConverter>(),
            std::make_shared<RecordingReporter>(),
            loop,
            [this] {
                // The adapter calls this to get its command handler; keeping the result here lets
                // tests inspect the registry, and it posts onto the fake loop's main thread.
                handler = std::make_shared<RecordingCommandHandler>(loop->main.poster());
                return handler;
            },
            nullptr};
        const std::vector<PluginSpecification> specs{spec};
        // The create result is dereferenced directly, so a rejected specification fails here
        // rather than reporting an error.
        plugin_factory = std::move(*AdapterPluginFactory::create(specs, std::move(services)));
        plugin = plugin_factory->clap()->create_plugin(plugin_factory->clap(), host.clap(),
                                                       "com.merro-wind.kestrane");
        // The init result is kept, not asserted, so tests can check refusal themselves.
        initialised = plugin->init(plugin);
        // Read after init, so it is whichever device the factory made while creating and
        // initialising this instance; it stays null if none was made.
        device = factory_->last;
    }
    ~ClipperRig() {
        // Destroying the plug-in in the destructor body runs before any member is torn down, so
        // the host, loop and recorded calls stay valid while the instance shuts down.
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }

    PluginInstance& instance() { return *instance_of(plugin); }
    AdapterMainThread& main() { return *instance().main; }
    KestraneDevice& clipper() { return device->clipper(); }
    double device_value(std::uint32_t id) { return *clipper().get_parameter(id); }
    const clap_plugin_params* params() const {
        return static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, "clap.params"));
    }
    const clap_plugin_state* state() const {
        return static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, "clap.state"));
    }

    std::vector<SeenCall> calls;
    std::shared_ptr<FakeRunLoop> loop = std::make_shared<FakeRunLoop>();
    // Null until the adapter first asks for a handler.
    std::shared_ptr<RecordingCommandHandler> handler;  // the instance's command registry
    RecordingHost host;
    std::unique_ptr<AdapterPluginFactory> plugin_factory;
    const clap_plugin* plugin = nullptr;
    bool initialised = false;
    ClipperDevice* device = nullptr;

  private:
    std::shared_ptr<ClipperFactory> factory_;
};

// A host's input event list over events it owns; adding never reallocates
// once `reserve` was called.
class HostEvents {
  public:
    HostEvents() {
        list_.ctx = this;
        // Both callbacks find the owner through ctx, so the list stays bound to this object, and a
        // later param or note push is visible to any holder of the list.
        list_.size = [](const clap_input_events* l) {
            return static_cast<uint32_t>(static_cast<const HostEvents*>(l->ctx)->events_.size());
        };
        list_.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto& events = static_cast<const HostEvents*>(l->ctx)->events_;
            // An index past the end gives null instead of reading outside the vector.
            return i < events.size() ? &events[i].header : nullptr;
        };
    }
    HostEvents(const HostEvents&) = delete;  // the list points at its owner
    HostEvents& operator=(const HostEvents&) = delete;
    void reserve(std::size_t n) { events_.reserve(n); }
    void clear() { events_.clear(); }
    std::size_t size() const { return events_.size(); }

    void param(std::uint32_t time, clap_id id, double value, std::uint16_t space = 0) {
        Slot s{};
        // Note id, port, channel and key are -1, the CLAP wildcard, and the cookie is null, so
        // each value addresses the parameter as a whole.
        s.value = clap_event_param_value{
            {sizeof(clap_event_param_value), time, space, CLAP_EVENT_PARAM_VALUE, 0},
            id,
            nullptr,
            -1,
            -1,
            -1,
            -1,
            value};
        events_.push_back(s);
    }
    void note(std::uint16_t type, std::uint32_t time, std::int32_t note_id, std::int16_t port,
              std::int16_t channel, std::int16_t key, double velocity) {
        Slot s{};
        s.note = clap_event_note{
            {sizeof(clap_event_note), time, 0, type, 0}, note_id, port, channel, key, velocity};
        events_.push_back(s);
    }
    void midi(std::uint32_t time, std::uint16_t port, std::uint8_t d0, std::uint8_t d1,
              std::uint8_t d2) {
        Slot s{};
        s.midi = clap_event_midi{
            {sizeof(clap_event_midi), time, 0, CLAP_EVENT_MIDI, 0}, port, {d0, d1, d2}};
        events_.push_back(s);
    }
    const clap_input_events* list() const { return &list_; }

  private:
    // Each slot is as large as the largest event kind and starts with the header, so get can hand
    // out the header for any stored event and the header's size and type tell the reader which
    // kind it is.
    union Slot {
        clap_event_header header;
        clap_event_param_value value;
        clap_event_note note;
        clap_event_midi midi;
    };
    std::vector<Slot> events_;
    clap_input_events list_{};
};

// Host audio for one call: stereo, 32- or 64-bit, in place or not.
template <class Sample>
struct HostAudio {
    // Inputs are filled with 0.25 and outputs with -7, so a test can tell which output samples the
    // plug-in wrote; in place makes the output pointers alias the input vectors.
    HostAudio(std::uint32_t frames, bool in_place = false) : in(2), out(2) {
        for (std::size_t c = 0; c < 2; ++c) {
            in[c].assign(frames, Sample(0.25));
            out[c].assign(frames, Sample(-7));
            in_ptr[c] = in[c].data();
            out_ptr[c] = in_place ? in[c].data() : out[c].data();
        }
        set(in_buffer, in_ptr);
        set(out_buffer, out_ptr);
    }
    HostAudio(const HostAudio&) = delete;  // the buffers point into it
    HostAudio& operator=(const HostAudio&) = delete;
    // Four-byte samples go to data32 and all others to data64; clearing the struct first leaves
    // the other pointer null and the latency and constant mask zero.
    static void set(clap_audio_buffer& b, Sample** p) {
        b = {};
        b.channel_count = 2;
        if constexpr (sizeof(Sample) == 4)
            b.data32 = p;
        else
            b.data64 = p;
    }
    // Builds one stereo port in and out; frames is taken as given and is not checked against the
    // buffer length, so tests can ask for more frames than the adapter was activated for. The
    // result points into this object and must not outlive it.
    clap_process process(std::uint32_t frames, const clap_input_events* events,
                         const clap_output_events* out_events) {
        clap_process p{};
        p.frames_count = frames;
        p.audio_inputs = &in_buffer;
        p.audio_outputs = &out_buffer;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = events;
        p.out_events = out_events;
        return p;
    }
    std::vector<std::vector<Sample>> in, out;
    Sample* in_ptr[2]{};
    Sample* out_ptr[2]{};
    clap_audio_buffer in_buffer{}, out_buffer{};
};

// In-memory streams; reads and writes go in chunks of at most `chunk` bytes.
struct MemoryOut {
    explicit MemoryOut(std::size_t max_chunk = SIZE_MAX) : chunk(max_chunk) {
        stream.ctx = this;
        // Each write appends at most chunk bytes and reports that count, so the caller has to
        // loop: with chunk 3, writing 10 bytes takes four calls returning 3, 3, 3 and 1.
        stream.write = [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<MemoryOut*>(s->ctx);
            // While fail is set, writes append nothing and return -1.
            if (self->fail)
                return -1;
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, self->chunk));
            self->bytes.append(static_cast<const char*>(data), n);
            return static_cast<int64_t>(n);
        };
    }
    std::size_t chunk;
    bool fail = false;
    std::string bytes;
    clap_ostream stream{};
};

struct MemoryIn {
    explicit MemoryIn(std::string content, std::size_t max_chunk = SIZE_MAX)
        : bytes(std::move(content)), chunk(max_chunk) {
        stream.ctx = this;
        stream.read = [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<MemoryIn*>(s->ctx);
            // Takes the least of the request, chunk and what is left, so with 5 bytes and chunk 2
            // successive reads return 2, 2, 1 and then 0 at the end.
            const std::size_t n = std::min<std::size_t>(
                {static_cast<std::size_t>(size), self->chunk, self->bytes.size() - self->at});
            std::memcpy(data, self->bytes.data() + self->at, n);
            self->at += n;
            return static_cast<int64_t>(n);
        };
    }
    std::string bytes;
    std::size_t chunk;
    std::size_t at = 0;
    clap_istream stream{};
};

}  // namespace kestrane::testing
