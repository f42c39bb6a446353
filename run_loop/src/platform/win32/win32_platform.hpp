#pragma once
// The Win32 side of the run loop: the message-only window and its class, the
// window procedure, the high-resolution waitable timer with its thread, and
// the pump of the blocking wait. The Win32 calls that can fail when the run
// loop is built go through `win32_functions()`, so tests can make them fail.

#include <windows.h>

#include <atomic>

namespace kestrane::run_loop_detail {

inline constexpr UINT kPostedClosuresMessage = WM_USER;
inline constexpr UINT kTimerMessage = WM_USER + 2;

struct Win32Functions {
    HWND(WINAPI* create_window_ex)
    (DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
     LPVOID) = &::CreateWindowExW;
    HANDLE(WINAPI* create_waitable_timer_ex)
    (LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD) = &::CreateWaitableTimerExW;
    HANDLE(WINAPI* create_waitable_timer)
    (LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) = &::CreateWaitableTimerW;
    HANDLE(WINAPI* create_event)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) = &::CreateEventW;
    HANDLE(WINAPI* create_thread)
    (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
     LPDWORD) = &::CreateThread;
};

// The functions every later platform is built with; tests replace entries and
// put the defaults back.
Win32Functions& win32_functions();

// Windows and timer threads of run loops that exist now, for tests that check
// that nothing is left behind.
inline std::atomic<int> g_live_windows{0};
inline std::atomic<int> g_live_timer_threads{0};

// The window class name, computed once per process.
const wchar_t* run_loop_class_name();

}  // namespace kestrane::run_loop_detail
