#pragma once
// Nothing may unwind into the browser's event dispatch: a callback the host
// hands to WebView2 catches whatever its handler throws, logs it and answers
// the call as failed.

#include <exception>
#include <new>
#include <utility>

#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host {

inline constexpr webview2::HResult kOutOfMemory = static_cast<webview2::HResult>(0x8007000E);

// Logs a failure that `callback` threw; never throws itself.
void log_callback_failure(const char* callback, const char* what) noexcept;

// The answer to the exception being handled, after logging it.
inline webview2::HResult callback_failure(const char* callback) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        log_callback_failure(callback, "out of memory");
        return kOutOfMemory;
    } catch (const std::exception& e) {
        log_callback_failure(callback, e.what());
    } catch (...) {
        log_callback_failure(callback, "an exception of unknown type");
    }
    return webview2::kFail;
}

// Wraps a callback answering an HResult.
template <class Callback>
auto guarded(const char* name, Callback callback) {
    return [name, callback = std::move(callback)](const auto&... args) -> webview2::HResult {
        try {
            return callback(args...);
        } catch (...) {
            return callback_failure(name);
        }
    };
}

}  // namespace kestrane::webview_host
