// The editor of kestrane_browser.clap in a real browser, its page the web UI
// from the plug-in's embedded archive: the test host opens it, the page shows
// the main view once the plug-in has answered its init_gui_state call, and the
// page is then driven as a user drives it (DevTools input events at its
// elements' positions) while the host flushes and processes.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clap_test_host/editor_window.hpp"
#include "editor_page.hpp"

namespace kestrane {
namespace {

using editor_tests::EditorPage;
using editor_tests::Json;
using editor_tests::pump_until;

constexpr const char* kPluginId = "com.merro-wind.kestrane";
constexpr const char* kProductPageName = "with the web UI";
const editor_tests::TargetMatch kProductPage = [](const Json& info) {
    return info.value("type", "") == "page" &&
           info.value("url", "").find("kestrane") != std::string::npos;
};

TEST(EditorInBrowser, TheTestHostOpensTheEditorThePageShowsAndResizesIt) {
    {
        const auto* factory = e2e::library().plugin_factory();
        ASSERT_NE(factory, nullptr);
        test_host::HostOptions options;
        options.gui_resize_applies = true;
        test_host::TestHost host(options);
        auto made = test_host::PluginInstance::create(factory, host.clap(), kPluginId);
        ASSERT_TRUE(made) << made.error();
        test_host::PluginInstance& plugin = *made;
        ASSERT_TRUE(plugin.init());
        const clap_plugin_gui_t* gui = plugin.gui();
        ASSERT_NE(gui, nullptr);
        const clap_plugin* p = plugin.clap();
        ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_WIN32, false));

        ASSERT_TRUE(gui->set_scale(p, 1.0));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        test_host::EditorWindow window(width, height);
        ASSERT_NE(window.handle(), nullptr);
        host.set_gui_plugin(p, [&](uint32_t w, uint32_t h) { window.resize(w, h); });
        const clap_window parent = window.clap();
        ASSERT_TRUE(gui->set_parent(p, &parent));

        auto page = EditorPage::find(kProductPage, kProductPageName);
        ASSERT_TRUE(page) << page.error();
        // The main view replaces the loading message only after the reply.
        ASSERT_TRUE(page->wait_for("document.querySelector('.main-view') !== null"));

        const Json answer = page->evaluate(
            "window.invoke('request_gui_resize', {request: {width: 1000, height: 500}})"
            ".then((r) => r, (e) => 'error: ' + e.message)");
        EXPECT_EQ(answer, Json::parse(R"({"height":500,"ok":true,"width":1000})")) << answer;
        EXPECT_EQ(host.calls().gui_request_resize,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 500}}));
        EXPECT_EQ(window.client_size(), (std::pair<uint32_t, uint32_t>{1000, 500}));
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        EXPECT_EQ(width, 1000u);
        EXPECT_EQ(height, 500u);

        gui->destroy(p);
        EXPECT_EQ(host.calls().count_logs(CLAP_LOG_ERROR), 0u);
    }
}

// A parameter event the plug-in sent the host through params.flush.
struct HostEvent {
    std::uint16_t type = 0;
    clap_id param_id = 0;
    double value = 0;
};

// Gesture begin/end and value events, by param id and type; others are left out.
std::vector<HostEvent> param_events(const test_host::OutputEventList& out) {
    std::vector<HostEvent> events;
    for (size_t i = 0; i < out.size(); ++i) {
        const clap_event_header* header = out.get(i);
        if (header->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* e = reinterpret_cast<const clap_event_param_value_t*>(header);
            events.push_back({header->type, e->param_id, e->value});
        } else if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                   header->type == CLAP_EVENT_PARAM_GESTURE_END) {
            const auto* e = reinterpret_cast<const clap_event_param_gesture_t*>(header);
            events.push_back({header->type, e->param_id, 0});
        }
    }
    return events;
}

// The product's plug-in, its editor the web UI.
class WebUiEditor : public editor_tests::PluginEditorTest {
  protected:
    WebUiEditor() : PluginEditorTest(kPluginId) {}

    // The main view; a first run's question about crash reports is declined
    // as a user would, so nothing covers the controls.
    EditorPage open_editor() {
        EditorPage page = open_page(kProductPage, kProductPageName,
                                    "document.querySelector('.main-view') !== null");
        const Json consent = page.evaluate(
            "window.invoke('execute_device_command', {request: {command: {type: "
            "'kestrane.get_diagnostic_settings'}}}).then((r) => "
            "r.result.crash_reporting_consent ?? 'unanswered')");
        if (consent == "unanswered") {
            EXPECT_TRUE(page.wait_for("document.querySelector('.consent-dialog') !== null"));
            page.click(".consent-buttons .outlined", 0.5);
            EXPECT_TRUE(page.wait_for("document.querySelector('.consent-dialog') === null"));
        }
        return page;
    }

