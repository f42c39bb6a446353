#pragma once
// The host side of the CLAP contract for tests and tools: a clap_host record
// whose extensions ("clap.thread-check", "clap.log", "clap.params",
// "clap.state", "clap.gui") record every call, with the calling thread, so a
// test can see what the plug-in asked of its host and from where.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clap_device_adapter/clap_abi.hpp"

namespace kestrane::test_host {

enum class ThreadCheckAnswer {
    Honest,      ///< main thread = the thread that made the host
    AlwaysMain,  ///< a host that answers true everywhere
    NeverMain,   ///< a host that answers false everywhere
};

struct HostOptions {
    std::string name = "Kestrane Test Host";
    std::string vendor = "Kestrane";
    std::string url = "https://kestrane.invalid/test-host";
    std::string version = "1.0.0";
    /// Extension ids that get_extension answers with NULL.
    std::set<std::string> withheld_extensions;
    ThreadCheckAnswer thread_check = ThreadCheckAnswer::Honest;
    /// Print every clap.log message to stderr as well.
    bool echo_log = false;
    bool gui_request_resize_result = true;
    /// gui.request_resize resizes the editor before it returns, as hosts that
    /// resize at once do: the parent's resize callback, then the plug-in's
    /// gui.set_size (see TestHost::set_gui_plugin).
    bool gui_resize_applies = false;
};

struct LogRecord {
    clap_log_severity severity = CLAP_LOG_INFO;
    std::string message;
    bool on_main_thread = true;
};

/// Everything the plug-in called on the host, in call order per kind.
struct HostCalls {
    std::vector<std::string> extension_queries;
    std::vector<LogRecord> logs;
    int is_main_thread = 0;
    int is_audio_thread = 0;
    int request_restart = 0;
    int request_process = 0;
    int request_callback = 0;
    std::vector<uint32_t> params_rescan;
    std::vector<std::pair<clap_id, uint32_t>> params_clear;
    int params_request_flush = 0;
    int state_mark_dirty = 0;
    int gui_resize_hints_changed = 0;
    std::vector<std::pair<uint32_t, uint32_t>> gui_request_resize;
    int gui_request_show = 0;
    int gui_request_hide = 0;
    std::vector<bool> gui_closed;
    /// Names of main-thread-only host functions the plug-in called from
    /// another thread ("params.rescan", "state.mark_dirty", ...).
    std::vector<std::string> off_main_thread_calls;

    size_t count_logs(clap_log_severity severity) const;
    /// Messages of the given severity that contain `part`.
    size_t count_logs_containing(std::string_view part) const;
};

class TestHost {
  public:
    explicit TestHost(HostOptions options = {});
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const clap_host_t* clap() const { return &host_; }
    std::thread::id main_thread() const { return main_thread_; }

    /// The thread that is_audio_thread answers true for.
    void set_audio_thread(std::thread::id id);
    void set_thread_check(ThreadCheckAnswer answer);

    HostCalls calls() const;
    void clear_calls();
    /// True once per request_callback since the last call: the caller then
    /// runs the plug-in's on_main_thread, as a host's main loop would.
    bool take_callback_request();

    /// The plug-in whose editor gui.request_resize resizes, and what resizes
    /// the editor's parent window (may be empty). Main thread.
    void set_gui_plugin(const clap_plugin_t* plugin,
                        std::function<void(uint32_t, uint32_t)> resize_parent = {});

  private:
    static TestHost& self(const clap_host_t* host);
    static const void* get_extension(const clap_host_t* host, const char* id);
    static void request_restart(const clap_host_t* host);
    static void request_process(const clap_host_t* host);
    static void request_callback(const clap_host_t* host);
    static bool is_main_thread(const clap_host_t* host);
    static bool is_audio_thread(const clap_host_t* host);
    static void log(const clap_host_t* host, clap_log_severity severity, const char* message);
    static void params_rescan(const clap_host_t* host, clap_param_rescan_flags flags);
    static void params_clear(const clap_host_t* host, clap_id id, clap_param_clear_flags flags);
    static void params_request_flush(const clap_host_t* host);
    static void state_mark_dirty(const clap_host_t* host);
    static void gui_resize_hints_changed(const clap_host_t* host);
    static bool gui_request_resize(const clap_host_t* host, uint32_t width, uint32_t height);
    static bool gui_request_show(const clap_host_t* host);
    static bool gui_request_hide(const clap_host_t* host);
    static void gui_closed(const clap_host_t* host, bool was_destroyed);

    /// Records a main-thread-only call made from elsewhere.
    void check_main(const char* api);

    HostOptions options_;
    std::thread::id main_thread_;
    clap_host_t host_{};

    mutable std::mutex mutex_;
    HostCalls calls_;
    std::thread::id audio_thread_;
    bool callback_requested_ = false;
    const clap_plugin_t* gui_plugin_ = nullptr;
    std::function<void(uint32_t, uint32_t)> resize_parent_;
};

}  // namespace kestrane::test_host
