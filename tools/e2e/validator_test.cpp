// What a CLAP validator checks, through the test host and a real plug-in file
// under Wine: processing at every sample rate and block size, parameters and
// their texts, events, project state, and activation from another thread.
// Generic: it holds for any well-behaved effect, so the same program also
// runs against the host's stand-in plug-in.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "e2e_support.hpp"

namespace kestrane::e2e {
namespace {

using test_host::InputEventList;
using test_host::OutputEventList;
using test_host::RenderOptions;
using test_host::SampleWidth;
using test_host::StreamOptions;
using test_host::WorkerThread;

// The list comes from the plug-in itself, so this works for any effect. A refused read becomes
// NaN, and since NaN never equals itself, such a vector never compares equal.
std::vector<double> all_values(const test_host::PluginInstance& plugin) {
    std::vector<double> values;
    for (const auto& info : plugin.param_infos()) {
        values.push_back(plugin.param_value(info.id).value_or(std::nan("")));
    }
    return values;
}

/// Non-default values, one per parameter, inside each parameter's range.
std::vector<std::pair<clap_id, double>> scattered_values(const test_host::PluginInstance& plugin,
                                                         uint32_t seed) {
    // The seed is fixed, so runs repeat. One engine feeds every parameter in list order, so each
    // value depends on its parameter's position.
    std::mt19937 rng(seed);
    std::vector<std::pair<clap_id, double>> values;
    for (const auto& info : plugin.param_infos()) {
        // uniform_real_distribution picks from [min, max), so each value stays inside its
        // parameter's range.
        std::uniform_real_distribution<double> pick(info.min_value, info.max_value);
        values.emplace_back(info.id, pick(rng));
    }
    return values;
}

// ---- processing ----------------------------------------------------------

struct Layout {
    // Sample width, whether input and output share buffers, and whether block lengths vary below
    // the maximum.
    SampleWidth width;
    bool in_place;
    bool random_blocks;
};

std::string describe(double rate, uint32_t max_frames, const Layout& l) {
    return std::to_string(rate) + " Hz, max " + std::to_string(max_frames) + " frames, " +
           (l.width == SampleWidth::F32 ? "32" : "64") + "-bit, " +
           (l.in_place ? "in place" : "out of place") +
           (l.random_blocks ? ", random blocks" : ", full blocks");
}

TEST(Processing, EverySampleRateBlockSizeAndBufferLayout) {
    // 44100.5 checks that a non-integer rate is accepted.
    const double rates[] = {8000,  11025, 16000,  22050,  32000,  44100,  44100.5, 48000,
                            88200, 96000, 176400, 192000, 352800, 384000, 705600,  768000};
    // Block sizes 1, 2, 3 and 31 test edge and odd lengths; 16384 tests a large maximum.
    const uint32_t max_blocks[] = {1, 2, 3, 31, 64, 500, 1024, 4096, 16384};
    Session s;
    WorkerThread audio;
    // The worker is registered with the host as the audio thread before any processing.
    s.host->set_audio_thread(audio.id());
    const uint32_t channels = output_channels(s.plugin);
    size_t index = 0;
    for (const double rate : rates) {
        for (const uint32_t max_frames : max_blocks) {
            // Every layout meets every rate and every block size across the table.
            const Layout layout{(index & 1) ? SampleWidth::F64 : SampleWidth::F32,
                                ((index >> 1) & 1) != 0, ((index / 3) & 1) != 0};
            ++index;
            const std::string what = describe(rate, max_frames, layout);
            ASSERT_TRUE(s.plugin.activate(rate, 1, max_frames)) << what;
            // Three blocks' worth of frames, clamped to 2048..32768. A maximum of 1 gives 2048;
            // 1024 gives 3072; 16384 would give 49152 and is cut to 32768.
            const size_t frames = std::clamp<size_t>(3 * max_frames, 2048, 32768);
            const auto input = test_input(channels, rate, frames, 1024);
            RenderOptions options;
            options.max_frames = max_frames;
            options.width = layout.width;
            options.in_place = layout.in_place;
            // index has already been incremented, so a random-blocks seed is never 0.
            options.random_blocks_seed = layout.random_blocks ? index : 0;
            const auto result =
                audio.run([&] { return test_host::render(s.plugin, input, options); });
            // Deactivation comes before the next round reactivates at a new rate and block size.
            s.plugin.deactivate();
            EXPECT_TRUE(result.clean()) << what << ": " << result.first_problem;
            EXPECT_EQ(result.error_blocks(), 0u) << what;
        }
    }
}

TEST(Processing, ActivateAndDeactivateFromAnotherThread) {
    Session s;
    WorkerThread other;
    const uint32_t channels = output_channels(s.plugin);
    const auto input = test_input(channels, 48000, 4096, 256);
    for (int round = 0; round < 3; ++round) {
        // Activation, rendering and deactivation all run on the worker thread, not the main
        // thread.
        ASSERT_TRUE(other.run([&] { return s.plugin.activate(48000, 1, 256); })) << round;
        RenderOptions options;
        options.max_frames = 256;
        const auto result = other.run([&] { return test_host::render(s.plugin, input, options); });
        EXPECT_TRUE(result.clean()) << result.first_problem;
        other.run([&] { s.plugin.deactivate(); });
        // And the main thread can activate again after that.
        ASSERT_TRUE(s.plugin.activate(44100, 1, 64));
        s.plugin.deactivate();
    }
}

// ---- editor ------------------------------------------------------------------

// The gui extension's size contract, where a plug-in offers one: embedding in a
// Win32 window, a size after create, adjust_size idempotent and accepted by
// set_size, and null pointers refused.
TEST(Editor, SizesAgreeAndNullPointersAreRefused) {
    Session s;
    const clap_plugin_gui_t* gui = s.plugin.gui();
    // Plug-ins without an editor skip this test instead of failing.
    if (gui == nullptr)
        GTEST_SKIP() << "no editor";
    const clap_plugin_t* plugin = s.plugin.clap();
    // Embedded mode (floating false) must be supported for Win32.
    ASSERT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WIN32, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_WIN32);
    EXPECT_FALSE(gui->get_preferred_api(plugin, nullptr, &floating));

    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_WIN32, false));
    // A scale is set before the size is asked for. Its return value is not checked.
    gui->set_scale(plugin, 1.5);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    EXPECT_GT(width, 0u);
    EXPECT_GT(height, 0u);
    EXPECT_FALSE(gui->get_size(plugin, nullptr, &height));
    EXPECT_FALSE(gui->set_parent(plugin, nullptr));

    // The size checks run only for a plug-in that says it can resize.
    if (gui->can_resize(plugin)) {
        clap_gui_resize_hints_t hints{};
        EXPECT_TRUE(gui->get_resize_hints(plugin, &hints));
        // Three requests: a tiny size, a size slightly larger than the current one, and a huge
        // one.
        for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{width + 37, height + 11},
                                   std::pair{100000u, 100000u}}) {
            uint32_t aw = w, ah = h;
            ASSERT_TRUE(gui->adjust_size(plugin, &aw, &ah));
            uint32_t again_w = aw, again_h = ah;
            // Adjusting an already-adjusted size must leave it unchanged.
            ASSERT_TRUE(gui->adjust_size(plugin, &again_w, &again_h));
            EXPECT_EQ(again_w, aw) << w << " x " << h;
            EXPECT_EQ(again_h, ah) << w << " x " << h;
            // The adjusted size must be accepted as-is, and reading it back must give the same
            // numbers.
            ASSERT_TRUE(gui->set_size(plugin, aw, ah));
            uint32_t got_w = 0, got_h = 0;
            ASSERT_TRUE(gui->get_size(plugin, &got_w, &got_h));
            EXPECT_EQ(got_w, aw);
            EXPECT_EQ(got_h, ah);
        }
    }
    // The editor created above is destroyed before the session ends.
    gui->destroy(plugin);
}

