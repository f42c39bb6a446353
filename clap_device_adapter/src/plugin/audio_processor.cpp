#include "clap_device_adapter/audio_processor.hpp"

#include <utility>
#include <vector>

#include "clap_device_adapter/process_flow.hpp"
#include "clap_device_adapter/processing_log_targets.hpp"
#include "host_device_borrow.hpp"
#include "kelvra_log/log.hpp"
#include "run_loop/oneshot.hpp"

namespace kestrane {
namespace {

using ProcessorResult = std::expected<std::unique_ptr<DeviceProcessor>, std::string>;
using DoneResult = std::expected<void, std::string>;

constexpr const char kActivateBusy[] = "activate failed: device is busy with an async GUI command";
constexpr const char kActivateClosed[] =
    "activate failed: run loop marshal response channel closed";
constexpr const char kDeactivateBusy[] =
    "deactivate failed: device is busy with an async GUI command";
constexpr const char kDeactivateClosed[] =
    "deactivate failed: run loop marshal response channel closed";

// The device part of each, given the device, or null when the editor kept it
// for longer than a host call waits.
ProcessorResult create_processor(Device* device, std::uint32_t max_frames, double sample_rate) {
    if (device == nullptr)
        return std::unexpected(std::string(kActivateBusy));
    auto made = device->create_processor(max_frames, sample_rate);
    if (!made)
        return std::unexpected(fmt::format("activate failed: {}", made.error().debug_text()));
    return std::move(*made);
}

DoneResult release_processor(Device* device, std::unique_ptr<DeviceProcessor> processor) {
    if (device == nullptr) {
        processor.reset();
        return std::unexpected(std::string(kDeactivateBusy));
    }
    if (auto released = device->release_processor(std::move(processor)); !released)
        return std::unexpected(fmt::format("deactivate failed: {}", released.error().debug_text()));
    return {};
}

Device* device_of(std::optional<HostDeviceBorrow>& borrow) {
    return borrow ? &*borrow->device : nullptr;
}

// On the main thread, waiting shortly for a device command of the page.
template <class Work>
auto with_device(AdapterMainThread& main, Work work) {
    auto device = borrow_device_for_host(main);
    return work(device_of(device));
}

// The same inside the loop, for a closure posted from another thread: the
// wait is a task of the loop, and the answer goes to `reply`. The task holds
// the slot for as long as the borrow.
template <class T, class Work>
Future<void> answer_with_device(std::shared_ptr<OneShotSender<T>> reply, std::shared_ptr<Work> work,
                                DeviceSlotHandle slot, std::shared_ptr<GuiOperationQueue> queue,
                                MainThreadLoopHandle loop) {
    auto borrowing = borrow_device_for_host_in_loop(slot, std::move(queue), std::move(loop));
    auto device = co_await std::move(borrowing);
    reply->send((*work)(device_of(device)));
}

// Runs `work` with the device on the main thread and waits for its answer on
// this one. The answer is nothing when the closure or its task was dropped
// unrun (the run loop is gone). The closure runs inside the loop, where no
// blocking wait may start, so it hands the work to a task of the loop. A
// posted closure must be copyable, so the reply sender travels shared: the
// closure's copies and the task hold the only references, and dropping them
// closes the channel.
template <class T, class Work>
std::optional<T> run_on_main_thread(AdapterMainThread& main, Work work) {
    auto [tx, rx] = oneshot<T>();
    if (main.main_thread_sender) {
        auto reply = std::make_shared<OneShotSender<T>>(std::move(tx));
        auto closure = [reply, work = std::make_shared<Work>(std::move(work)),
                        slot = main.device_slot, queue = main.gui_operation_queue,
                        loop = main.shared->services.run_loop] {
            loop->spawn(answer_with_device<T>(reply, work, slot, queue, loop));
        };
        reply.reset();
        main.main_thread_sender(std::move(closure));
    } else {
        OneShotSender<T> closed = std::move(tx);
    }
    return std::move(rx).blocking_receive();
}

}  // namespace

std::expected<std::unique_ptr<AudioProcessor>, std::string> activate_audio_processor(
    AdapterMainThread& main, std::string_view device_type, double sample_rate,
    std::uint32_t max_frames) {
    const auto create = [max_frames, sample_rate](Device* device) {
        return create_processor(device, max_frames, sample_rate);
    };
    ProcessorResult made;
    if (main.on_main_thread()) {
        made = with_device(main, create);
    } else {
        tolerate_main_thread_violation(main, "audio_processor.activate");
        auto answer = run_on_main_thread<ProcessorResult>(main, create);
        made = answer ? std::move(*answer) : std::unexpected(std::string(kActivateClosed));
    }
    if (!made)
        return std::unexpected(std::move(made.error()));
    std::unique_ptr<DeviceProcessor> processor = std::move(*made);
    if (auto started = processor->start_processing(); !started)
        return std::unexpected(fmt::format("start_processing failed: {}", started.error()));

    const std::shared_ptr<const PortLayout> ports = main.audio_ports.load();
    std::vector<std::size_t> inputs, outputs;
    if (ports) {
        for (const PortDescription& port : ports->inputs)
            inputs.push_back(static_cast<std::size_t>(port.channel_count));
        for (const PortDescription& port : ports->outputs)
            outputs.push_back(static_cast<std::size_t>(port.channel_count));
    }
    KLOG_DEBUG(log_target::kAudioProcessor,
               "activate [{}]: in_ports={}, out_ports={}, max_frames={}, sample_rate={}",
               device_type, inputs.size(), outputs.size(), max_frames, sample_rate);

    const std::size_t parameters = main.param_table->size();
    auto audio = std::unique_ptr<AudioProcessor>(new AudioProcessor{
        AudioPortBufferResource(inputs, outputs, max_frames),
        EventBuffer<DeviceEvent>::with_capacity(AudioProcessor::input_capacity(parameters)),
        EventBuffer<OpaqueEventRecord24>::with_capacity(kEventListCapacity),
        EventBuffer<OpaqueEventRecord16>::with_capacity(kEventListCapacity),
        EventBuffer<ParamChange>::with_capacity(kEventListCapacity),
        NoteIdTable(main.note_ports.inputs.size()),
        std::move(processor),
        main.param_table,
        !inputs.empty(),
        !outputs.empty(),
    });
    return audio;
}

void deactivate_audio_processor(std::unique_ptr<AudioProcessor> audio, AdapterMainThread& main) {
    audio->processor->stop_processing();
    std::unique_ptr<DeviceProcessor> processor = std::move(audio->processor);
    auto release = [p = std::move(processor)](Device* device) mutable {
        return release_processor(device, std::move(p));
    };
    if (main.on_main_thread()) {
        if (auto done = with_device(main, std::move(release)); !done)
            KLOG_ERROR(log_target::kAudioProcessor, "{}", done.error());
    } else {
        tolerate_main_thread_violation(main, "audio_processor.deactivate");
        auto answer = run_on_main_thread<DoneResult>(main, std::move(release));
        if (!answer)
            KLOG_ERROR(log_target::kAudioProcessor, "{}", kDeactivateClosed);
        else if (!*answer)
            KLOG_ERROR(log_target::kAudioProcessor, "{}", answer->error());
    }
    audio.reset();
}

bool activate_instance(PluginInstance& instance, double sample_rate, std::uint32_t,
                       std::uint32_t max_frames) {
    auto audio = activate_audio_processor(
        *instance.main, instance.shared->specification.device_type, sample_rate, max_frames);
    if (!audio) {
        host_log(instance.host, CLAP_LOG_ERROR, audio.error());
        return false;
    }
    instance.audio_processor = std::move(*audio);
    return true;
}

void deactivate_instance(PluginInstance& instance) {
    deactivate_audio_processor(std::move(instance.audio_processor), *instance.main);
}

bool start_processing_instance(PluginInstance&) {
    return true;
}
void stop_processing_instance(PluginInstance&) {}
void reset_instance(PluginInstance&) {}

clap_process_status process_instance(PluginInstance& instance, const clap_process* process) {
    if (process == nullptr) {
        host_log(instance.host, CLAP_LOG_HOST_MISBEHAVING,
                 "plugin.process called without a process record");
        return CLAP_PROCESS_ERROR;
    }
    const auto status = process_audio(*instance.audio_processor, *process);
    if (!status) {
        // A block longer than the activation's maximum is the host breaking
        // its own promise; everything else is an ordinary failure.
        const bool misuse = status.error() == kBlockTooLong;
        host_log(instance.host, misuse ? CLAP_LOG_PLUGIN_MISBEHAVING : CLAP_LOG_ERROR,
                 status.error());
        return CLAP_PROCESS_ERROR;
    }
    return *status;
}

}  // namespace kestrane
