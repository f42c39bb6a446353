// The test archive served to a real browser under http://kestrane.localhost/:
// the page itself, a member named with backslashes, a missing member, a
// preflight and a POST, as the page sees them.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_harness/message_pump.hpp"
#include "kestrane_embedded/asset_test_archive.hpp"
#include "ondel/zip_asset_server.hpp"
#include "webview_host/web_view.hpp"

namespace kestrane::ondel {
namespace {

using browser_harness::pump_until;
using webview_host::ProtocolRequest;
using webview_host::ProtocolResponder;

// Once the page has loaded, it asks for more members and reports what it got.
constexpr const char* kProbeScript = R"js(
if (window.top === window) {
  window.addEventListener('load', async () => {
    const report = { title: document.title, script: window.__archiveScriptLoaded === true };
    try {
      const png = await fetch('/help/assets/kestrane_controls.png');
      report.png = [png.status, png.headers.get('content-type')];
      const missing = await fetch('/missing.html');
      report.missing = [missing.status, await missing.text()];
      const post = await fetch('/index.html?from=post', { method: 'POST', body: 'p'.repeat(2500) });
      report.post = [post.status, (await post.text()).includes('Archive test page')];
      const options = await fetch('/anything', { method: 'OPTIONS' });
      report.options = [options.status, options.headers.get('access-control-allow-methods')];
    } catch (e) {
      report.error = String(e);
    }
    window.ipc.postMessage(JSON.stringify(report));
  });
}
)js";

// Drives a real web view inside a Win32 parent window. The init script fetches more members and
// posts a JSON report over IPC. The test checks that report together with the requests the
// protocol handler recorded.
TEST(AssetServerInBrowser, ServesTheArchiveAtKestraneLocalhost) {
    // A minimal window class whose procedure is DefWindowProcW. The result of RegisterClassExW is
    // not checked; the assertion is on the window that CreateWindowExW returns.
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"AssetServerBrowserTestParent";
    ::RegisterClassExW(&window_class);
    const HWND parent =
        ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                          nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);

    // The embedded test archive must parse; otherwise the parse error text is printed with the
    // failure.
    auto server = ZipAssetServer::open(embedded::asset_test_archive());
    ASSERT_TRUE(server) << server.error();
    // One record per protocol request as it reached the handler, so the POST's URI and body size
    // can be checked after the page finishes.
    struct Seen {
        std::string method;
        std::string uri;
        std::size_t body_size;
    };
    std::vector<Seen> seen;
    std::vector<std::string> reports;

    webview_host::WebViewBuilder builder;
    // Registers the "kestrane" scheme around the server's handler. Each request is recorded first
    // because it is moved into the handler afterwards.
    builder.custom_protocols.emplace_back(
        "kestrane", [&seen, handler = server->handler()](
                        std::string_view id, ProtocolRequest request, ProtocolResponder responder) {
            seen.push_back({request.method(), request.uri().text(), request.body().size()});
            handler(id, std::move(request), std::move(responder));
        });
    // IPC messages arrive as requests, and their body bytes become the report strings that
    // pump_until waits for.
    builder.ipc_handler = [&reports](ProtocolRequest message) {
        reports.emplace_back(message.body().begin(), message.body().end());
    };
    builder.add_init_script(kProbeScript, true);
    // The page starts at the scheme's root, which the server answers with index.html.
    builder.url = "kestrane://localhost/";
    auto view = webview_host::WebView::create_as_child(std::move(builder),
                                                       webview_host::ParentWindow::win32(parent));
    ASSERT_TRUE(view) << view.error().message();

    // Pumps window messages until the first report arrives; a false result means it never came.
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); })) << "the page never reported";
    const auto report = nlohmann::json::parse(reports.front());
    // The "error" key is present only when something in the script's try block threw.
    EXPECT_EQ(report.value("error", ""), "");
    EXPECT_EQ(report["title"], "Archive test page");
    // The page's script sets __archiveScriptLoaded, and its member is stored under a backslash
    // name, so this checks the server's backslash fallback.
    EXPECT_EQ(report["script"], true) << "assets\\index-BlHemK-o.js was not served";
    EXPECT_EQ(report["png"], nlohmann::json::parse(R"([200, "image/png"])"));
    // A missing member gives 404 with a plain-text body that the page can read, because error
    // answers also carry the allow-origin header.
    EXPECT_EQ(report["missing"], nlohmann::json::parse(R"([404, "Not Found"])"));
    // A POST with a query string is served like GET, so the body is index.html with its title
    // text.
    EXPECT_EQ(report["post"], nlohmann::json::parse("[200, true]"));
    // A preflight for a path that does not exist still lists the allowed methods.
    EXPECT_EQ(report["options"], nlohmann::json::parse(R"([200, "GET, POST, OPTIONS"])"));

    bool posted = false;
    // Finds the POST among the recorded requests; its URI must keep the query string and its
    // 2500-byte body must reach the handler whole.
    for (const auto& s : seen) {
        if (s.method == "POST") {
            posted = true;
            EXPECT_EQ(s.uri, "kestrane://localhost/index.html?from=post");
            EXPECT_EQ(s.body_size, 2500u);
        }
    }
    EXPECT_TRUE(posted);

    // The view is reset before its parent window is destroyed.
    view->reset();
    ::DestroyWindow(parent);
}

}  // namespace
}  // namespace kestrane::ondel
