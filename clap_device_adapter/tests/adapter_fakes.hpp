/*
 * Supplies the parts an adapter instance is built from, each recording what the adapter does with
 * it. DeviceScript is shared by reference with FakeDeviceFactory and with every FakeDevice it
 * creates, so one object both sets behaviour and collects calls. FakeRunLoop runs all work on its
 * ManualMainThread: posted work runs only inside advance or a blocking wait, and spawned futures
 * are polled step by step through LoopTask. AdapterRig owns one of each part plus a RecordingHost,
 * and builds an AdapterPluginFactory over them; the rig must outlive the factory and its
 * instances, since the services refer back to its members.
 */
#pragma once
// Stand-ins for what an instance is built from: a device and its factory, a
// run loop driven by hand, a recording reporter and converter, and a host
// with recording extensions.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clap_device_adapter/plugin_factory.hpp"
#include "clap_device_adapter/plugin_instance.hpp"
#include "manual_main_thread.hpp"
#include "recording_command_handler.hpp"
#include "run_loop/util.hpp"

namespace kestrane::testing {

struct DeviceScript {
    // One input bus and one output bus, each with two channels.
    PortLayout audio{{{"Input", "In", 2, 0}}, {{"Output", "Out", 2, 0}}};
    NotePortLayout notes;
    // Two parameters: one numeric, and one choice between "A" and "B".
    std::vector<ParameterInfo> parameters{
        {"Input Gain", "+0.0 dB", NumericParameter{"-24.0 dB", "+24.0 dB", std::nullopt, 0.5}, 1},
        {"Mode", "A", ChoiceParameter{{"A", "B"}}, 2}};
    // Makes the factory refuse every create call.
    bool fail_create = false;
    bool fail_parameters = false;
    // Makes apply_audio_port_configuration fail with InvalidArgument instead of recording the
    // layout.
    bool refuse_configuration = false;
    // Each layout the device accepted, in call order.
    std::vector<PortLayout> applied;
    // The instance number from every create call, refused ones included.
    std::vector<std::uint64_t> sequence_numbers;
    HostNotifierHandle notifier;
    // Rises in each FakeDevice constructor and falls in its destructor, so it counts the devices
    // alive at any moment.
    int live_devices = 0;
    std::map<std::uint32_t, double> values;  // read back by id; 0.5 otherwise
};

// A device whose every future is ready at once. It never yields a processor. Parameter writes are
// accepted and dropped, and base-value reads come from script.values.
class FakeDevice final : public Device {
  public:
    explicit FakeDevice(DeviceScript& script) : script_(script) { ++script_.live_devices; }
    ~FakeDevice() override { --script_.live_devices; }
    DeviceResult<std::unique_ptr<DeviceProcessor>> create_processor(std::uint64_t,
                                                                    double) override {
        return std::unexpected(DeviceError("no processor", DeviceStatusCode::Unimplemented));
    }
    DeviceResult<void> release_processor(std::unique_ptr<DeviceProcessor>) override { return {}; }
    DeviceResult<PortLayout> audio_ports() override { return script_.audio; }
    DeviceResult<NotePortLayout> note_ports() override { return script_.notes; }
    DeviceResult<std::vector<PortLayout>> audio_port_configurations() override {
        return std::vector<PortLayout>{};
    }
    DeviceResult<void> apply_audio_port_configuration(const PortLayout& requested) override {
        if (script_.refuse_configuration) {
            return std::unexpected(DeviceError("bad layout", DeviceStatusCode::InvalidArgument));
        }
        script_.applied.push_back(requested);
        return {};
    }
    // Keeps nothing, so a later read still returns the scripted value or 0.5.
    DeviceFuture<void> set_parameter_base_value(std::uint32_t, double) override {
        return ready(DeviceResult<void>{});
    }
    DeviceFuture<double> get_parameter_base_value(std::uint32_t id) override {
        const auto found = script_.values.find(id);
        return ready(DeviceResult<double>{found == script_.values.end() ? 0.5 : found->second});
    }
    DeviceFuture<double> get_parameter_value(std::uint32_t) override {
        return ready(DeviceResult<double>{0.5});
    }
    DeviceFuture<std::vector<ParameterInfo>> list_parameter_info() override {
        if (script_.fail_parameters) {
            return ready(DeviceResult<std::vector<ParameterInfo>>(std::unexpected(
                DeviceError("parameters unavailable", DeviceStatusCode::Internal))));
        }
        return ready(DeviceResult<std::vector<ParameterInfo>>(script_.parameters));
    }
    DeviceFuture<std::string> value_to_text(std::uint32_t, double) override {
        return ready(DeviceResult<std::string>(std::string("text")));
    }
    DeviceFuture<double> text_to_value(std::uint32_t, std::string) override {
        return ready(DeviceResult<double>{0.5});
    }
    ParamValueFormatterHandle value_text_formatter() override { return nullptr; }
    // No custom properties: saving any key gives empty bytes, and the key list below is empty.
    DeviceFuture<ByteString> save_custom_property(std::string) override {
        return ready(DeviceResult<ByteString>{});
    }
    DeviceFuture<std::vector<std::string>> custom_property_keys() override {
        return ready(DeviceResult<std::vector<std::string>>{});
    }
    DeviceFuture<std::any> execute_custom_command(const std::any&) override {
        return ready(DeviceResult<std::any>{});
    }
    DeviceFuture<void> restore_custom_properties(std::map<std::string, double>,
                                                 std::map<std::string, ByteString>) override {
        return ready(DeviceResult<void>{});
    }
    AnyConstRef as_any() const override { return AnyConstRef::of(*this); }
    AnyRef as_any() override { return AnyRef::of(*this); }

