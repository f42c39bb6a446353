// The product's entry in-process: the clipper device behind the entry's
// plug-in path, the real run loop on the test's thread, and the converter.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "adapter_fakes.hpp"
#include "device_test_support.hpp"
#include "fake_desktop_shell.hpp"
#include "kelvra_log/log.hpp"
#include "kestrane_device/jobs.hpp"
#include "kestrane_plugin/crash_report_reporter.hpp"
#include "kestrane_plugin/entry_device_factory.hpp"
#include "kestrane_plugin/kestrane_custom_event_converter.hpp"
#include "kestrane_plugin/product_services.hpp"
#include "kestrane_plugin/run_loop_main_thread.hpp"
#include "run_loop/oneshot.hpp"
#include "run_loop/run_loop.hpp"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

constexpr const char kPluginId[] = "com.merro-wind.kestrane";

// Custom commands take their JSON inside std::any; wait_for blocks until the returned future is
// done.
std::expected<std::any, DeviceError> run_command(Device& device, const char* text) {
    return testing::wait_for(device.execute_custom_command(std::any(nlohmann::json::parse(text))));
}

TEST(EntryDeviceFactory, DevicesFindHelpNextToThePathGivenByALaterInit) {
    testing::ScratchFolder scratch;
    const fs::path plugin = scratch.path() / "Plugins" / "kestrane.clap";
    // Only the English help page exists, next to where the plug-in file would be.
    testing::write_bytes(scratch.path() / "Plugins" / "help" / "en.html", "en");
    auto shell = std::make_shared<testing::FakeDesktopShell>();
    DeviceServices services;
    services.pool = std::make_shared<BlockingPool>(1);
    services.shell = shell;
    // Timers are dropped, because the help command needs none.
    services.schedule_timer = [](std::chrono::nanoseconds, std::move_only_function<void()>) {};

    auto path = std::make_shared<PluginPath>();
    EntryDeviceFactory factory(path, services);
    // Two types are offered, kestrane.v1 and kestrane.pro.v1; kestrane.v2 gives NotFound below.
    EXPECT_EQ(factory.device_types().size(), 2u);
    auto notifier = make_host_notifier([](DeviceNotification) {});
    // Made while the shared path is still empty.
    auto before = factory.create("kestrane.v1", 10000, notifier);
    ASSERT_TRUE(before);
    path->offer(platform::path_text(plugin));  // the UTF-8 text a host's init gives
    // Made after the path is offered through the same shared PluginPath.
    auto after = factory.create("kestrane.pro.v1", 10001, notifier);
    ASSERT_TRUE(after);
    EXPECT_EQ(factory.create("kestrane.v2", 10002, notifier).error().code(),
              DeviceStatusCode::NotFound);

    const char* help = R"({"type":"kestrane.open_help_document","locale":"en"})";
    ASSERT_TRUE(run_command(**before, help));
    ASSERT_TRUE(run_command(**after, help));
    // The device made without a path opens the product page URL; the one made after the offer
    // opens en.html from the help folder next to the plug-in.
    EXPECT_EQ(
        shell->opened(),
        (std::vector<std::string>{
            "url " + std::string(product_page_url()),
            "document " + platform::path_text(scratch.path() / "Plugins" / "help" / "en.html")}));
}

