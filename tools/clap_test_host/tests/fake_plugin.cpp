// A stand-in CLAP plug-in for the test host's own tests. One stereo input and
// output; the output is the input times the parameter "Level" (id 1), applied
// at each event's sample offset; the state is "FAKE" and the value's 8 bytes.
// activate called off the main thread is posted to a message-only window on
// the main thread (WM_USER) and waited for, as a plug-in with a main-thread
// run loop does, so it only completes while the host pumps its messages.

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clap_device_adapter/clap_abi.hpp"

namespace {

// The only parameter id; apply ignores events for any other id and the params functions reject
// them.
constexpr clap_id kLevel = 1;
constexpr char kId[] = "org.kestrane.fake-passthrough";
// Four-byte tag that begins every saved state; state_load refuses bytes that do not start with it.
constexpr char kMagic[4] = {'F', 'A', 'K', 'E'};

// Counts entry init calls minus deinit calls. get_factory answers only while the count is
// positive.
std::atomic<int> g_entry_inits{0};

const char* const kFeatures[] = {"audio-effect", nullptr};
const clap_plugin_descriptor_t kDescriptor{
    CLAP_VERSION_INIT, kId,      "Fake Passthrough", "Kestrane", "", "", "", "1.0.0",
    "test stand-in",   kFeatures};

// One plug-in instance, owned through plugin.plugin_data and freed by plugin_destroy. level is
// atomic because process, the params functions and the state functions read and write it, possibly
// from different threads.
struct Fake {
    clap_plugin_t plugin{};
    const clap_host_t* host = nullptr;
    const clap_host_log_t* log = nullptr;
    const clap_host_state_t* state = nullptr;
    // Thread id recorded by init. activate and flush compare against it to decide whether they are
    // running on the main thread.
    DWORD main_thread = 0;
    HWND window = nullptr;
    std::atomic<double> level{1.0};
    bool active = false;
    bool processing = false;
    uint32_t max_frames = 0;
};

Fake& of(const clap_plugin_t* p) {
    return *static_cast<Fake*>(p->plugin_data);
}

// When the host gave no log extension, logging is skipped silently.
void log(Fake& f, clap_log_severity severity, const char* message) {
    if (f.log != nullptr) {
        f.log->log(f.host, severity, message);
    }
}

// Lives on the waiting thread's stack; the window procedure writes through it and then signals
// done.
struct ActivateJob {
    Fake* fake;
    uint32_t max_frames;
    HANDLE done;
};

// Runs on the thread that created the window, and only while that thread pumps messages. It
// performs the activation and wakes the waiter.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) {
        auto* job = reinterpret_cast<ActivateJob*>(lparam);
        job->fake->max_frames = job->max_frames;
        job->fake->active = true;
        log(*job->fake, CLAP_LOG_INFO, "activated on the main thread");
        SetEvent(job->done);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

const wchar_t kWindowClass[] = L"KestraneFakePluginWindow";

// Queries each host extension it can use, including params, whose answer it discards, so all four
// show in the host's query record. Init is refused when the host's thread check reports a thread
// other than the main one; with no thread check, init goes ahead. The calling thread then becomes
// main_thread and owns the message-only window that off-thread activation posts to.
bool plugin_init(const clap_plugin_t* p) {
    Fake& f = of(p);
    const auto* check = static_cast<const clap_host_thread_check_t*>(
        f.host->get_extension(f.host, CLAP_EXT_THREAD_CHECK));
    f.log = static_cast<const clap_host_log_t*>(f.host->get_extension(f.host, CLAP_EXT_LOG));
    f.state = static_cast<const clap_host_state_t*>(f.host->get_extension(f.host, CLAP_EXT_STATE));
    (void)f.host->get_extension(f.host, CLAP_EXT_PARAMS);
    if (check != nullptr && !check->is_main_thread(f.host)) {
        log(f, CLAP_LOG_ERROR, "init called off the main thread");
        return false;
    }
    f.main_thread = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // fails harmlessly when already registered
    f.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               wc.hInstance, nullptr);
    log(f, CLAP_LOG_INFO, "fake init");
    // Init fails when the window could not be created, since off-thread activation would then have
    // nowhere to post.
    return f.window != nullptr;
}

void plugin_destroy(const clap_plugin_t* p) {
    Fake* f = &of(p);
    if (f->window != nullptr) {
        DestroyWindow(f->window);
    }
    delete f;
}