  private:
    DeviceScript& script_;
};

class FakeDeviceFactory final : public DeviceFactory {
  public:
    explicit FakeDeviceFactory(DeviceScript& script) : script_(script) {}
    DeviceResult<std::unique_ptr<Device>> create(std::string_view device_type,
                                                 std::uint64_t instance_number,
                                                 HostNotifierHandle host_notifier) override {
        script_.sequence_numbers.push_back(instance_number);
        // The instance number is recorded before the checks; only device type kestrane.v1 is
        // created, and the notifier is kept only on success.
        if (script_.fail_create || device_type != "kestrane.v1") {
            return std::unexpected(DeviceError("unknown device type", DeviceStatusCode::NotFound));
        }
        script_.notifier = std::move(host_notifier);
        return std::make_unique<FakeDevice>(script_);
    }
    std::vector<DeviceTypeInfo> device_types() const override {
        return {{"kestrane.v1", "Kestrane"}};
    }

  private:
    DeviceScript& script_;
};

// A task of the fake loop: each wake posts its next poll to the main thread.
class LoopTask : public std::enable_shared_from_this<LoopTask> {
  public:
    LoopTask(Future<void> operation, MainThreadPoster post)
        : operation_(std::move(operation)), post_(std::move(post)) {}
    // The post holds only a weak reference, so a task dropped before the post runs is skipped.
    void schedule() {
        post_([task = weak_from_this()] {
            if (auto self = task.lock())
                self->step();
        });
    }
    // The operation is reset to an empty future once it finishes or throws, and that reset is what
    // marks the task done.
    bool done() const { return !operation_.valid(); }

  private:
    // On wake it posts the task again, through a weak reference, so a dropped task is left alone.
    class Wake final : public Wakeable {
      public:
        explicit Wake(std::weak_ptr<LoopTask> task) : task_(std::move(task)) {}
        void wake() override {
            if (auto task = task_.lock())
                task->schedule();
        }

      private:
        std::weak_ptr<LoopTask> task_;
    };
    // A failure ends the task, as the run loop's tasks end: caught, kept,
    // never thrown into the loop that stepped it.
    void step() {
        if (!operation_.valid())
            return;
        try {
            // Each poll gets a new waker; a pending future is stepped again only when it wakes
            // that waker, never by looping here.
            if (operation_.poll(Waker(std::make_shared<Wake>(weak_from_this()))).ready())
                operation_ = Future<void>();
        } catch (const std::exception& e) {
            operation_ = Future<void>();
            failure = e.what();
        }
    }