    // Once the plug-in has asked for a flush: flushes on the main thread,
    // gathering the parameter events, until `done` holds for them.
    bool flush_until(std::vector<HostEvent>& events,
                     const std::function<bool(const std::vector<HostEvent>&)>& done) {
        if (!pump_until([&] { return host_->calls().params_request_flush > 0; })) {
            ADD_FAILURE() << "the plug-in asked for no flush";
            return false;
        }
        return pump_until([&] {
            test_host::InputEventList in;
            test_host::OutputEventList out;
            EXPECT_TRUE(plugin_.flush_params(in, out));
            const auto flushed = param_events(out);
            events.insert(events.end(), flushed.begin(), flushed.end());
            return done(events);
        });
    }
};

// The number of pixels of the waveform canvas in the colour #rrggbb (within a
// small tolerance for blending at bar edges).
std::string waveform_pixels(int r, int g, int b) {
    return "(() => { const c = document.querySelector('.waveform-view canvas'); "
           "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0; "
           "for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - " +
           std::to_string(r) + ") < 6 && Math.abs(d[i + 1] - " + std::to_string(g) +
           ") < 6 && Math.abs(d[i + 2] - " + std::to_string(b) + ") < 6) n++; return n; })()";
}

TEST_F(WebUiEditor, AKnobDragReachesTheHostAsBeginValuesEndAndHostAutomationMovesTheKnob) {
    EditorPage page = open_editor();
    // The page and its fonts came from the plug-in's archive: the faces the
    // page uses are loaded, none failed.
    const Json fonts = page.evaluate(
        "document.fonts.ready.then(() => [...document.fonts].filter((f) => f.status !== "
        "'unloaded').map((f) => f.family + ' ' + f.weight + ' ' + f.status))");
    ASSERT_TRUE(fonts.is_array()) << fonts;
    const auto loaded = [&](const std::string& face) {
        return std::ranges::find(fonts, Json(face + " loaded")) != fonts.end();
    };
    EXPECT_TRUE(loaded("Inter 400") || loaded("Inter 600")) << fonts;
    EXPECT_TRUE(loaded("Roboto Mono 400") || loaded("Roboto Mono 600")) << fonts;
    for (const Json& face : fonts) {
        EXPECT_EQ(face.get<std::string>().find(" error"), std::string::npos) << face;
    }

    // Page to host: a drag on the Input Gain knob asks for a flush, and the
    // flushes carry its gesture around the values.
    const std::string knob = ".input-column .knob-dial";
    const double before = std::stod(
        page.evaluate("document.querySelector('" + knob + "').getAttribute('aria-valuenow')")
            .get<std::string>());
    host_->clear_calls();
    page.drag(knob, 0.2, 0.9);
    std::vector<HostEvent> events;
    ASSERT_TRUE(flush_until(events, [](const auto& seen) {
        return std::ranges::any_of(
            seen, [](const HostEvent& e) { return e.type == CLAP_EVENT_PARAM_GESTURE_END; });
    }));
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(std::ranges::all_of(events, [](const HostEvent& e) { return e.param_id == 1; }));
    EXPECT_EQ(events.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(events.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_TRUE(std::all_of(events.begin() + 1, events.end() - 1,
                            [](const HostEvent& e) { return e.type == CLAP_EVENT_PARAM_VALUE; }));
    const double shown = std::stod(
        page.evaluate("document.querySelector('" + knob + "').getAttribute('aria-valuenow')")
            .get<std::string>());
    EXPECT_GT(shown, before + 0.1);
    EXPECT_NEAR(events[events.size() - 2].value, shown, 1e-9);

    // Host to page: automation in process turns the knob and its readout.
    ASSERT_TRUE(plugin_.activate(48000.0, 1, 256));
    render(e2e::test_input(2, 48000.0, 256, 0), {{1, 0.75}});
    EXPECT_TRUE(page.wait_for("document.querySelector('" + knob +
                              "').getAttribute('aria-valuenow') === '0.75'"));
    EXPECT_TRUE(
        page.wait_for("document.querySelector('.input-column .knob-value')"
                      ".textContent.includes('24.0 dB')"))
        << page.evaluate("document.querySelector('.input-column .knob-value').textContent");
    plugin_.deactivate();
}

TEST_F(WebUiEditor, ATestSignalMovesTheWaveformAndMetersAndTheResetClearsTheLatch) {
    EditorPage page = open_editor();
    page.click(".controls-expand");
    ASSERT_TRUE(page.wait_for("document.querySelector('.controls-expanded .om-led') !== null"));
    const std::string output_pixels = waveform_pixels(0x2f, 0xbe, 0xc4);
    EXPECT_EQ(page.evaluate(output_pixels), 0);
    EXPECT_EQ(page.evaluate("document.querySelectorAll('.latched').length"), 0);

    // The built-in test signal, 12 dB louder at the output: past full scale.
    // Processing goes on until the page has its telemetry; each pass ends in
    // silence long enough to bring the clipped signal out of the latency.
    ASSERT_TRUE(plugin_.activate(48000.0, 1, 256));
    const auto signal = e2e::test_input(2, 48000.0, 12000, 4800);
    render(signal, {{2, 1.0}});
    EXPECT_TRUE(pump_until([&] {
        render(signal);
        return page.evaluate("document.querySelectorAll('.om-led.latched').length") == 2;
    }));
    EXPECT_TRUE(page.wait_for("document.querySelectorAll('.om-readout.latched').length === 2"));
    EXPECT_TRUE(page.wait_for(output_pixels + " > 100"));
    EXPECT_TRUE(page.wait_for(
        "[...document.querySelectorAll('.om-well')].every((w) => Number(w.dataset.peak) > 0)"));
    EXPECT_TRUE(page.wait_for(
        "[...document.querySelectorAll('.gr-well')].every((w) => Number(w.dataset.peak) > 0)"));
    const Json readouts = page.evaluate(
        "[...document.querySelectorAll('.om-value')].map((v) => Number(v.textContent))");
    ASSERT_TRUE(readouts.is_array() && readouts.size() == 2) << readouts;
    EXPECT_GT(readouts[0].get<double>(), 0.0);
    EXPECT_GT(readouts[1].get<double>(), 0.0);
    EXPECT_TRUE(page.screenshot(editor_tests::screenshot_folder() / "editor-test-signal-e2e.png"));

    // A click on a clip LED clears both latches; the device's maxima go with
    // them, so silence processed afterwards leaves them clear.
    page.click(".om-led", 0.5);
    EXPECT_TRUE(page.wait_for("document.querySelectorAll('.latched').length === 0"));
    const std::vector<std::vector<double>> silence(2, std::vector<double>(12000, 0.0));
    EXPECT_TRUE(pump_until([&] {
        render(silence);
        return page.evaluate(
                   "[...document.querySelectorAll('.om-value')].every((v) => "
                   "v.textContent !== '-72.0')") == true;
    })) << page.evaluate("[...document.querySelectorAll('.om-value')].map((v) => v.textContent)");
    EXPECT_EQ(page.evaluate("[...document.querySelectorAll('.om-value')].map((v) => "
                            "v.textContent).join()"),
              Json("-inf,-inf"));
    EXPECT_EQ(page.evaluate("document.querySelectorAll('.latched').length"), 0);
    plugin_.deactivate();
}

TEST_F(WebUiEditor, APresetLoadedInTheBrowserReachesTheHost) {
    EditorPage page = open_editor();
    page.click(".preset-name");
    ASSERT_TRUE(page.wait_for("document.querySelector('.preset-browser') !== null"));
    page.click(".browser-entry[data-preset-id=\"drum-punch\"]");
    ASSERT_TRUE(page.wait_for(
        "document.querySelector('.browser-detail').dataset.presetId === 'drum-punch'"));
    host_->clear_calls();
    page.click(".browser-load");

    // Without telemetry Auto Snap is skipped, so the preset's own values stay.
    const std::map<clap_id, double> expected = {
        {1, 1.0 / 3}, {2, 21.0 / 32}, {4, 5.0 / 12}, {5, 0.625}, {7, 0.5}};
    std::map<clap_id, double> last;
    std::vector<HostEvent> events;
    const bool arrived = flush_until(events, [&](const auto& seen) {
        for (const HostEvent& e : seen) {
            if (e.type == CLAP_EVENT_PARAM_VALUE) {
                last[e.param_id] = e.value;
            }
        }
        return std::ranges::all_of(expected, [&](const auto& entry) {
            const auto it = last.find(entry.first);
            return it != last.end() && std::abs(it->second - entry.second) < 1e-9;
        });
    });
    EXPECT_TRUE(arrived);
    for (const auto& [id, value] : expected) {
        EXPECT_NEAR(last[id], value, 1e-9) << "param " << id;
    }
    EXPECT_TRUE(
        page.wait_for("document.querySelector('.main-view > .header .preset-name').textContent === "
                      "'Drum Bus Punch'"))
        << page.evaluate("document.querySelector('.preset-name').textContent");
}

}  // namespace
}  // namespace kestrane
