/*
 * Implements the host side of the CLAP ABI for tests: it answers the plug-in's host callbacks and
 * records each call in a HostCalls record for later checks. Each static callback recovers the
 * TestHost from host_data and mostly updates calls_ under one mutex, which test code also takes
 * when it reads, clears or reconfigures. Options decide which extensions are withheld, what the
 * thread check answers and how GUI resize requests are handled. Some callbacks also record when
 * they ran on a thread other than the one that built the TestHost.
 */
#include "clap_test_host/test_host.hpp"

#include <cstdio>
#include <cstring>

namespace kestrane::test_host {

size_t HostCalls::count_logs(clap_log_severity severity) const {
    size_t n = 0;
    for (const auto& l : logs) {
        n += l.severity == severity ? 1 : 0;
    }
    return n;
}

// Counts records whose message contains part anywhere; an empty part matches every record.
size_t HostCalls::count_logs_containing(std::string_view part) const {
    size_t n = 0;
    for (const auto& l : logs) {
        n += l.message.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

// The main thread is whichever thread constructs the host. The name, vendor, url and version
// pointers point into options_, so those strings have to stay unchanged while the plug-in holds
// host_.
TestHost::TestHost(HostOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    host_.clap_version = CLAP_VERSION_INIT;
    host_.host_data = this;
    host_.name = options_.name.c_str();
    host_.vendor = options_.vendor.c_str();
    host_.url = options_.url.c_str();
    host_.version = options_.version.c_str();
    host_.get_extension = &TestHost::get_extension;
    host_.request_restart = &TestHost::request_restart;
    host_.request_process = &TestHost::request_process;
    host_.request_callback = &TestHost::request_callback;
}

// Every callback relies on host_data pointing at this object, which the constructor sets, so the
// TestHost has to outlive the plug-in's use of host_.
TestHost& TestHost::self(const clap_host_t* host) {
    return *static_cast<TestHost*>(host->host_data);
}

void TestHost::set_audio_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    audio_thread_ = id;
}

void TestHost::set_thread_check(ThreadCheckAnswer answer) {
    std::lock_guard lock(mutex_);
    options_.thread_check = answer;
}

// Returns a copy taken under the lock, so callers get a consistent snapshot while the plug-in
// keeps calling.
HostCalls TestHost::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void TestHost::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_ = {};
}

// Reads and clears the flag in one locked step, so any number of request_callback calls since the
// last take are reported as a single true.
bool TestHost::take_callback_request() {
    std::lock_guard lock(mutex_);
    return std::exchange(callback_requested_, false);
}

// Does not lock; each caller already holds mutex_.
void TestHost::check_main(const char* api) {
    if (std::this_thread::get_id() != main_thread_) {
        calls_.off_main_thread_calls.emplace_back(api);
    }
}

// The extension tables are function statics shared by every TestHost. They carry no per-host
// state, because each entry recovers its host from the host pointer. Every query is recorded
// before the withheld set is consulted, including queries for withheld or unknown ids.
const void* TestHost::get_extension(const clap_host_t* host, const char* id) {
    static const clap_host_thread_check_t thread_check{&TestHost::is_main_thread,
                                                       &TestHost::is_audio_thread};
    static const clap_host_log_t log_ext{&TestHost::log};
    static const clap_host_params_t params{&TestHost::params_rescan, &TestHost::params_clear,
                                           &TestHost::params_request_flush};
    static const clap_host_state_t state{&TestHost::state_mark_dirty};
    static const clap_host_gui_t gui{&TestHost::gui_resize_hints_changed,
                                     &TestHost::gui_request_resize, &TestHost::gui_request_show,
                                     &TestHost::gui_request_hide, &TestHost::gui_closed};
    if (host == nullptr || id == nullptr) {
        return nullptr;
    }
    auto& h = self(host);
    {
        std::lock_guard lock(h.mutex_);
        h.calls_.extension_queries.emplace_back(id);
    }
    if (h.options_.withheld_extensions.contains(id)) {
        return nullptr;
    }
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) {
        return &thread_check;
    }
    if (std::strcmp(id, CLAP_EXT_LOG) == 0) {
        return &log_ext;
    }
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) {
        return &params;
    }
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) {
        return &state;
    }
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) {
        return &gui;
    }
    return nullptr;
}