  public:
    // The exception text of a task that threw; empty for a task that finished normally or is still
    // pending.
    std::optional<std::string> failure;

  private:
    Future<void> operation_;
    MainThreadPoster post_;
};

class FakeRunLoop final : public MainThreadLoop {
  public:
    // Members are destroyed in reverse order, so main would go before tasks and timers; clearing
    // them here ends their callbacks while main still exists.
    ~FakeRunLoop() override {
        tasks.clear();
        timers.clear();
    }
    // Timers never fire on their own; they wait for advance to move the clock past their due time.
    void schedule_once(std::chrono::nanoseconds delay, std::function<void()> callback) override {
        timers.push_back({now + delay, std::move(callback)});
    }
    // The task is posted rather than polled here, so its first step happens on the next
    // run_pending.
    void spawn(Future<void> task) override {
        auto spawned = std::make_shared<LoopTask>(std::move(task), main.poster());
        tasks.push_back(spawned);
        spawned->schedule();
    }
    // Moves the clock on by `step`, running each timer that falls due (in due
    // order) and then what it posted.
    void advance(std::chrono::nanoseconds step) {
        const auto until = now + step;
        // Posted work runs before each timer is picked, so a timer scheduled by that work within
        // the window fires in this same advance. With now 0, a step of 10 ms and timers at 5 and
        // 20 ms, the first runs with now at 5, the second waits, and now ends at 10.
        for (;;) {
            main.run_pending();
            // min_element returns the first of equal due times, and the vector keeps scheduling
            // order, so ties fire in the order they were scheduled.
            auto next =
                std::min_element(timers.begin(), timers.end(),
                                 [](const auto& a, const auto& b) { return a.due < b.due; });
            if (next == timers.end() || next->due > until)
                break;
            now = next->due;
            // The callback is taken out and its timer erased before it runs, so it may schedule
            // new timers without touching a stale iterator.
            auto callback = std::move(next->callback);
            timers.erase(next);
            callback();
        }
        now = until;
        main.run_pending();
    }
    // Tasks still holding an unfinished operation; done ones stay in the vector until cleared.
    std::size_t running_tasks() const {
        return static_cast<std::size_t>(
            std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return !t->done(); }));
    }

    struct Timer {
        std::chrono::nanoseconds due;
        std::function<void()> callback;
    };
    std::chrono::nanoseconds now{0};
    std::vector<Timer> timers;
    std::vector<std::shared_ptr<LoopTask>> tasks;

    // Each successful init adds a reference and binds the loop to the calling thread; fail_init
    // refuses the call without changing either.
    std::expected<void, std::string> init() override {
        if (fail_init)
            return std::unexpected(std::string("not the run loop's thread"));
        ++references;
        thread = std::this_thread::get_id();
        return {};
    }
    // deinit_log keeps the count left after each deinit; two inits followed by two deinits log 1,
    // then 0.
    void deinit() override {
        --references;
        deinit_log.push_back(references);
        if (on_deinit)
            on_deinit();
    }
    // True only after an init, and only on the thread that made the last init.
    bool is_run_loop_thread() const override {
        return references > 0 && std::this_thread::get_id() == thread;
    }
    MainThreadPoster sender() override { return main.poster(); }

    ManualMainThread main;
    std::atomic<int> references{0};
    std::vector<int> deinit_log;
    std::function<void()> on_deinit;
    bool fail_init = false;
    bool time_out_waits = false;
    // The limit passed to each bounded wait, in call order.
    std::vector<std::chrono::milliseconds> wait_limits;
    std::thread::id thread;

    // One blocking wait at a time in the whole process, as the run loop
    // allows: a second one started while the first pumps stops with the run
    // loop's own failure and message.
    static inline std::atomic<bool> blocking{false};
    // If the constructor throws, no destructor runs, so the flag stays with the outer wait and is
    // cleared when that wait ends.
    class BlockingWait {
      public:
        BlockingWait() {
            if (blocking.exchange(true))
                throw RunLoopPanic("Nested RunLoop::block_on is undefined behavior.");
        }
        ~BlockingWait() { blocking.store(false); }
        BlockingWait(const BlockingWait&) = delete;
        BlockingWait& operator=(const BlockingWait&) = delete;
    };

  protected:
    // Polls with a waker that does nothing, so progress comes only from running posted work
    // between polls.
    void run_until(const std::function<bool(const Waker&)>& poll_once) override {
        BlockingWait wait;
        while (!poll_once(noop_waker()))
            main.run_pending();
    }
    // Spins on the manual loop; with `time_out_waits` the limit passes as soon
    // as nothing queued makes progress.
    bool run_until_within(const std::function<bool(const Waker&)>& poll_once,
                          std::chrono::milliseconds limit) override {
        BlockingWait wait;
        wait_limits.push_back(limit);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!poll_once(noop_waker())) {
            // Gives up only after a round that ran nothing; a round that ran posted work keeps
            // waiting, even past the deadline.
            if (main.run_pending() == 0 &&
                (time_out_waits || std::chrono::steady_clock::now() >= deadline))
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

// attached counts attach calls minus detach calls; the three report lists are appended to under
// mutex.
class RecordingReporter final : public adapter::DiagnosticsReporter {
  public:
    void attach() override { ++attached; }
    void detach() override { --attached; }
    void add_breadcrumb(std::string category, std::string message,
                        std::vector<std::pair<std::string, std::string>> data) override {
        std::lock_guard lock(mutex);
        breadcrumbs.push_back({std::move(category), std::move(message), std::move(data)});
    }
    void report_event(adapter::ThreadViolationReport report) override {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(report));
    }
    void report_gui_failure(adapter::GuiFailureReport report) override {
        std::lock_guard lock(mutex);
        gui_failures.push_back(std::move(report));
    }
    std::vector<adapter::GuiFailureReport> gui_failures;
    struct Breadcrumb {
        std::string category, message;
        std::vector<std::pair<std::string, std::string>> data;
    };
    std::atomic<int> attached{0};
    std::mutex mutex;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<adapter::ThreadViolationReport> reports;
};