// ---- parameters -------------------------------------------------------------

TEST(Parameters, DefaultsAfterInit) {
    Session s;
    const auto infos = s.plugin.param_infos();
    ASSERT_FALSE(infos.empty());
    for (const auto& info : infos) {
        // Each declared default must lie inside its own range.
        EXPECT_LE(info.min_value, info.default_value) << info.name;
        EXPECT_LE(info.default_value, info.max_value) << info.name;
        const auto value = s.plugin.param_value(info.id);
        ASSERT_TRUE(value) << info.name;
        EXPECT_EQ(*value, info.default_value) << info.name;
    }
}

TEST(Parameters, ValueToTextToValueRoundTrips) {
    Session s;
    for (const auto& info : s.plugin.param_infos()) {
        for (int step = 0; step <= 20; ++step) {
            // Twenty-one evenly spaced points, both ends included. Step 5 on a 0..1 range gives
            // 0.25.
            const double value = info.min_value + (info.max_value - info.min_value) * step / 20.0;
            const auto text = s.plugin.value_to_text(info.id, value);
            ASSERT_TRUE(text) << info.name << " " << value;
            // The host returns this marker when the plug-in wrote past the text buffer it was
            // given.
            ASSERT_NE(*text, test_host::kWrotePastBuffer) << info.name;
            const auto back = s.plugin.text_to_value(info.id, *text);
            ASSERT_TRUE(back) << info.name << ": '" << *text << "' not accepted";
            EXPECT_GE(*back, info.min_value) << info.name;
            EXPECT_LE(*back, info.max_value) << info.name;
            // The text of the value read back is the same text.
            EXPECT_EQ(s.plugin.value_to_text(info.id, *back), text) << info.name << " " << value;
        }
    }
}