// run_loop_timer_scheduler drops a timer scheduled where no run loop exists or on a thread other
// than the run loop's; ran_without proves neither ever ran.
TEST(RunLoopTimers, RunOnTheRunLoopAndAreDroppedElsewhere) {
    const OneShotTimerScheduler schedule = run_loop_timer_scheduler();
    // No run loop: dropped, and the run loop's state is left usable.
    bool ran_without = false;
    // Scheduled before any run loop exists.
    schedule(std::chrono::milliseconds(1), [&] { ran_without = true; });
    RunLoopMainThread loop;
    ASSERT_TRUE(loop.init());
    // Scheduled from a thread that is not the run loop thread after the loop is up.
    std::thread([&] {
        schedule(std::chrono::milliseconds(1), [&] { ran_without = true; });
    }).join();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // Only this timer, scheduled on the run loop thread, is expected to fire.
    schedule(std::chrono::milliseconds(1), [fired] { fired->store(true); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The poll wakes itself so it is polled again after each pump, and the 10 s deadline ends the
    // wait if the timer never fires.
    RunLoop::current().block_on(from_poll<Unit>([&](const Waker& waker) -> Poll<Unit> {
        if (fired->load() || std::chrono::steady_clock::now() > deadline)
            return Poll<Unit>(Unit{});
        waker.wake();  // poll again after the next pump
        return pending<Unit>();
    }));
    EXPECT_TRUE(fired->load());
    EXPECT_FALSE(ran_without);
    loop.deinit();
    // Deinit gives up the run loop, so the test thread is no longer its thread.
    EXPECT_FALSE(loop.is_run_loop_thread());
}

// A host call waiting for the editor's device work: done when the work is,
// given up once the limit passes without it.
TEST(RunLoopMainThread, BoundedWaitEndsWithTheWorkOrAtTheLimit) {
    RunLoopMainThread loop;
    ASSERT_TRUE(loop.init());
    auto [sender, receiver] = oneshot<int>();
    // The value is sent from another thread while block_on_for runs the loop, so the wait ends
    // with 7 well before its limit.
    std::thread worker([sender = std::move(sender)]() mutable { sender.send(7); });
    EXPECT_EQ(loop.block_on_for(std::move(receiver).receive(), std::chrono::seconds(60)),
              std::optional<int>(7));
    worker.join();

    // never_sender stays in scope and sends nothing, so this receive can only end at the limit.
    auto [never_sender, never] = oneshot<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        loop.block_on_for(std::move(never).receive(), std::chrono::milliseconds(50)).has_value());
    // Giving up must not happen before the 50 ms limit has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    loop.deinit();
}

// CrashReportReporter forwards each call to the wrapped diagnostics reporter and maps each report
// field into the diagnostics form.
TEST(CrashReportReporter, PassesEveryCallAndEveryReportField) {
    struct Recording final : diagnostics::DiagnosticsReporter {
        int attached = 0;
        std::vector<diagnostics::DiagnosticBreadcrumb> breadcrumbs;
        std::vector<diagnostics::ThreadViolationReport> reports;
        void attach() noexcept override { ++attached; }
        void detach() noexcept override { --attached; }
        void add_breadcrumb(diagnostics::DiagnosticBreadcrumb b) noexcept override {
            breadcrumbs.push_back(std::move(b));
        }
        void report_event(diagnostics::ThreadViolationReport r) noexcept override {
            reports.push_back(std::move(r));
        }
    };
    auto recording = std::make_shared<Recording>();
    CrashReportReporter reporter(recording);
    reporter.attach();
    reporter.attach();
    reporter.detach();
    // Two attaches and one detach leave 1, so each call is forwarded and none are merged.
    EXPECT_EQ(recording->attached, 1);
    reporter.add_breadcrumb("clap.lifecycle", "create_plugin", {{"plugin_id", kPluginId}});
    ASSERT_EQ(recording->breadcrumbs.size(), 1u);
    EXPECT_EQ(recording->breadcrumbs[0].category, "clap.lifecycle");
    EXPECT_EQ(recording->breadcrumbs[0].message, "create_plugin");
    // Breadcrumb data keeps its key and value pairs in order.
    EXPECT_EQ(recording->breadcrumbs[0].data.at(0).second, kPluginId);

    for (const auto severity :
         {adapter::ViolationSeverity::Warning, adapter::ViolationSeverity::Error}) {
        // The fields are the message, the current, recorded main and run loop thread ids, code,
        // api, the two thread flags, the severity and an unknown OS main thread flag.
        reporter.report_event({"message", "ThreadId(9)", "SystemThreadId(90)", "ThreadId(1)",
                               "SystemThreadId(10)", "ThreadId(2)", "SystemThreadId(20)",
                               "clap.main_thread_violation", "note_ports.count", false, true,
                               severity, std::nullopt});
    }
    ASSERT_EQ(recording->reports.size(), 2u);
    const auto& r = recording->reports[0];
    // Extras come out in this fixed order, the booleans as text and the missing OS main thread
    // flag as "unknown".
    EXPECT_EQ(diagnostics::thread_identity_extras(r),
              (std::vector<std::pair<std::string, std::string>>{
                  {"code", "clap.main_thread_violation"},
                  {"api", "note_ports.count"},
                  {"current_runtime_thread_id", "ThreadId(9)"},
                  {"current_platform_thread_id", "SystemThreadId(90)"},
                  {"recorded_clap_main_runtime_thread_id", "ThreadId(1)"},
                  {"recorded_clap_main_platform_thread_id", "SystemThreadId(10)"},
                  {"recorded_run_loop_runtime_thread_id", "ThreadId(2)"},
                  {"recorded_run_loop_platform_thread_id", "SystemThreadId(20)"},
                  {"is_clap_main_thread", "false"},
                  {"is_run_loop_thread", "true"},
                  {"is_os_main_thread", "unknown"}}));
    EXPECT_EQ(r.message, "message");
    // Warning maps to Warning, and the second report's Error to Error.
    EXPECT_EQ(r.severity, diagnostics::DiagnosticSeverity::Warning);
    EXPECT_EQ(recording->reports[1].severity, diagnostics::DiagnosticSeverity::Error);
}

// The product's services with the start-up calls that touch the user's
// files replaced, and a converter whose consent the test sees.
struct ProductRig {
    // Without a change function the product services are used as they are, apart from the
    // replacements in the builder.
    ProductRig() = default;
    explicit ProductRig(std::function<void(EntryServices&)> change) : adjust(std::move(change)) {}

    // Consent as the converter last set it.
    bool consent_on = false;
    // Each consent value the converter was given, in order.
    std::vector<std::optional<bool>> consents;
    // Counts calls of the converter's second callback.
    int test_events = 0;
    // Applied last to the built services, so a test can replace any of them, including the ones
    // set above.
    std::function<void(EntryServices&)> adjust;

    // Start from the real product services, then replace logging and the consent load and store,
    // so building touches none of the user's files.
    EntrySlot slot{[this] {
        EntryServices s = product_services();
        s.init_logging = [] {};
        s.log_session_header = [] {};
        s.load_crash_reporting_consent = [] { return std::optional<bool>(); };
        s.set_crash_reporting_consent = [](std::optional<bool>) {};
        s.make_converter = [this] {
            return std::make_shared<const KestraneCustomEventConverter>(CrashReportingConsent{
                [this](std::optional<bool> consent) {
                    consents.push_back(consent);
                    const bool turned_on = !consent_on && consent.value_or(false);
                    consent_on = consent.value_or(false);
                    return turned_on;
                },
                [this] { ++test_events; }});
        };
        if (adjust)
            adjust(s);
        return s;
    }};

    // get_factory builds the entry on first use, so tests that never call init still get a
    // factory.
    const clap_plugin_factory* factory() {
        return static_cast<const clap_plugin_factory*>(slot.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
};

// Two instances share one run loop, which the first init starts on the test's thread.
TEST(ProductEntry, InstancesRunOnTheRunLoopWithTheClipperDevice) {
    ProductRig rig;
    ASSERT_TRUE(rig.slot.init("C:\\Plugins\\kestrane.clap"));
    const clap_plugin_factory* f = rig.factory();
    ASSERT_NE(f, nullptr);
    testing::RecordingHost host;
    const clap_plugin* first = f->create_plugin(f, host.clap(), "com.merro-wind.kestrane");
    const clap_plugin* second = f->create_plugin(f, host.clap(), "com.merro-wind.kestrane");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->init(first));
    // The first init made the test's thread the run loop thread.
    EXPECT_TRUE(RunLoop::is_run_loop_thread());
    ASSERT_TRUE(second->init(second));

    const auto* ports = static_cast<const clap_plugin_audio_ports*>(
        first->get_extension(first, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE(ports, nullptr);
    // One input and one output audio port.
    ASSERT_EQ(ports->count(first, true), 1u);
    ASSERT_EQ(ports->count(first, false), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(ports->get(first, 0, false, &info));
    // The output port is stereo.
    EXPECT_EQ(info.channel_count, 2u);
    const auto* notes = static_cast<const clap_plugin_note_ports*>(
        first->get_extension(first, CLAP_EXT_NOTE_PORTS));
    ASSERT_NE(notes, nullptr);
    // The clipper takes no note input.
    EXPECT_EQ(notes->count(first, true), 0u);

    // The last instance takes the run loop down with it.
    first->destroy(first);
    // The run loop stays up while any instance remains.
    EXPECT_TRUE(RunLoop::is_run_loop_thread());
    second->destroy(second);
    EXPECT_FALSE(RunLoop::is_run_loop_thread());
    rig.slot.deinit();
}

// An instance initialised off the run loop thread fails, and the run loop's error reaches the
// host's log.
TEST(ProductEntry, InitOffTheRunLoopThreadFailsWithTheRunLoopText) {
    ProductRig rig;
    const clap_plugin_factory* f = rig.factory();
    testing::RecordingHost host;
    // Without the host's thread check, the refusal must come from the run loop itself.
    host.offer_thread_check = false;  // trusted: the run loop still refuses
    const clap_plugin* on_main = f->create_plugin(f, host.clap(), "com.merro-wind.kestrane");
    const clap_plugin* elsewhere = f->create_plugin(f, host.clap(), "com.merro-wind.kestrane");
    // This init starts the run loop on the test's thread.
    ASSERT_TRUE(on_main->init(on_main));
    bool initialised = true;
    // The second init runs on a new thread, which is not the run loop thread.
    std::thread([&] { initialised = elsewhere->init(elsewhere); }).join();
    EXPECT_FALSE(initialised);
    EXPECT_TRUE(host.logged(CLAP_LOG_ERROR,
                            "failed to initialize run loop on main thread: "
                            "RunLoop::init() must be called from the run loop "
                            "thread"));
    // The failed instance is destroyed first; the run loop ends with the last one.
    elsewhere->destroy(elsewhere);
    on_main->destroy(on_main);
    EXPECT_FALSE(RunLoop::is_run_loop_thread());
    rig.slot.deinit();
}

// Device notifications for consent and for changed properties reach the converter and the host
// with no editor open.
TEST(ProductEntry, DeviceNotificationsReachTheHostAndTheConsentWithoutAnEditor) {
    testing::ScratchFolder scratch;
    testing::ScopedEnvironment env;
    // APPDATA points into the scratch folder, so anything the product writes there stays in the
    // test's folder.
    env.set("APPDATA", scratch.path());
    ProductRig rig;
    const clap_plugin_factory* f = rig.factory();
    testing::RecordingHost host;
    const clap_plugin* p = f->create_plugin(f, host.clap(), "com.merro-wind.kestrane");
    ASSERT_TRUE(p->init(p));
    {
        // The borrow lasts until the block ends, before the checks and the destroy.
        auto device = instance_of(p)->main->device_slot->borrow();
        ASSERT_TRUE(device);
        // Runs one custom command on the run loop and blocks until it finishes.
        const auto set = [&](const char* text) {
            return RunLoop::current().block_on(
                (*device)->execute_custom_command(std::any(nlohmann::json::parse(text))));
        };
        ASSERT_TRUE(
            set(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":true})"));
        ASSERT_TRUE(
            set(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":true})"));
        ASSERT_TRUE(
            set(R"({"type":"kestrane.set_diagnostic_settings","crash_reporting_consent":false})"));
        // A changed custom property marks the project dirty; an unchanged one does not.
        ASSERT_TRUE(set(R"({"type":"kestrane.set_oversampling","mode":"quality"})"));
        // The same mode again changes nothing, so host.dirty_marks stays at 1.
        ASSERT_TRUE(set(R"({"type":"kestrane.set_oversampling","mode":"quality"})"));
    }
    EXPECT_EQ(host.dirty_marks, 1);
    EXPECT_EQ(rig.consents, (std::vector<std::optional<bool>>{true, true, false}));
    // The converter's second callback ran once over these commands.
    EXPECT_EQ(rig.test_events, 1);
    EXPECT_FALSE(rig.consent_on);
    p->destroy(p);
    rig.slot.deinit();
}

// A desktop whose opening waits until the test lets it finish, so a device
// job of the page is still running when the host calls.
class GatedShell final : public DesktopShell {
  public:
    // Every opening blocks until the gate is open, then succeeds.
    std::expected<void, std::string> open_document(const std::filesystem::path&) override {
        return wait();
    }
    std::expected<void, std::string> open_url(std::string_view) override { return wait(); }
    std::expected<void, std::string> open_folder(const std::filesystem::path&) override {
        return wait();
    }
    // Opens the gate and wakes the waiting opening; it stays open until hold.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The next opening waits again.
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

  private:
    // The predicate covers a release that came before the wait and spurious wakeups.
    std::expected<void, std::string> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        return {};
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Runs the run loop (inside one blocking wait) until `done` holds.
void pump_until(const std::function<bool()>& done) {
    // The 20 s deadline ends the pumping if the condition never holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    RunLoop::current().block_on(from_poll<Unit>([&](const Waker& waker) -> Poll<Unit> {
        if (done() || std::chrono::steady_clock::now() > deadline)
            return Poll<Unit>(Unit{});
        // Waking itself keeps the loop pumping, so done is checked after each pump.
        waker.wake();
        return pending<Unit>();
    }));
}

// An instance of the product with its editor open, on the real run loop, whose
// page can start device jobs that wait for the test (opening the help).
struct PageJobInstance {
    // Creates and inits one instance, takes its GUI, params and state extensions, and embeds the
    // editor in a Win32 parent (false: not floating), which creates the page's web view.
    PageJobInstance() {
        const clap_plugin_factory* f = rig.factory();
        p = f->create_plugin(f, host.clap(), kPluginId);
        EXPECT_TRUE(p->init(p));
        gui = static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI));
        params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
        // The window's win32 handle is the address of the parent field.
        clap_window window{CLAP_WINDOW_API_WIN32, {}};
        window.win32 = &parent;
        EXPECT_TRUE(gui->create(p, CLAP_WINDOW_API_WIN32, false));
        EXPECT_TRUE(gui->set_parent(p, &window));
    }
    ~PageJobInstance() {
        // Releasing before the destroy calls lets a job blocked in the shell finish.
        shell->release();  // a job still waiting ends, also after a failed expectation
        gui->destroy(p);
        p->destroy(p);
        rig.slot.deinit();
    }
    // The instance's device slot, whose taken() tells whether a job has the device.
    DeviceSlot& slot() { return *instance_of(p)->main->device_slot; }

    // Runs a page command as a task of the run loop, as the web view's
    // invocations do; its outcome lands in the result once it is done.
    std::shared_ptr<std::optional<CommandOutcome>> run(const std::string& name,
                                                       const std::string& arguments) {
        // Shared, so the coroutine can fill it after run returns.
        auto outcome = std::make_shared<std::optional<CommandOutcome>>();
        auto command = (*handler->commands.at(name))(nlohmann::json::parse(arguments),
                                                     editor_host->web_views.back());
        RunLoopMainThread().spawn(
            [](Future<CommandOutcome> run,
               std::shared_ptr<std::optional<CommandOutcome>> out) -> Future<void> {
                *out = co_await std::move(run);
            }(std::move(command), outcome));
        return outcome;
    }
    // A device command of the page that waits for a blocking job until the
    // shell is released; the device is out meanwhile.
    std::shared_ptr<std::optional<CommandOutcome>> start_page_job() {
        // Closes the gate first, so the help opening blocks and the job keeps the device.
        shell->hold();
        auto outcome = run("execute_device_command",
                           R"({"request":{"command":{"type":"kestrane.open_help_document",)"
                           R"("locale":"en"}}})");
        // Pumps until the job has taken the device out of the slot.
        pump_until([&] { return slot().taken(); });
        EXPECT_TRUE(slot().taken());
        return outcome;
    }
    void release_job_in(std::chrono::milliseconds delay) {
        // The release runs as a run loop task, so it fires only while the loop is pumped, for
        // example inside a host call's wait.
        RunLoop::current().schedule(delay, [s = shell] { s->release(); }).detach();
    }
    // The values of parameter `id` the page's channel was sent.
    std::vector<double> page_values(std::uint32_t channel, std::uint32_t id) {
        // Collects, in the order they were sent, the values for parameter id across every message
        // on the given channel.
        std::vector<double> values;
        for (const auto& message : editor_host->web_views.back()->channels[channel]->sent()) {
            for (const auto& entry : message.at("values")) {
                if (entry.at("param_id") == id)
                    values.push_back(entry.at("value").get<double>());
            }
        }
        return values;
    }

    // Shared with the device factory, which hands it to each device as its shell.
    std::shared_ptr<GatedShell> shell = std::make_shared<GatedShell>();
    std::shared_ptr<testing::RecordingCommandHandler> handler;
    std::shared_ptr<testing::RecordingEditorHost> editor_host =
        std::make_shared<testing::RecordingEditorHost>();
    // Devices get the gated shell and a one-thread blocking pool, and the command handler and
    // editor host are recorded so the test can reach them.
    ProductRig rig{[this](EntryServices& s) {
        s.make_device_factory = [shell = shell](std::shared_ptr<const PluginPath> path) {
            DeviceServices services = product_device_services();
            services.shell = shell;
            services.pool = std::make_shared<BlockingPool>(1);
            return std::make_shared<EntryDeviceFactory>(std::move(path), services);
        };
        s.command_handlers = [this] {
            handler = std::make_shared<testing::RecordingCommandHandler>();
            return handler;
        };
        s.editor_host = [host = editor_host] { return host; };
    }};
    testing::RecordingHost host;
    const clap_plugin* p = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    // Only its address is used, as the parent window handle.
    int parent = 0;
};

// The page's device command waits for a blocking job while the instance is
// inactive; a host value arrives and is held back; the host then saves, and
// the job ends inside the save's wait on the real run loop. The value reaches
// the device and the saved state, and the page's command is answered.
TEST(ProductEntry, AHostValueHeldBackDuringAPageJobSurvivesAWaitingSave) {
    PageJobInstance editor;
    // The job now holds the device, so the host values below cannot reach it yet.
    auto outcome = editor.start_page_job();
    // Two host flushes, each held back.
    for (const clap_id id : {1u, 2u}) {
        testing::HostParamValue value(id, 0.9);
        // Each flush is held back while the device is out.
        editor.params->flush(editor.p, value.list(), nullptr);
    }
    // Due in 1 ms on the run loop, so it fires inside the save's wait below.
    editor.release_job_in(std::chrono::milliseconds(1));
    testing::MemoryStream saved;
    // The save waits on the run loop; the job ends inside that wait, and the held values are
    // applied before the state is written.
    EXPECT_TRUE(editor.state->save(editor.p, &saved.out));
    EXPECT_NE(saved.bytes.find(R"({"param_id":1,"value":0.9})"), std::string::npos) << saved.bytes;
    EXPECT_NE(saved.bytes.find(R"({"param_id":2,"value":0.9})"), std::string::npos) << saved.bytes;

    pump_until([&] { return outcome->has_value(); });
    ASSERT_TRUE(outcome->has_value());
    // The page's command succeeds with a null result.
    EXPECT_EQ(**outcome, (nlohmann::json{{"ok", true}, {"result", nullptr}}));
    for (const clap_id id : {1u, 2u}) {
        double now = 0;
        ASSERT_TRUE(editor.params->get_value(editor.p, id, &now));
        EXPECT_EQ(now, 0.9);
        auto device = editor.slot().borrow();
        ASSERT_TRUE(device);
        // The device's base value holds the host value, not only the host-facing parameter.
        const auto stored = RunLoop::current().block_on((*device)->get_parameter_base_value(id));
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, 0.9) << id;
    }
}