// apply records the event type's name; convert turns an int payload into an object with n and type
// "test.v1", and any other payload into type "other".
class RecordingConverter final : public CustomEventConverter {
  public:
    void apply(const DeviceCustomEvent& event) const override {
        applied.push_back(event.type().name());
    }
    nlohmann::json convert(const DeviceCustomEvent& event) const override {
        if (const int* n = event.downcast<int>())
            return {{"n", *n}, {"type", "test.v1"}};
        return {{"type", "other"}};
    }
    mutable std::vector<std::string> applied;
};

// A CLAP host whose extensions record what the plug-in does with them.
class RecordingHost {
  public:
    // host_data points at this object, and the static callbacks find it through that pointer, so
    // the object must stay in place once clap() has been handed out.
    RecordingHost() {
        host_ = clap_host{
            CLAP_VERSION_INIT, this,    "Test Host", "Tests", "https://example.invalid", "1.0",
            &get_extension,    nullptr, nullptr,     nullptr};
    }
    const clap_host* clap() const { return &host_; }
    clap_host* mutable_clap() { return &host_; }

    // The answer given to every is_main_thread question.
    bool main_thread_answer = true;
    // Each flag, when false, makes get_extension return null for that extension.
    bool offer_thread_check = true, offer_log = true, offer_params = true, offer_state = true,
         offer_gui = true;
    std::atomic<int> dirty_marks{0};
    // The gui extension's resize requests; with `set_size_inside_resize` the
    // host answers each with the plug-in's set_size before returning.
    std::vector<std::pair<uint32_t, uint32_t>> resize_requests;
    bool accept_resize = true;
    bool set_size_inside_resize = false;
    const clap_plugin* plugin = nullptr;
    std::mutex mutex;
    std::vector<std::pair<clap_log_severity, std::string>> logs;