TEST(Parameters, ProcessEventValuesAgreeWithValuesReadAfterAFlush) {
    Session s;
    WorkerThread audio;
    s.host->set_audio_thread(audio.id());
    const uint32_t channels = output_channels(s.plugin);
    // Seed 5 chooses the target values; seed 6 below chooses a second set.
    const auto wanted = scattered_values(s.plugin, 5);
    ASSERT_TRUE(s.plugin.activate(48000, 1, 128));
    const auto input = test_input(channels, 48000, 1024, 0);
    RenderOptions options;
    options.max_frames = 128;
    const auto result = audio.run([&] {
        auto r = test_host::render(
            s.plugin, input, options, [&](uint64_t start, uint32_t n, InputEventList& ev) {
                // With blocks of at most 128 frames, the events go into the block that starts at
                // frame 256.
                if (start == 256) {
                    // Each value at its own offset inside the block.
                    for (size_t k = 0; k < wanted.size(); ++k) {
                        // Offsets k % n give each event its own frame, and stay below the block
                        // length n.
                        ev.push(test_host::param_value_event(static_cast<uint32_t>(k % n),
                                                             wanted[k].first, wanted[k].second)
                                    .header);
                    }
                }
            });
        // The audio-thread flush while active, with nothing in it.
        InputEventList none;
        OutputEventList out;
        s.plugin.flush_params(none, out);
        return r;
    });
    EXPECT_TRUE(result.clean()) << result.first_problem;
    s.plugin.deactivate();
    for (const auto& [id, value] : wanted) {
        const auto now = s.plugin.param_value(id);
        ASSERT_TRUE(now) << id;
        // Values are compared through their texts, so a value stored at a different precision
        // still matches when it shows the same.
        EXPECT_EQ(s.plugin.value_to_text(id, *now), s.plugin.value_to_text(id, value)) << id;
    }

    // The same through params.flush while inactive, on the main thread.
    const auto again = scattered_values(s.plugin, 6);
    // The same check through a main-thread flush while inactive.
    flush_values(s.plugin, again);
    for (const auto& [id, value] : again) {
        EXPECT_EQ(s.plugin.value_to_text(id, *s.plugin.param_value(id)),
                  s.plugin.value_to_text(id, value))
            << id;
    }
}

TEST(Parameters, EventsOutsideTheCoreSpaceChangeNothing) {
    Session s;
    Session reference;
    WorkerThread audio;
    const uint32_t channels = output_channels(s.plugin);
    const auto before = all_values(s.plugin);
    const auto input = test_input(channels, 48000, 4096, 0);
    auto foreign = [&](uint64_t, uint32_t n, InputEventList& ev) {
        for (const auto& [id, value] : scattered_values(s.plugin, 9)) {
            // The space id differs from the core space (CLAP_CORE_EVENT_SPACE_ID, which is 0), so
            // these must be ignored however their ids and values match real parameters.
            ev.push(test_host::param_value_event(n / 2, id, value, /*space_id=*/0x4B53).header);
        }
    };
    RenderOptions options;
    options.max_frames = 256;
    ASSERT_TRUE(s.plugin.activate(48000, 1, 256));
    ASSERT_TRUE(reference.plugin.activate(48000, 1, 256));
    const auto with =
        audio.run([&] { return test_host::render(s.plugin, input, options, foreign); });
    const auto without =
        audio.run([&] { return test_host::render(reference.plugin, input, options); });
    s.plugin.deactivate();
    reference.plugin.deactivate();
    EXPECT_TRUE(with.clean()) << with.first_problem;
    // Output must match a reference that received no events at all.
    EXPECT_EQ(with.output, without.output);
    EXPECT_EQ(all_values(s.plugin), before);
    // Nor through a flush.
    InputEventList in;
    // Seed 10 gives new values for the flush, separate from those sent during processing.
    for (const auto& [id, value] : scattered_values(s.plugin, 10)) {
        in.push(test_host::param_value_event(0, id, value, 0x4B53).header);
    }
    OutputEventList out;
    s.plugin.flush_params(in, out);
    EXPECT_EQ(all_values(s.plugin), before);
}