// The same held-back value with the editor shown and nothing else calling:
// the GUI timer's dispatch and the page's own reads wait behind the job, and
// each of them reports the host's value, never the one it replaced.
TEST(ProductEntry, AHostValueHeldBackDuringAPageJobReachesThePage) {
    PageJobInstance editor;
    // Subscribing sends the page a first message with parameter 1's current value.
    auto subscribed = editor.run("subscribe_param_updates", R"({"channel":"__CHANNEL__:1"})");
    pump_until([&] { return subscribed->has_value(); });
    const std::vector<double> initial = editor.page_values(1, 1);
    ASSERT_EQ(initial.size(), 1u);
    // The starting value must differ from 0.9, so the update can be told apart from it.
    ASSERT_NE(initial[0], 0.9);

    auto job = editor.start_page_job();
    const auto ticks = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Pumping 50 ms lets the GUI timer's dispatch start and wait behind the job.
    pump_until([&] { return std::chrono::steady_clock::now() > ticks; });  // a dispatch waits
    // A page read issued while the device is out.
    auto state = editor.run("init_gui_state", "{}");
    testing::HostParamValue value(1, 0.9);
    // The host value arrives while the dispatch and the page read are both waiting.
    editor.params->flush(editor.p, value.list(), nullptr);

    // Released directly: the test's thread is not in a wait, so there is no need to go through the
    // run loop.
    editor.shell->release();
    // Ends once the job, the page read and a second pushed value are all in.
    pump_until([&] {
        return job->has_value() && state->has_value() && editor.page_values(1, 1).size() > 1;
    });
    ASSERT_TRUE(state->has_value() && **state);
    EXPECT_EQ((***state).at("params").at(0).at("param_id"), 1);
    EXPECT_EQ((***state).at("params").at(0).at("value"), 0.9);
    // Exactly two values, the starting one and then 0.9, with no stale value in between.
    EXPECT_EQ(editor.page_values(1, 1), (std::vector<double>{initial[0], 0.9}));
    double host = 0;
    ASSERT_TRUE(editor.params->get_value(editor.p, 1, &host));
    EXPECT_EQ(host, 0.9);
}