// A second activate without a deactivate in between returns false. On the main thread the state is
// set directly. From any other thread the job is posted, and the call blocks for up to 10 seconds
// waiting for the main thread to run it.
bool plugin_activate(const clap_plugin_t* p, double, uint32_t, uint32_t max_frames) {
    Fake& f = of(p);
    if (f.active) {
        return false;
    }
    if (GetCurrentThreadId() == f.main_thread) {
        f.max_frames = max_frames;
        f.active = true;
        return true;
    }
    // A manual-reset event that starts unsignalled; only the window procedure sets it.
    ActivateJob job{&f, max_frames, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    PostMessageW(f.window, WM_USER, 0, reinterpret_cast<LPARAM>(&job));
    const bool answered = WaitForSingleObject(job.done, 10000) == WAIT_OBJECT_0;
    CloseHandle(job.done);
    if (!answered) {
        // The job still sits in the queue; ending here would leave it dangling.
        std::fputs("fake plug-in: the main thread never ran the activation\n", stderr);
        std::abort();
    }
    return f.active;
}

void plugin_deactivate(const clap_plugin_t* p) {
    of(p).active = false;
}

// Starting is refused unless the instance is active.
bool plugin_start_processing(const clap_plugin_t* p) {
    Fake& f = of(p);
    if (!f.active) {
        return false;
    }
    f.processing = true;
    return true;
}

void plugin_stop_processing(const clap_plugin_t* p) {
    of(p).processing = false;
}
void plugin_reset(const clap_plugin_t*) {}

// Only core-space param value events for Level that carry a finite value change the level.
void apply(Fake& f, const clap_event_header_t* e) {
    if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE) {
        const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
        if (v->param_id == kLevel && std::isfinite(v->value)) {
            f.level = v->value;
        }
    }
}

// Expects events in time order and applies each one before computing the frame at its time. For
// example, with level 1 and an event at time 2 setting 0.5, input 1,1,1,1 becomes 1,1,0.5,0.5.
// Output channels beyond the input's count get silence.
template <class T>
void scale(Fake& f, const clap_process_t* pr, T** in, T** out) {
    const auto* events = pr->in_events;
    const uint32_t count = events != nullptr ? events->size(events) : 0;
    uint32_t next = 0;
    for (uint32_t i = 0; i < pr->frames_count; ++i) {
        while (next < count && events->get(events, next)->time <= i) {
            apply(f, events->get(events, next++));
        }
        // Read once per frame so that every channel of a frame uses the same level.
        const double level = f.level;
        for (uint32_t c = 0; c < pr->audio_outputs[0].channel_count; ++c) {
            const T x = c < pr->audio_inputs[0].channel_count ? in[c][i] : T(0);
            out[c][i] = static_cast<T>(x * level);
        }
    }
    // Events timed at or past the block end are still applied, so they set the level for the next
    // block.
    while (next < count) {
        apply(f, events->get(events, next++));
    }
}

// Refuses a block that arrives while inactive, that is larger than the max_frames given to
// activate, or that lacks an input or output port. 32-bit buffers are used when both sides have
// them, then 64-bit; mixed widths are an error.
clap_process_status plugin_process(const clap_plugin_t* p, const clap_process_t* pr) {
    Fake& f = of(p);
    if (!f.active || pr->frames_count > f.max_frames || pr->audio_inputs_count < 1 ||
        pr->audio_outputs_count < 1) {
        return CLAP_PROCESS_ERROR;
    }
    const auto& in = pr->audio_inputs[0];
    const auto& out = pr->audio_outputs[0];
    if (in.data32 != nullptr && out.data32 != nullptr) {
        scale(f, pr, in.data32, out.data32);
    } else if (in.data64 != nullptr && out.data64 != nullptr) {
        scale(f, pr, in.data64, out.data64);
    } else {
        return CLAP_PROCESS_ERROR;
    }
    return CLAP_PROCESS_CONTINUE;
}

// ---- params ----
uint32_t params_count(const clap_plugin_t*) {
    return 1;
}

// Only index 0 exists. The struct is cleared first, so the module string and any field not set
// here are empty.
bool params_get_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index != 0) {
        return false;
    }
    *info = {};
    info->id = kLevel;
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    std::strcpy(info->name, "Level");
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = 1.0;
    return true;
}

bool params_get_value(const clap_plugin_t* p, clap_id id, double* value) {
    if (id != kLevel) {
        return false;
    }
    *value = of(p).level;
    return true;
}

// Prints three decimals, so 0.5 becomes "0.500". snprintf truncates to size and terminates, so a
// size of 3 gives "0." and still returns true.
bool params_value_to_text(const clap_plugin_t*, clap_id id, double value, char* buffer,
                          uint32_t size) {
    if (id != kLevel || size == 0) {
        return false;
    }
    std::snprintf(buffer, size, "%.3f", value);
    return true;
}