    // True when some entry has this severity and contains the text as a substring.
    bool logged(clap_log_severity severity, const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [s, t] : logs) {
            if (s == severity && t.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

  private:
    static RecordingHost* self(const clap_host* host) {
        return static_cast<RecordingHost*>(host->host_data);
    }
    static const void* get_extension(const clap_host* host, const char* id) {
        RecordingHost* h = self(host);
        const std::string_view ext(id);
        if (ext == CLAP_EXT_THREAD_CHECK && h->offer_thread_check)
            return &kThreadCheck;
        if (ext == CLAP_EXT_LOG && h->offer_log)
            return &kLog;
        if (ext == CLAP_EXT_PARAMS && h->offer_params)
            return &kParams;
        if (ext == CLAP_EXT_STATE && h->offer_state)
            return &kState;
        if (ext == CLAP_EXT_GUI && h->offer_gui)
            return &kGui;
        return nullptr;
    }
    static bool is_main_thread(const clap_host* host) { return self(host)->main_thread_answer; }
    static void log(const clap_host* host, clap_log_severity severity, const char* msg) {
        std::lock_guard lock(self(host)->mutex);
        self(host)->logs.emplace_back(severity, msg);
    }
    static void mark_dirty(const clap_host* host) { ++self(host)->dirty_marks; }
    // The param callbacks accept every call and do nothing.
    static void rescan(const clap_host*, clap_param_rescan_flags) {}
    static void clear(const clap_host*, clap_id, clap_param_clear_flags) {}
    static void request_flush(const clap_host*) {}

    static constexpr clap_host_thread_check kThreadCheck{is_main_thread, nullptr};
    static constexpr clap_host_log kLog{log};
    static constexpr clap_host_params kParams{rescan, clear, request_flush};
    static constexpr clap_host_state kState{mark_dirty};
    // Every request is recorded, refused ones too; with set_size_inside_resize, the plug-in's own
    // gui set_size is called before the answer returns, which requires plugin to be set.
    static bool request_resize(const clap_host* host, uint32_t width, uint32_t height) {
        RecordingHost* h = self(host);
        h->resize_requests.emplace_back(width, height);
        if (h->set_size_inside_resize && h->plugin != nullptr) {
            const auto* gui = static_cast<const clap_plugin_gui*>(
                h->plugin->get_extension(h->plugin, CLAP_EXT_GUI));
            gui->set_size(h->plugin, width, height);
        }
        return h->accept_resize;
    }
    static constexpr clap_host_gui kGui{nullptr, request_resize, nullptr, nullptr, nullptr};

    clap_host host_{};
};

// The web-view platform as the editor sees it: records folders and builds,
// and hands out recording web views.
class RecordingEditorHost final : public EditorHost {
  public:
    EditorFolders folders() override {
        return {"C:\\data\\webview2", "C:\\data\\clap-device-adapter"};
    }
    void set_user_data_folder(const std::string& folder) override {
        user_data_folders.push_back(folder);
    }
    // The folder is recorded even when fail_create_folder makes the call report failure.
    bool create_folder(const std::string& folder) override {
        created_folders.push_back(folder);
        return !fail_create_folder;
    }
    // Builds as the product's builder does: the web view keeps the
    // navigation hook, and the handler is bound to the new web view once it
    // stands (after whatever the host did meanwhile).
    std::expected<EditorAttachment, EditorBuildFailure> build(EditorBuildRequest request) override {
        requests.push_back(BuildRecord{request.parent, request.web_context_folder, request.gui,
                                       request.bounds, request.handler});
        // during_build runs before failure is checked, so the hook sees every build, failed or
        // not.
        if (during_build)
            during_build();
        if (failure)
            return std::unexpected(*failure);
        auto web_view = std::make_shared<RecordingWebView>();
        // The request's on_new_document callback becomes the recorded view's on_navigation.
        web_view->on_navigation = std::move(request.on_new_document);
        web_views.push_back(web_view);
        if (request.handler)
            request.handler->set_webview(web_view);
        // The second part of the attachment is a shared int holding 0.
        return EditorAttachment{web_view, std::make_shared<int>(0)};
    }
    // The web views still held by someone besides this recorder.
    int live_web_views() const {
        int live = 0;
        for (const auto& w : web_views)
            live += w.use_count() > 1 ? 1 : 0;
        return live;
    }

    // What a build was asked for; the handler is not kept alive by it.
    struct BuildRecord {
        void* parent = nullptr;
        std::string web_context_folder;
        const PluginGuiSpec* gui = nullptr;
        EditorBounds bounds;
        // Weak, so recording a build does not keep the handler alive.
        std::weak_ptr<CommandHandler> handler;
    };

    std::vector<std::string> user_data_folders;
    std::vector<std::string> created_folders;
    bool fail_create_folder = false;
    std::optional<EditorBuildFailure> failure;
    std::function<void()> during_build;
    std::vector<BuildRecord> requests;
    std::vector<std::shared_ptr<RecordingWebView>> web_views;
};

// A host's input list holding one parameter value.
class HostParamValue {
  public:
    // size always reports 1, and get ignores the index and returns this one event; note id, port,
    // channel and key are -1, CLAP's wildcard.
    HostParamValue(clap_id id, double value) {
        event_.header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID,
                         CLAP_EVENT_PARAM_VALUE, 0};
        event_.param_id = id;
        event_.note_id = event_.port_index = event_.channel = event_.key = -1;
        event_.value = value;
        list_.ctx = this;
        list_.size = [](const clap_input_events*) -> uint32_t { return 1; };
        list_.get = [](const clap_input_events* l, uint32_t) -> const clap_event_header* {
            return &static_cast<const HostParamValue*>(l->ctx)->event_.header;
        };
    }
    HostParamValue(const HostParamValue&) = delete;  // the list points at its owner
    HostParamValue& operator=(const HostParamValue&) = delete;
    const clap_input_events* list() const { return &list_; }

  private:
    clap_event_param_value event_{};
    clap_input_events list_{};
};

// A host's output stream into a string.
struct MemoryStream {
    // write takes the whole buffer and reports its full size, so a writer finishes in one call.
    MemoryStream() {
        out.ctx = this;
        out.write = [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
            static_cast<MemoryStream*>(s->ctx)->bytes.append(static_cast<const char*>(data), size);
            return static_cast<int64_t>(size);
        };
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::string bytes;
    clap_ostream out{};
};

// Everything an instance is made from, with a factory over one specification.
struct AdapterRig {
    // Pending timers hold the loop: drop them with the rig.
    ~AdapterRig() {
        loop->timers.clear();
        loop->tasks.clear();
    }
    DeviceScript script;
    std::shared_ptr<FakeRunLoop> loop = std::make_shared<FakeRunLoop>();
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    std::shared_ptr<RecordingConverter> converter = std::make_shared<RecordingConverter>();
    std::shared_ptr<RecordingEditorHost> editor_host = std::make_shared<RecordingEditorHost>();
    // Counts calls to the command-handler factory below.
    int command_handlers = 0;
    std::vector<std::shared_ptr<RecordingCommandHandler>> handlers;
    RecordingHost host;

