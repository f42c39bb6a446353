// The page event callbacks. Each answers the runtime with success or the
// failure of the first call that failed; handlers are not called after a
// failed read.

#include "webview_host/web_view_events.hpp"

#include <windows.h>

#include "callback_guard.hpp"
#include "kelvra_log/log.hpp"
#include "kelvra_log/text.hpp"

namespace kestrane::webview_host {

using webview2::failed;
using webview2::HResult;
using webview2::kOk;

// Even logging may throw. The catch keeps this noexcept function from ending the process over a
// failed log line.
void log_callback_failure(const char* callback, const char* what) noexcept {
    try {
        KLOG_ERROR("webview_host::events", "{} callback failed: {}", callback, what);
    } catch (...) {
        // Nothing more can be done about it here.
    }
}

// container is taken as the HWND to destroy. A failed DestroyWindow is answered with the thread's
// last Win32 error converted to an HRESULT.
webview2::SenderHandler window_close_requested_callback(void* container) {
    return guarded("WindowCloseRequested",
                   [container](const std::shared_ptr<webview2::CoreWebView2>&) -> HResult {
                       if (!::DestroyWindow(static_cast<HWND>(container)))
                           return HRESULT_FROM_WIN32(::GetLastError());
                       return kOk;
                   });
}

// A null sender counts as success with no title. If reading the title fails, that HRESULT goes
// back to the runtime and the handler is not called.
webview2::SenderHandler document_title_changed_callback(DocumentTitleHandler handler) {
    return guarded(
        "DocumentTitleChanged",
        [handler = std::move(handler)](const std::shared_ptr<webview2::CoreWebView2>& sender) {
            if (!sender)
                return kOk;
            std::string title;
            if (const HResult hr = sender->document_title(title); failed(hr))
                return hr;
            handler(std::move(title));
            return kOk;
        });
}

// The shared handler and the captured event kind let one handler serve several load events, each
// callback telling it which one fired. The URL is the sender's current source at the moment of the
// event.
webview2::SenderHandler page_load_callback(std::shared_ptr<PageLoadHandler> handler,
                                           PageLoadEvent event) {
    return guarded("page load",
                   [handler = std::move(handler),
                    event](const std::shared_ptr<webview2::CoreWebView2>& sender) -> HResult {
                       if (!sender)
                           return kOk;
                       std::string url;
                       if (const HResult hr = sender->source(url); failed(hr))
                           return hr;
                       (*handler)(event, std::move(url));
                       return kOk;
                   });
}

// No event data is read here, so the handler runs on every ContentLoading the runtime delivers.
webview2::SenderHandler content_loading_new_document_callback(
    std::shared_ptr<NewDocumentHandler> handler) {
    return guarded("ContentLoading new document",
                   [handler = std::move(handler)](const std::shared_ptr<webview2::CoreWebView2>&) {
                       (*handler)();
                       return kOk;
                   });
}

// Missing args mean success with no call. A failed read of the new-document flag is returned and
// the handler is skipped.
webview2::EventHandler<webview2::SourceChangedEventArgs> source_changed_new_document_callback(
    std::shared_ptr<NewDocumentHandler> handler) {
    return guarded("SourceChanged new document",
                   [handler = std::move(handler)](
                       const std::shared_ptr<webview2::CoreWebView2>&,
                       const std::shared_ptr<webview2::SourceChangedEventArgs>& args) -> HResult {
                       if (!args)
                           return kOk;
                       bool new_document = false;
                       if (const HResult hr = args->is_new_document(new_document); failed(hr))
                           return hr;
                       // A fragment or history.pushState keeps the document and its page.
                       if (new_document)
                           (*handler)();
                       return kOk;
                   });
}

// The handler returns true to let the navigation go on. Its negation becomes the cancel flag, and
// the result of setting it is the answer to the runtime.
webview2::EventHandler<webview2::NavigationStartingEventArgs> navigation_starting_callback(
    NavigationHandler handler) {
    return guarded(
        "NavigationStarting",
        [handler = std::move(handler)](
            const std::shared_ptr<webview2::CoreWebView2>&,
            const std::shared_ptr<webview2::NavigationStartingEventArgs>& args) -> HResult {
            if (!args)
                return kOk;
            std::string uri;
            if (const HResult hr = args->uri(uri); failed(hr))
                return hr;
            return args->set_cancel(!handler(std::move(uri)));
        });
}

// The handled flag is set to the negation of the handler's answer, so a false from the handler
// marks the request handled.
webview2::EventHandler<webview2::NewWindowRequestedEventArgs> new_window_requested_callback(
    NewWindowHandler handler) {
    return guarded(
        "NewWindowRequested",
        [handler = std::move(handler)](
            const std::shared_ptr<webview2::CoreWebView2>&,
            const std::shared_ptr<webview2::NewWindowRequestedEventArgs>& args) -> HResult {
            if (!args)
                return kOk;
            std::string uri;
            if (const HResult hr = args->uri(uri); failed(hr))
                return hr;
            return args->set_handled(!handler(std::move(uri)));
        });
}

// An empty handler short-circuits before anything is read, so messages are then ignored without
// touching args.
webview2::EventHandler<webview2::WebMessageReceivedEventArgs> web_message_received_callback(
    IpcHandler handler) {
    return guarded(
        "WebMessageReceived",
        [handler = std::move(handler)](
            const std::shared_ptr<webview2::CoreWebView2>&,
            const std::shared_ptr<webview2::WebMessageReceivedEventArgs>& args) -> HResult {
            if (!args || !handler)
                return kOk;
            std::string source;
            if (const HResult hr = args->source(source); failed(hr))
                return hr;
            // A message that is not a string fails here and reaches nobody.
            std::string text;
            if (const HResult hr = args->try_get_web_message_as_string(text); failed(hr))
                return hr;
            // A source that is no URI cannot be carried; the message is dropped.
            auto request = ProtocolRequest::page_message(source, std::move(text));
            if (!request)
                return kOk;
            handler(std::move(*request));
            return kOk;
        });
}

// The completion subscription is added before the started handler is asked. A download the started
// handler cancels still has it attached.
webview2::EventHandler<webview2::DownloadStartingEventArgs> download_starting_callback(
    DownloadStartedHandler started, std::shared_ptr<DownloadCompletedHandler> completed) {
    return guarded(
        "DownloadStarting",
        [started = std::move(started), completed = std::move(completed)](
            const std::shared_ptr<webview2::CoreWebView2>&,
            const std::shared_ptr<webview2::DownloadStartingEventArgs>& args) -> HResult {
            if (!args)
                return kOk;
            std::shared_ptr<webview2::DownloadOperation> download;
            if (const HResult hr = args->download_operation(download); failed(hr))
                return hr;
            std::string uri;
            if (const HResult hr = download->uri(uri); failed(hr))
                return hr;
            // Without a completion handler no StateChanged subscription is made, and only the
            // start is reported.
            if (completed) {
                webview2::EventToken token = 0;
                const HResult hr = download->add_state_changed(
                    guarded("download StateChanged",
                            [completed](const std::shared_ptr<webview2::DownloadOperation>& sender)
                                -> HResult {
                                webview2::DownloadState state{};
                                if (const HResult read = sender->state(state); failed(read))
                                    return read;
                                // Intermediate progress is ignored; every other state reports
                                // exactly once per event the runtime raises.
                                if (state == webview2::DownloadState::InProgress)
                                    return kOk;
                                std::string url;
                                if (const HResult read = sender->uri(url); failed(read))
                                    return read;
                                std::optional<std::filesystem::path> path;
                                // Only a completed download has a result path. For any other final
                                // state the handler gets no path and false.
                                if (state == webview2::DownloadState::Completed) {
                                    std::string result_path;
                                    if (const HResult read = sender->result_file_path(result_path);
                                        failed(read))
                                        return read;
                                    path = text::path_from_utf8(result_path);
                                }
                                (*completed)(std::move(url), std::move(path),
                                             state == webview2::DownloadState::Completed);
                                return kOk;
                            }),
                    token);
                if (failed(hr))
                    return hr;
            }
            // Without a started handler the runtime's own download handling is left untouched.
            if (!started)
                return kOk;
            std::string proposed;
            if (const HResult hr = args->result_file_path(proposed); failed(hr))
                return hr;
            std::filesystem::path path = text::path_from_utf8(proposed);
            // The path written back is this variable after the handler ran, converted to UTF-8
            // lossily. Accepting marks the event handled; refusing cancels the download.
            if (started(std::move(uri), path)) {
                if (const HResult hr = args->set_result_file_path(text::path_utf8_lossy(path));
                    failed(hr)) {
                    return hr;
                }
                return args->set_handled(true);
            }
            return args->set_cancel(true);
        });
}

// Only clipboard-read requests are granted. Every other kind is left unset, so the runtime decides
// it.
webview2::EventHandler<webview2::PermissionRequestedEventArgs> permission_requested_callback() {
    return guarded(
        "PermissionRequested",
        [](const std::shared_ptr<webview2::CoreWebView2>&,
           const std::shared_ptr<webview2::PermissionRequestedEventArgs>& args) -> HResult {
            if (!args)
                return kOk;
            webview2::PermissionKind kind{};
            if (const HResult hr = args->permission_kind(kind); failed(hr))
                return hr;
            if (kind == webview2::PermissionKind::ClipboardRead)
                return args->set_state(webview2::PermissionState::Allow);
            return kOk;
        });
}

}  // namespace kestrane::webview_host