// Activation while a page job holds the device waits for the job, on the
// main thread (the job ends inside the wait) and from another thread, whose
// call reaches the run loop as a posted closure that may not wait itself.
TEST(ProductEntry, ActivationWaitsForAPageJob) {
    // Activation waits for a page job both on the run loop thread and from another thread.
    PageJobInstance editor;
    const clap_plugin* p = editor.p;
    auto job = editor.start_page_job();
    // Due in 1 ms, so the job ends inside activate's wait.
    editor.release_job_in(std::chrono::milliseconds(1));
    // Activation on the test's thread waits on the run loop until the job lets go of the device.
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    pump_until([&] { return job->has_value(); });
    EXPECT_EQ(**job, (nlohmann::json{{"ok", true}, {"result", nullptr}}));

    log::Capture capture;
    // Starts a job, makes the call from another thread and releases the job after 100 ms. The run
    // loop is pumped until both the call returned and the job was answered, since the posted call
    // can only run on the pumped loop.
    const auto from_other_thread = [&](std::function<void()> call) {
        auto running = editor.start_page_job();
        std::atomic<bool> done{false};
        std::thread caller([&] {
            call();
            done = true;
        });
        editor.release_job_in(std::chrono::milliseconds(100));
        pump_until([&] { return done.load() && running->has_value(); });
        caller.join();
        EXPECT_TRUE(running->has_value() && **running);
    };
    from_other_thread([&] { p->deactivate(p); });
    // Deactivation from another thread must not log a failure.
    EXPECT_FALSE(capture.contains(log::Level::Error, "deactivate failed"));
    bool activated = false;
    // Activation from another thread waits for the job, then succeeds.
    from_other_thread([&] { activated = p->activate(p, 44100, 1, 64); });
    EXPECT_TRUE(activated);
    EXPECT_FALSE(editor.host.logged(CLAP_LOG_ERROR, "activate failed"));
    p->deactivate(p);
}

}  // namespace
}  // namespace kestrane