    // One public plug-in, for kestrane.v1 (the only type FakeDeviceFactory creates), with a GUI
    // and channel counts 1 and 2.
    static PluginSpecification specification() {
        PluginSpecification spec;
        spec.gui =
            PluginGuiSpec{GuiUrl{"kestrane://localhost/"}, {{960, 440}, {960, 400}, {2760, 1260}}};
        spec.plugin_id = "com.merro-wind.kestrane";
        spec.name = "Kestrane";
        spec.device_type = "kestrane.v1";
        spec.features = {"audio-effect", "distortion", "limiter", "mono", "stereo"};
        spec.supported_channel_counts = std::vector<std::uint64_t>{1, 2};
        return spec;
    }

    // The specifications must pass validation, because the created result is dereferenced without
    // a check.
    std::unique_ptr<AdapterPluginFactory> factory(std::vector<PluginSpecification> specs = {
                                                      specification()}) {
        AdapterServices services{
            std::make_shared<FakeDeviceFactory>(script),
            converter,
            reporter,
            loop,
            [this] {
                // Each call makes a new RecordingCommandHandler that posts to the loop's main
                // thread, and keeps it in handlers.
                ++command_handlers;
                handlers.push_back(std::make_shared<RecordingCommandHandler>(loop->main.poster()));
                return handlers.back();
            },
            editor_host};
        return std::move(*AdapterPluginFactory::create(specs, std::move(services)));
    }
};

}  // namespace kestrane::testing
