#include "platform/win32/win32_platform.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "kelvra_log/log.hpp"
#include "platform.hpp"
#include "run_loop/util.hpp"

namespace kestrane::run_loop_detail {

namespace {

constexpr const char* kTarget = "merrowind_run_loop::platform::win32";
constexpr const wchar_t* kWindowTitle = L"Kestrane run loop";
constexpr DWORD kHighResolutionTimer = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD kTimerAllAccess = 0x1F0003;
constexpr DWORD kPumpWaitMs = 7;

std::string win32_failure(const char* call) {
    return std::string(call) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

LRESULT CALLBACK run_loop_wnd_proc(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept;

// Registers the class once per process; it stays registered for the process's
// life and later run loops reuse it. A failed registration is tried again by
// the next run loop.
bool register_window_class() {
    static std::mutex mutex;
    static bool registered = false;
    std::lock_guard lock(mutex);
    if (registered)
        return true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = run_loop_wnd_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = run_loop_class_name();
    if (::RegisterClassW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        KLOG_ERROR(kTarget, "{}", win32_failure("RegisterClassW"));
        return false;
    }
    registered = true;
    return true;
}

struct TimerThreadArgs {
    HANDLE timer;
    HANDLE stop;
    HWND window;
};

// Posts WM_USER + 2 each time the waitable timer fires, until the stop event.
DWORD WINAPI timer_thread_main(LPVOID param) {
    const TimerThreadArgs args = *static_cast<TimerThreadArgs*>(param);
    delete static_cast<TimerThreadArgs*>(param);
    const HANDLE handles[2] = {args.timer, args.stop};
    for (;;) {
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            return 0;
        ::PostMessageW(args.window, kTimerMessage, 0, 0);
    }
}

class Win32Platform final : public Platform {
  public:
    static std::expected<std::unique_ptr<Platform>, std::string> create() {
        std::unique_ptr<Win32Platform> platform(new Win32Platform());
        if (auto made = platform->create_window(); !made)
            return std::unexpected(made.error());
        const HWND window = platform->window_;
        platform->queue_ = std::make_shared<PostedClosureQueue>(
            [window] { ::PostMessageW(window, kPostedClosuresMessage, 0, 0); });
        if (auto made = platform->start_timer_thread(); !made)
            return std::unexpected(made.error());
        return std::unique_ptr<Platform>(std::move(platform));
    }

    // Tear-down: timer thread, window, timers, closures, in this order. Also
    // undoes a partly built platform.
    ~Win32Platform() override {
        stop_timer_thread();
        destroy_window();
        timers_.clear();
        std::vector<Closure> unrun;
        if (queue_)
            unrun = queue_->take_all_for_teardown();
        queue_.reset();
        unrun.clear();
    }

    std::weak_ptr<PostedClosureQueue> queue() const override { return queue_; }
    TimerQueue& timers() override { return timers_; }

    void pump_step() override {
        MSG msg;
        // Wait only when nothing is queued for our window, and then only for
        // messages that arrive from now on: messages of the thread's other
        // windows stay queued for the host and must not end the wait.
        if (!::PeekMessageW(&msg, window_, 0, 0, PM_NOREMOVE | PM_NOYIELD)) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, kPumpWaitMs, QS_TIMER | QS_POSTMESSAGE, 0);
        }
        while (::PeekMessageW(&msg, window_, 0, 0, PM_REMOVE | PM_NOYIELD)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // WM_USER and WM_USER + 2. The run-loop record is held meanwhile, so a
    // closure that releases the last handle tears the platform down only
    // after this returns.
    void dispatch(UINT message) {
        auto keep = keep_owner_alive();
        if (!keep)
            return;
        if (message == kPostedClosuresMessage) {
            auto closures = queue_->take_all();
            for (auto& closure : closures) {
                closure();
                closure = nullptr;
            }
        } else {
            timers_.run_due([] { return TimerQueue::Clock::now(); });
        }
    }

  private:
    Win32Platform()
        : timers_([this](TimerQueue::Clock::time_point deadline) { rearm(deadline); }) {}

    std::expected<void, std::string> create_window() {
        if (!register_window_class())
            return std::unexpected(win32_failure("RegisterClassW"));
        window_ = win32_functions().create_window_ex(0, run_loop_class_name(), kWindowTitle, 0, 0,
                                                     0, 0, 0, HWND_MESSAGE, nullptr,
                                                     ::GetModuleHandleW(nullptr), this);
        if (!window_)
            return std::unexpected(win32_failure("CreateWindowExW"));
        g_live_windows.fetch_add(1);
        return {};
    }

    std::expected<void, std::string> start_timer_thread() {
        auto& fns = win32_functions();
        timer_ =
            fns.create_waitable_timer_ex(nullptr, nullptr, kHighResolutionTimer, kTimerAllAccess);
        if (!timer_)
            timer_ = fns.create_waitable_timer(nullptr, FALSE, nullptr);
        if (!timer_)
            return std::unexpected(win32_failure("CreateWaitableTimerW"));
        stop_ = fns.create_event(nullptr, FALSE, FALSE, nullptr);
        if (!stop_)
            return std::unexpected(win32_failure("CreateEventW"));
        auto* args = new TimerThreadArgs{timer_, stop_, window_};
        thread_ = fns.create_thread(nullptr, 0, timer_thread_main, args, 0, nullptr);
        if (!thread_) {
            delete args;
            return std::unexpected(win32_failure("failed to spawn thread: CreateThread"));
        }
        g_live_timer_threads.fetch_add(1);
        return {};
    }

    // Arms the waitable timer relative to now; nothing during tear-down.
    void rearm(TimerQueue::Clock::time_point deadline) {
        if (!thread_)
            return;
        LARGE_INTEGER due;
        due.QuadPart = -due_time_units(deadline - TimerQueue::Clock::now());
        ::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    }

    void stop_timer_thread() {
        if (thread_) {
            ::SetEvent(stop_);
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(thread_);
            thread_ = nullptr;
            g_live_timer_threads.fetch_sub(1);
        }
        if (stop_)
            ::CloseHandle(std::exchange(stop_, nullptr));
        if (timer_)
            ::CloseHandle(std::exchange(timer_, nullptr));
    }

    void destroy_window() {
        if (!window_)
            return;
        if (::DestroyWindow(window_)) {
            g_live_windows.fetch_sub(1);
        } else {
            // Only the owning thread can destroy it: cut it off from this
            // platform so that late messages reach nothing freed.
            KLOG_ERROR(kTarget, "{}", win32_failure("DestroyWindow"));
            ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        }
        window_ = nullptr;
    }

    HWND window_ = nullptr;
    std::shared_ptr<PostedClosureQueue> queue_;
    TimerQueue timers_;
    HANDLE timer_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
};

// Nothing may unwind into Win32's frames: a failure escaping a closure or a
// timer callback ends the process here (noexcept).
LRESULT CALLBACK run_loop_wnd_proc(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* platform = reinterpret_cast<Win32Platform*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (platform && (message == kPostedClosuresMessage || message == kTimerMessage)) {
        try {
            platform->dispatch(message);
        } catch (...) {
            end_process_after_dispatch_failure(std::current_exception());
        }
    }
    const LRESULT result = ::DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY)
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return result;
}

}  // namespace

Win32Functions& win32_functions() {
    static Win32Functions functions;
    return functions;
}

const wchar_t* run_loop_class_name() {
    static const std::wstring name = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto millis = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
        const std::string suffix = class_name_suffix(millis);
        return L"KestraneRunLoop_" + std::wstring(suffix.begin(), suffix.end());
    }();
    return name.c_str();
}

std::expected<std::unique_ptr<Platform>, std::string> create_platform() {
    return Win32Platform::create();
}

}  // namespace kestrane::run_loop_detail