// Accepts any text whose start parses as a finite number, so "0.5 dB" gives 0.5; trailing text is
// not checked.
bool params_text_to_value(const clap_plugin_t*, clap_id id, const char* text, double* value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (id != kLevel || end == text || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

// Applies every incoming event to the level and leaves the output list unused. The state is marked
// dirty only when events arrived and the call is on the main thread, so a flush from another
// thread, or one with no events, leaves the host's dirty count unchanged.
void params_flush(const clap_plugin_t* p, const clap_input_events_t* in,
                  const clap_output_events_t*) {
    Fake& f = of(p);
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        apply(f, in->get(in, i));
    }
    if (n > 0 && f.state != nullptr && GetCurrentThreadId() == f.main_thread) {
        f.state->mark_dirty(f.host);
    }
}

const clap_plugin_params_t kParams{params_count,         params_get_info,      params_get_value,
                                   params_value_to_text, params_text_to_value, params_flush};

// ---- state ----
bool state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
    // The layout is the 4-byte tag followed by the level's 8 bytes in native order, 12 bytes in
    // all. Short writes are resumed, and a write returning 0 or less fails the save.
    unsigned char bytes[12];
    std::memcpy(bytes, kMagic, 4);
    const double level = of(p).level;
    std::memcpy(bytes + 4, &level, 8);
    size_t written = 0;
    while (written < sizeof bytes) {
        const int64_t n = stream->write(stream, bytes + written, sizeof bytes - written);
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
    // One byte larger than a state, so a longer stream is noticed as soon as a 13th byte arrives.
    unsigned char bytes[13];
    size_t got = 0;
    for (;;) {
        const int64_t n = stream->read(stream, bytes + got, sizeof bytes - got);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
        if (got == sizeof bytes) {
            return false;  // longer than a state
        }
    }
    // Short states and wrong tags are refused, and so is a non-finite level; in each case the
    // current level is left untouched.
    if (got != 12 || std::memcmp(bytes, kMagic, 4) != 0) {
        return false;
    }
    double level = 0.0;
    std::memcpy(&level, bytes + 4, 8);
    if (!std::isfinite(level)) {
        return false;
    }
    of(p).level = level;
    return true;
}

const clap_plugin_state_t kState{state_save, state_load};

// ---- audio ports ----
uint32_t ports_count(const clap_plugin_t*, bool) {
    return 1;
}

// Both directions report one stereo main port with id 1 that supports 64-bit samples and has no
// in-place pair.
bool ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (index != 0) {
        return false;
    }
    *info = {};
    info->id = 1;
    std::strcpy(info->name, is_input ? "In" : "Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports_t kPorts{ports_count, ports_get};

// No gui extension is offered, so the host's gui accessor returns null for this plug-in.
const void* plugin_get_extension(const clap_plugin_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) {
        return &kParams;
    }
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) {
        return &kState;
    }
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) {
        return &kPorts;
    }
    return nullptr;
}

void plugin_on_main_thread(const clap_plugin_t*) {}

// ---- factory and entry ----
uint32_t factory_count(const clap_plugin_factory_t*) {
    return 1;
}

const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

// Creates an instance only for this plug-in's id and a non-null host. A failed allocation also
// returns null instead of throwing.
const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t* host,
                                    const char* id) {
    if (host == nullptr || id == nullptr || std::strcmp(id, kId) != 0) {
        return nullptr;
    }
    auto* f = new (std::nothrow) Fake;
    if (f == nullptr) {
        return nullptr;
    }
    f->host = host;
    // plugin_data points back at the Fake so that of() can recover it from the plugin pointer.
    f->plugin = {&kDescriptor,
                 f,
                 plugin_init,
                 plugin_destroy,
                 plugin_activate,
                 plugin_deactivate,
                 plugin_start_processing,
                 plugin_stop_processing,
                 plugin_reset,
                 plugin_process,
                 plugin_get_extension,
                 plugin_on_main_thread};
    return &f->plugin;
}

const clap_plugin_factory_t kFactory{factory_count, factory_descriptor, factory_create};

// A null or empty path refuses init and leaves the counter unchanged.
bool entry_init(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    ++g_entry_inits;
    return true;
}

void entry_deinit() {
    --g_entry_inits;
}

const void* entry_get_factory(const char* id) {
    if (g_entry_inits <= 0 || id == nullptr) {
        return nullptr;
    }
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

// The exported symbol a host looks up after loading the DLL.
extern "C" __declspec(dllexport) const clap_plugin_entry_t clap_entry{
    CLAP_VERSION_INIT, entry_init, entry_deinit, entry_get_factory};