// ---- state --------------------------------------------------------------------

TEST(State, SaveLoadIntoAFreshInstanceRestoresEveryValueAndResavesTheSameBytes) {
    Session s;
    // Values are moved off their defaults before saving, so the fresh instance's defaults cannot
    // pass for a correct restore.
    flush_values(s.plugin, scattered_values(s.plugin, 21));
    const auto values = all_values(s.plugin);
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->empty());
    for (const size_t chunk :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{13}, size_t{4096}}) {
        StreamOptions options;
        // The host's stream moves at most this many bytes per call, so the plug-in must loop over
        // short reads and writes.
        options.max_chunk = chunk;
        const auto chunked = s.plugin.save_state(options);
        ASSERT_TRUE(chunked) << chunk << ": " << chunked.error();
        // The bytes must be the same however the write was split.
        EXPECT_EQ(*chunked, *saved) << "saving in chunks of " << chunk;
        auto fresh = s.make_instance();
        ASSERT_TRUE(fresh.load_state(*saved, options)) << "loading in chunks of " << chunk;
        EXPECT_EQ(all_values(fresh), values) << chunk;
        const auto resaved = fresh.save_state();
        ASSERT_TRUE(resaved);
        // Resaving from the restored instance must reproduce the original bytes exactly.
        EXPECT_EQ(*resaved, *saved) << chunk;
    }
}

TEST(State, EmptyStreamsFailAndRandomBytesNeverCrash) {
    Session s;
    flush_values(s.plugin, scattered_values(s.plugin, 31));
    const auto values = all_values(s.plugin);
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved);
    // An empty stream must fail the load and leave the earlier values untouched.
    EXPECT_FALSE(s.plugin.load_state({}));
    EXPECT_EQ(all_values(s.plugin), values);

    // Seed 77 over 400 rounds makes every run repeat the same inputs.
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2 == 0) {
            // Even rounds use 0 to 299 random bytes, so an empty stream can occur here as well.
            bytes.resize(rng() % 300);
            for (auto& b : bytes) {
                b = static_cast<uint8_t>(rng());
            }
        } else {
            // A saved state with a few bytes changed or cut short.
            bytes = *saved;
            for (int k = 0; k < 3; ++k) {
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            }
            if (round % 4 == 1) {
                bytes.resize(rng() % bytes.size());
            }
        }
        StreamOptions options;
        // Read chunks of 1 to 64 bytes, chosen again each round.
        options.max_chunk = 1 + rng() % 64;
        // A mutation may still load. In that case the saved state is reloaded, so the next round
        // starts from the same values.
        if (!s.plugin.load_state(bytes, options)) {
            // A load that fails changes nothing.
            ASSERT_EQ(all_values(s.plugin), values) << "round " << round;
        } else {
            ASSERT_TRUE(s.plugin.load_state(*saved));
        }
    }
    // Still healthy: it saves and processes.
    const auto after = s.plugin.save_state();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *saved);
    ASSERT_TRUE(s.plugin.activate(48000, 1, 64));
    RenderOptions options;
    options.max_frames = 64;
    // This render runs on the calling thread without a worker, showing that processing still works
    // after the failed loads.
    const auto result =
        test_host::render(s.plugin, test_input(output_channels(s.plugin), 48000, 512, 0), options);
    EXPECT_TRUE(result.clean()) << result.first_problem;
    s.plugin.deactivate();
}

TEST(State, WriteErrorsAreReported) {
    Session s;
    StreamOptions failing;
    failing.max_chunk = 5;
    // The write stream is set to fail at 5 with chunks of 5 bytes. The save must report the
    // failure and not succeed.
    failing.fail_at = 5;
    EXPECT_FALSE(s.plugin.save_state(failing));
    // A read error part-way fails the load and changes nothing.
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved);
    auto fresh = s.make_instance();
    // fresh gets values that differ from the saved defaults, so a partly applied load would be
    // visible.
    flush_values(fresh, scattered_values(fresh, 3));
    const auto values = all_values(fresh);
    StreamOptions broken;
    broken.max_chunk = 4;
    // The read stream fails halfway through the saved bytes, after several 4-byte chunks have
    // already been delivered.
    broken.fail_at = saved->size() / 2;
    EXPECT_FALSE(fresh.load_state(*saved, broken));
    // Nothing read before the failure may be applied.
    EXPECT_EQ(all_values(fresh), values);
}

}  // namespace
}  // namespace kestrane::e2e
