#pragma once
// The WebView2 layer over a headless Chromium (test builds only): link
// `webview2_chromium` in place of the product's layer and run the program
// through tools/browser_harness/driver.mjs.
//
// Each controller is a browser tab, attached over the DevTools protocol:
//   environment creation        the driver's connection (KESTRANE_BROWSER_HARNESS)
//   controller creation         a new target with Page, Runtime, a binding that
//                               stands in for window.chrome.webview.postMessage
//                               and a Windows user agent
//   document-created scripts    Page.addScriptToEvaluateOnNewDocument
//   web messages                Runtime.bindingCalled (any JSON value)
//   resource filters, requests  Fetch.enable patterns, Fetch.requestPaused
//   responses                   Fetch.fulfillRequest (no response: continue)
//   execute_script              Runtime.evaluate (a throwing script gives "null")
//   navigate / navigate_to_string  Page.navigate / about:blank, Page.setDocumentContent
//   navigation events           the main frame's Page events
//   bounds                      Emulation.setDeviceMetricsOverride
//   close                       Target.closeTarget
// Calls without a browser counterpart (focus, visibility, most settings) only
// succeed and are recorded here, in order (the newest kRecordedCallLimit).

#include <cstddef>
#include <string>
#include <vector>

namespace kestrane::browser_harness {

// The newest calls kept; older ones are dropped.
inline constexpr std::size_t kRecordedCallLimit = 256;

// Calls recorded since the program started (or the last clear), the newest
// kRecordedCallLimit of them, e.g. "Controller::set_is_visible(true)".
std::vector<std::string> recorded_calls();
void clear_recorded_calls();

}  // namespace kestrane::browser_harness
