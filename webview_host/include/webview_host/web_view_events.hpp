#pragma once
// The callbacks of the page events a web view subscribes.

#include <memory>

#include "webview_host/web_view_builder.hpp"
#include "webview_host/webview2_api.hpp"

namespace kestrane::webview_host {

// Destroys the container window when the page asks to close.
webview2::SenderHandler window_close_requested_callback(void* container);
webview2::SenderHandler document_title_changed_callback(DocumentTitleHandler handler);
// ContentLoading (Started) and NavigationCompleted (Finished) share one handler.
webview2::SenderHandler page_load_callback(std::shared_ptr<PageLoadHandler> handler,
                                           PageLoadEvent event);
// ContentLoading and a SourceChanged that reports a new document share one handler.
webview2::SenderHandler content_loading_new_document_callback(
    std::shared_ptr<NewDocumentHandler> handler);
webview2::EventHandler<webview2::SourceChangedEventArgs> source_changed_new_document_callback(
    std::shared_ptr<NewDocumentHandler> handler);
webview2::EventHandler<webview2::NavigationStartingEventArgs> navigation_starting_callback(
    NavigationHandler handler);
webview2::EventHandler<webview2::NewWindowRequestedEventArgs> new_window_requested_callback(
    NewWindowHandler handler);
webview2::EventHandler<webview2::WebMessageReceivedEventArgs> web_message_received_callback(
    IpcHandler handler);
webview2::EventHandler<webview2::DownloadStartingEventArgs> download_starting_callback(
    DownloadStartedHandler started, std::shared_ptr<DownloadCompletedHandler> completed);
webview2::EventHandler<webview2::PermissionRequestedEventArgs> permission_requested_callback();

}  // namespace kestrane::webview_host