void TestHost::request_restart(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.request_restart;
}

void TestHost::request_process(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.request_process;
}

void TestHost::request_callback(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.request_callback;
    // Sets the flag that take_callback_request later consumes.
    h.callback_requested_ = true;
}

bool TestHost::is_main_thread(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.is_main_thread;
    // AlwaysMain and NeverMain force the answer whatever the thread, so a test can misreport the
    // thread to the plug-in. Honest compares against the constructing thread.
    switch (h.options_.thread_check) {
        case ThreadCheckAnswer::AlwaysMain:
            return true;
        case ThreadCheckAnswer::NeverMain:
            return false;
        case ThreadCheckAnswer::Honest:
            break;
    }
    return std::this_thread::get_id() == h.main_thread_;
}

bool TestHost::is_audio_thread(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.is_audio_thread;
    // Until set_audio_thread is called, audio_thread_ holds a default id that matches no thread,
    // so the answer is false.
    return std::this_thread::get_id() == h.audio_thread_;
}

void TestHost::log(const clap_host_t* host, clap_log_severity severity, const char* message) {
    auto& h = self(host);
    // The record, including whether the call came from the main thread, is built before locking,
    // and the echo to stderr also runs outside the lock. A null message is stored as "(null)".
    LogRecord record{severity, message ? message : "(null)",
                     std::this_thread::get_id() == h.main_thread_};
    if (h.options_.echo_log) {
        std::fprintf(stderr, "[clap.log %d] %s\n", severity, record.message.c_str());
    }
    std::lock_guard lock(h.mutex_);
    h.calls_.logs.push_back(std::move(record));
}

void TestHost::params_rescan(const clap_host_t* host, clap_param_rescan_flags flags) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    h.check_main("params.rescan");
    h.calls_.params_rescan.push_back(flags);
}

void TestHost::params_clear(const clap_host_t* host, clap_id id, clap_param_clear_flags flags) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    h.check_main("params.clear");
    h.calls_.params_clear.emplace_back(id, flags);
}

void TestHost::params_request_flush(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.params_request_flush;
}

void TestHost::state_mark_dirty(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    h.check_main("state.mark_dirty");
    ++h.calls_.state_mark_dirty;
}

void TestHost::gui_resize_hints_changed(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.gui_resize_hints_changed;
}

// gui_request_resize later works on copies of these. resize_parent may be empty, and then only the
// plug-in's set_size is tried.
void TestHost::set_gui_plugin(const clap_plugin_t* plugin,
                              std::function<void(uint32_t, uint32_t)> resize_parent) {
    std::lock_guard lock(mutex_);
    gui_plugin_ = plugin;
    resize_parent_ = std::move(resize_parent);
}

// Every request is recorded first, then options decide the outcome. A false configured result
// refuses at once. Otherwise, when resizes apply, the parent callback runs and the plug-in's gui
// set_size gives the answer. With no plug-in, or one without a gui extension, the request is
// accepted.
bool TestHost::gui_request_resize(const clap_host_t* host, uint32_t width, uint32_t height) {
    auto& h = self(host);
    const clap_plugin_t* plugin = nullptr;
    std::function<void(uint32_t, uint32_t)> resize_parent;
    {
        std::lock_guard lock(h.mutex_);
        h.calls_.gui_request_resize.emplace_back(width, height);
        if (!h.options_.gui_request_resize_result)
            return false;
        if (h.options_.gui_resize_applies) {
            plugin = h.gui_plugin_;
            resize_parent = h.resize_parent_;
        }
    }
    // Without the lock: the plug-in may call its host back from set_size.
    if (resize_parent)
        resize_parent(width, height);
    if (plugin != nullptr) {
        const auto* gui =
            static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        if (gui != nullptr)
            return gui->set_size(plugin, width, height);
    }
    return true;
}

bool TestHost::gui_request_show(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.gui_request_show;
    return true;
}

bool TestHost::gui_request_hide(const clap_host_t* host) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    ++h.calls_.gui_request_hide;
    return true;
}

void TestHost::gui_closed(const clap_host_t* host, bool was_destroyed) {
    auto& h = self(host);
    std::lock_guard lock(h.mutex_);
    h.check_main("gui.closed");
    h.calls_.gui_closed.push_back(was_destroyed);
}

}  // namespace kestrane::test_host
