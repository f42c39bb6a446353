// The product's DLL through the test host: its parameter list, texts and
// defaults, what host values do (and what must never reach the device),
// process results, and the project state's format and its restore.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_support.hpp"

namespace kestrane::e2e {
namespace {

using nlohmann::json;
using test_host::InputEventList;
using test_host::OutputEventList;
using test_host::RenderOptions;
using test_host::WorkerThread;

struct ExpectedParam {
    clap_id id;
    const char* name;
    double default_value;
    const char* default_text;
};

// The standard variant's list, in its order.
const ExpectedParam kParams[] = {{1, "Input Gain", 0.25, "0.0 dB"},
                                 {2, "Output Gain", 0.75, "0.0 dB"},
                                 {7, "Dry/Wet", 1.0, "100 %"},
                                 {4, "Saturation", 0.0, "0.0 dB"},
                                 {5, "Threshold", 0.875, "-3.0 dB"}};

std::vector<double> values_of(const test_host::PluginInstance& plugin) {
    std::vector<double> v;
    for (const auto& p : kParams) {
        v.push_back(plugin.param_value(p.id).value_or(-1.0));
    }
    return v;
}

// Dumps in nlohmann's compact form, with no indentation, so an edited state's bytes look like the
// plug-in's own output apart from the edit.
std::vector<uint8_t> bytes_of(const json& j) {
    const std::string text = j.dump();
    return {text.begin(), text.end()};
}

// Raw text goes in unchanged, for cases that are not valid JSON, such as text after the object or
// a non-JSON word.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// nlohmann's parse throws on malformed input, so this is only used on bytes the plug-in itself
// saved.
json parse_state(const std::vector<uint8_t>& bytes) {
    return json::parse(bytes.begin(), bytes.end());
}

// Only the maximum block length is set; every other render option keeps its default.
RenderOptions blocks_of(uint32_t n) {
    RenderOptions o;
    o.max_frames = n;
    return o;
}

// infos are compared index by index against kParams, so the plug-in must list its parameters
// exactly in the order 1, 2, 7, 4, 5.
TEST(KestraneParams, ListFlagsDefaultsAndTexts) {
    Session s;
    const auto infos = s.plugin.param_infos();
    ASSERT_EQ(infos.size(), std::size(kParams));
    for (size_t i = 0; i < infos.size(); ++i) {
        const auto& want = kParams[i];
        EXPECT_EQ(infos[i].id, want.id) << i;
        EXPECT_EQ(infos[i].name, want.name) << i;
        // The flags must be exactly "automatable", with no other bit set.
        EXPECT_EQ(infos[i].flags, static_cast<uint32_t>(CLAP_PARAM_IS_AUTOMATABLE)) << want.name;
        EXPECT_EQ(infos[i].module, "") << want.name;
        EXPECT_EQ(infos[i].min_value, 0.0);
        EXPECT_EQ(infos[i].max_value, 1.0);
        EXPECT_EQ(infos[i].default_value, want.default_value) << want.name;
        // Before any flush or state load, the live value must already equal the declared default.
        EXPECT_EQ(s.plugin.param_value(want.id), want.default_value) << want.name;
        EXPECT_EQ(s.plugin.value_to_text(want.id, want.default_value), want.default_text)
            << want.name;
        EXPECT_EQ(s.plugin.text_to_value(want.id, want.default_text), want.default_value)
            << want.name;
    }
    ASSERT_NE(s.plugin.params(), nullptr);
    clap_param_info_t info{};
    // Indices 0..4 are the five listed parameters, so index 5 is one past the end and must be
    // refused.
    EXPECT_FALSE(s.plugin.params()->get_info(s.plugin.clap(), 5, &info));

    // Gain text follows 48 dB per unit with 0 dB at 0.25: (0.3 - 0.25) * 48 = 2.4 dB.
    EXPECT_EQ(s.plugin.value_to_text(1, 0.3), "2.4 dB");
    // Values outside 0..1 are clamped before the text is made: 1.5 becomes 1.0, giving (1.0 -
    // 0.25) * 48 = 36 dB. Likewise -3.0 becomes 0.0, giving -12 dB.
    EXPECT_EQ(s.plugin.value_to_text(1, 1.5), "36.0 dB");
    EXPECT_EQ(s.plugin.value_to_text(1, -3.0), "-12.0 dB");
    // Percent text is rounded to a whole number: 1/3 gives 33 %.
    EXPECT_EQ(s.plugin.value_to_text(7, 1.0 / 3.0), "33 %");
    // Parsing inverts the same slope, 0.25 + 6/48 = 0.375. A leading plus sign and surrounding
    // spaces are both accepted.
    EXPECT_EQ(s.plugin.text_to_value(1, "+6 dB"), 0.375);
    EXPECT_EQ(s.plugin.text_to_value(1, " 6 dB "), 0.375);
    EXPECT_EQ(s.plugin.text_to_value(7, "50%"), 0.5);
    // The unit is case-sensitive, so lower-case "db" is not accepted.
    EXPECT_FALSE(s.plugin.text_to_value(1, "6 db"));
    EXPECT_FALSE(s.plugin.text_to_value(1, "\xff\xfe"));
    // An invalid id is refused by all three calls: parse, read and format.
    EXPECT_FALSE(s.plugin.text_to_value(CLAP_INVALID_ID, "1"));
    EXPECT_FALSE(s.plugin.param_value(CLAP_INVALID_ID));
    EXPECT_FALSE(s.plugin.value_to_text(CLAP_INVALID_ID, 0.5));
    // The buffer's size is respected: 3 bytes and the zero in 4; nothing in 0.
    EXPECT_EQ(s.plugin.value_to_text(1, 0.25, 4), "0.0");
    EXPECT_EQ(s.plugin.value_to_text(1, 0.25, 0), std::nullopt);
}

// Infinities are values at the ends of the range: the reference session gets
// them clamped.
TEST(KestraneParams, UnlistedIdsAndNanNeverReachTheDeviceInfinitiesClamp) {
    // s receives the hostile events and reference receives their accepted equivalents, so every
    // comparison below is between the two sessions.
    Session s;
    Session reference;
    WorkerThread audio;
    const auto input = test_input(2, 48000, 8192, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Ids 3, 8 and 6 are not in kParams. The values for ids 1, 5 and 2 are NaN, +inf and -inf,
    // placed mid-block.
    auto hostile = [&](uint64_t, uint32_t n, InputEventList& ev) {
        // Type "Hard Clip" and the ceiling on: fixed in the standard variant.
        ev.push(test_host::param_value_event(0, 3, 0.0).header);
        ev.push(test_host::param_value_event(0, 8, 1.0).header);
        ev.push(test_host::param_value_event(0, 6, 0.0).header);
        ev.push(test_host::param_value_event(n / 2, 1, nan).header);
        ev.push(test_host::param_value_event(n / 2, 5, inf).header);
        ev.push(test_host::param_value_event(n / 2, 2, -inf).header);
    };
    // NaN for id 1 has no counterpart here, because it must be dropped and leave id 1 at its
    // default. Meanwhile +inf and -inf arrive as the range ends 1.0 and 0.0.
    auto clamped = [&](uint64_t, uint32_t n, InputEventList& ev) {
        ev.push(test_host::param_value_event(n / 2, 5, 1.0).header);
        ev.push(test_host::param_value_event(n / 2, 2, 0.0).header);
    };
    // Both sessions get the same rate and maximum block, so their outputs can be compared sample
    // by sample.
    ASSERT_TRUE(s.plugin.activate(48000, 1, 512));
    ASSERT_TRUE(reference.plugin.activate(48000, 1, 512));
    const auto with =
        audio.run([&] { return test_host::render(s.plugin, input, blocks_of(512), hostile); });
    const auto without = audio.run(
        [&] { return test_host::render(reference.plugin, input, blocks_of(512), clamped); });
    EXPECT_TRUE(with.clean()) << with.first_problem;
    // Any effect of the unlisted ids or of NaN would show up as a sample difference here.
    EXPECT_EQ(with.output, without.output);
    // Nor through a flush, active or not.
    audio.run([&] {
        InputEventList in;
        hostile(0, 2, in);
        OutputEventList out;
        s.plugin.flush_params(in, out);
    });
    // Both sessions are deactivated before the main-thread flush, which covers the inactive path.
    // The reference gets no flush, because its values already equal what the clamped events set.
    s.plugin.deactivate();
    reference.plugin.deactivate();
    InputEventList in;
    hostile(0, 2, in);
    OutputEventList out;
    s.plugin.flush_params(in, out);

    // Expected values for both: id 1 at 0.25, id 5 at 1.0, id 2 at 0.0, and the remaining two at
    // their defaults.
    EXPECT_EQ(values_of(s.plugin), values_of(reference.plugin));
    for (const clap_id id : {3u, 8u, 6u}) {
        // Unlisted ids may be answered or refused, but never changed.
        const auto v = s.plugin.param_value(id);
        if (v) {
            EXPECT_EQ(v, reference.plugin.param_value(id)) << id;
        }
    }
    // And the project still saves as loadable state.
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, *reference.plugin.save_state());
}

// Checks that the last value sent for each parameter is kept when far more events arrive than five
// parameters need.
TEST(KestraneParams, HostValuesAreNeverLostHoweverManyArrive) {
    Session s;
    WorkerThread audio;
    // 600 values in one call: more than any fixed list holds.
    auto many = [](InputEventList& ev, uint32_t frames) {
        for (uint32_t k = 0; k < 600; ++k) {
            // The offset k * frames / 600 spreads the events in order across the block. With 1024
            // frames, k = 599 gives 1022. With frames = 1, every offset is 0.
            const clap_id id = kParams[k % std::size(kParams)].id;
            ev.push(test_host::param_value_event(k * frames / 600, id, (k % 97) / 97.0).header);
        }
    };
    // What each parameter's last value was.
    std::map<clap_id, double> last;
    for (uint32_t k = 0; k < 600; ++k) {
        last[kParams[k % std::size(kParams)].id] = (k % 97) / 97.0;
    }

    // Both the input and the maximum block are 1024 frames, the same length the event offsets are
    // spread over.
    ASSERT_TRUE(s.plugin.activate(48000, 1, 1024));
    const auto result = audio.run([&] {
        return test_host::render(s.plugin, test_input(2, 48000, 1024, 0), blocks_of(1024),
                                 [&](uint64_t, uint32_t n, InputEventList& ev) { many(ev, n); });
    });
    EXPECT_TRUE(result.clean()) << result.first_problem;
    // Values are read on the main thread only after deactivation.
    s.plugin.deactivate();
    for (const auto& [id, value] : last) {
        EXPECT_EQ(s.plugin.param_value(id), value) << "after process, id " << id;
    }

    // The same through an active flush and an inactive one.
    Session t;
    ASSERT_TRUE(t.plugin.activate(48000, 1, 256));
    audio.run([&] {
        InputEventList in;
        many(in, 1);
        OutputEventList out;
        t.plugin.flush_params(in, out);
    });
    t.plugin.deactivate();
    for (const auto& [id, value] : last) {
        EXPECT_EQ(t.plugin.param_value(id), value) << "after an active flush, id " << id;
    }
    // u is never activated, so this flush covers the inactive path.
    Session u;
    InputEventList in;
    many(in, 1);
    OutputEventList out;
    u.plugin.flush_params(in, out);
    for (const auto& [id, value] : last) {
        EXPECT_EQ(u.plugin.param_value(id), value) << "after an inactive flush, id " << id;
    }
}

TEST(KestraneProcess, AnswersContinueIfNotQuietAndRefusesOverlongBlocks) {
    Session s;
    WorkerThread audio;
    ASSERT_TRUE(s.plugin.activate(44100, 1, 256));
    const auto result = audio.run(
        [&] { return test_host::render(s.plugin, test_input(2, 44100, 4096, 0), blocks_of(256)); });
    EXPECT_TRUE(result.clean()) << result.first_problem;
    // Whatever form statuses takes, its only member must be continue-if-not-quiet.
    EXPECT_EQ(result.statuses.size(), 1u);
    EXPECT_EQ(result.statuses.count(CLAP_PROCESS_CONTINUE_IF_NOT_QUIET), 1u);
    // A block longer than the activation allowed: an error, no crash, and the
    // host's log is told.
    const auto overlong = audio.run(
        [&] { return test_host::render(s.plugin, test_input(2, 44100, 1024, 0), blocks_of(512)); });
    // Every block must report an error; none may process.
    EXPECT_EQ(overlong.error_blocks(), overlong.blocks);
    // The refusal must reach the host as an error or a misbehaving log entry.
    EXPECT_GE(s.host->calls().count_logs(CLAP_LOG_ERROR) +
                  s.host->calls().count_logs(CLAP_LOG_PLUGIN_MISBEHAVING),
              1u);
    s.plugin.deactivate();
    // The hot signal comes out clipped.
    ASSERT_TRUE(s.plugin.activate(48000, 1, 512));
    // One second of input. Its peak is required to exceed 1.5 so that the clipper has something to
    // cut.
    const auto input = test_input(2, 48000, 48000, 0);
    const auto clipped =
        audio.run([&] { return test_host::render(s.plugin, input, blocks_of(512)); });
    s.plugin.deactivate();
    double in_peak = 0.0;
    double out_peak = 0.0;
    // Output is indexed with the input's sizes, so the peaks cover both channels over the full
    // length.
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < input[c].size(); ++i) {
            in_peak = std::max(in_peak, std::abs(input[c][i]));
            out_peak = std::max(out_peak, std::abs(clipped.output[c][i]));
        }
    }
    EXPECT_GT(in_peak, 1.5);
    EXPECT_LT(out_peak, in_peak);
}

TEST(KestraneProcess, RefusesMismatchedOrMissingBuffersWithoutCrashing) {
    Session s;
    ASSERT_TRUE(s.plugin.activate(48000, 1, 64));
    ASSERT_TRUE(s.plugin.start_processing());
    // Two ports of different sample width, which the plug-in must reject.
    test_host::HostAudioPort in32(2, 64, test_host::SampleWidth::F32);
    test_host::HostAudioPort out64(2, 64, test_host::SampleWidth::F64);
    InputEventList events;
    OutputEventList out_events;
    // Zero-initialized, so the transport and every field not set below are null or zero.
    clap_process_t process{};
    process.frames_count = 64;
    process.audio_inputs = &in32.buffer();
    process.audio_outputs = &out64.buffer();
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = events.clap();
    process.out_events = out_events.clap();
    EXPECT_EQ(s.plugin.process(process), CLAP_PROCESS_ERROR);  // 32-bit in, 64-bit out
    // With both counts set to zero, the plug-in has no port to read or write.
    process.audio_inputs_count = 0;
    process.audio_outputs_count = 0;
    EXPECT_EQ(s.plugin.process(process), CLAP_PROCESS_ERROR);  // no ports at all
    // A host giving only an output port is served.
    test_host::HostAudioPort out32(2, 64, test_host::SampleWidth::F32);
    // The output is prefilled with sentinel values, so any sample the plug-in leaves unwritten can
    // be detected.
    out32.fill_sentinel(64);
    process.audio_outputs = &out32.buffer();
    process.audio_outputs_count = 1;
    // With no input port, every output sample must be written, and written as exactly 0.0.
    EXPECT_EQ(s.plugin.process(process), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < 64; ++i) {
            ASSERT_FALSE(out32.is_sentinel(c, i)) << c << " " << i;
            ASSERT_EQ(out32.sample(c, i), 0.0);
        }
    }
    // Processing is stopped before deactivation, following CLAP's lifecycle order.
    s.plugin.stop_processing();
    s.plugin.deactivate();
}

TEST(KestraneState, WritesItsFormatInAFixedOrder) {
    Session s;
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved) << saved.error();
    const std::string text(saved->begin(), saved->end());
    // rfind with position 0 is a prefix test. The text must start with format_version, then params
    // with id 1 first. A key-sorted writer would put custom_properties first and fail this.
    EXPECT_EQ(text.rfind("{\"format_version\":1,\"params\":[{\"param_id\":1,\"value\":0.25},", 0),
              0u)
        << text;
    // The parsed object is read by key, so params is checked here for its order and values, not
    // for its place in the text.
    const json state = parse_state(*saved);
    ASSERT_EQ(state["params"].size(), std::size(kParams));
    for (size_t i = 0; i < std::size(kParams); ++i) {
        EXPECT_EQ(state["params"][i]["param_id"], kParams[i].id);
        EXPECT_EQ(state["params"][i]["value"].get<double>(), kParams[i].default_value);
    }
    std::vector<std::string> keys;
    // With the default json type, items() iterates keys in sorted order.
    for (const auto& [key, bytes] : state["custom_properties"].items()) {
        keys.push_back(key);
    }
    // nlohmann's object sorts keys; the text itself must list them in that order too.
    EXPECT_EQ(keys, (std::vector<std::string>{"kestrane.active-preset", "kestrane.oversampling",
                                              "kestrane.state-meta"}));
    EXPECT_LT(text.find("kestrane.active-preset"), text.find("kestrane.oversampling"));
    EXPECT_LT(text.find("kestrane.oversampling"), text.find("kestrane.state-meta"));
    // Saving again, or from another instance, gives the same bytes.
    EXPECT_EQ(*s.plugin.save_state(), *saved);
    EXPECT_EQ(*s.make_instance().save_state(), *saved);
}

TEST(KestraneState, LoadAcceptsWhatItShouldAndChangesNothingWhenItFails) {
    Session s;
    // All five values are moved off their defaults, so a successful load can be told apart from a
    // reset.
    flush_values(s.plugin, {{1, 0.5}, {2, 0.5}, {7, 0.5}, {4, 0.5}, {5, 0.5}});
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved);
    // Each case is a copy of this parsed state with one thing changed.
    const json good = parse_state(*saved);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // The custom properties are byte arrays, so this puts a short three-byte chunk where the
    // oversampling data goes.
    json bad_oversampling = good;
    bad_oversampling["custom_properties"]["kestrane.oversampling"] = {1, 2, 3};
    json version_2 = good;
    version_2["format_version"] = 2;
    json no_custom = good;
    no_custom.erase("custom_properties");
    json extra = good;
    extra["comment"] = "ignored";
    json byte_256 = good;
    // 256 does not fit in a byte, so this array must be refused.
    byte_256["custom_properties"]["kestrane.state-meta"] = {256};
    // The three members are given by position instead of by key. The loader accepts this form.
    json as_array =
        json::array({good["format_version"], good["params"], good["custom_properties"]});
    // Trailing text after the JSON is refused, while trailing white space (next line) is accepted.
    std::string trailing = good.dump() + " x";
    std::string trailing_space = good.dump() + " \n";

    const Case cases[] = {
        {"the saved bytes", *saved, true},
        {"an extra member", bytes_of(extra), true},
        {"the array form", bytes_of(as_array), true},
        {"trailing white space", bytes_of(trailing_space), true},
        {"empty", {}, false},
        {"format_version 2", bytes_of(version_2), false},
        {"no custom_properties", bytes_of(no_custom), false},
        {"a byte of 256", bytes_of(byte_256), false},
        {"trailing text", bytes_of(trailing), false},
        {"a bad oversampling chunk", bytes_of(bad_oversampling), false},
        {"not JSON", bytes_of(std::string("KESTRANE")), false},
    };
    // Each case gets its own instance, so a failed load can be checked against that instance's own
    // earlier values.
    for (const auto& c : cases) {
        auto fresh = s.make_instance();
        // Ids 1 and 5 are set to 0.125, which differs from both the defaults and s's values. A
        // partial load or a reset would therefore show.
        flush_values(fresh, {{1, 0.125}, {5, 0.125}});
        const auto before = values_of(fresh);
        const auto before_state = fresh.save_state();
        const bool loaded = fresh.load_state(c.bytes);
        EXPECT_EQ(loaded, c.loads) << c.what;
        if (loaded) {
            // A successful load must reproduce s's values. Resaving must give the original bytes
            // even from the extra-member and array forms.
            EXPECT_EQ(values_of(fresh), values_of(s.plugin)) << c.what;
            EXPECT_EQ(*fresh.save_state(), *saved) << c.what;
        } else {
            EXPECT_EQ(values_of(fresh), before) << c.what;
            EXPECT_EQ(*fresh.save_state(), *before_state) << c.what;
            EXPECT_GE(s.host->calls().logs.size(), 1u);
        }
    }
}

TEST(KestraneState, SavedValuesWinOverTheResetOfAStateWithoutDeviceMetadata) {
    Session s;
    // Only ids 1 and 5 are given, and custom_properties is empty.
    const std::string state =
        R"({"format_version":1,"params":[{"param_id":1,"value":0.5},{"param_id":5,"value":0.25}],)"
        R"("custom_properties":{}})";
    EXPECT_TRUE(s.plugin.load_state(bytes_of(state)));
    EXPECT_EQ(s.plugin.param_value(1), 0.5);
    EXPECT_EQ(s.plugin.param_value(5), 0.25);
    // Id 2 is absent from the file, so it keeps its default of 0.75.
    EXPECT_EQ(s.plugin.param_value(2), 0.75);  // not in the file: the factory value
    // What the device plays agrees with what it reports.
    const auto saved = s.plugin.save_state();
    ASSERT_TRUE(saved);
    const json j = parse_state(*saved);
    // The saved state must report the loaded 0.5 for id 1, not a value from any reset during the
    // load.
    EXPECT_EQ(j["params"][0]["value"].get<double>(), 0.5);
}

}  // namespace
}  // namespace kestrane::e2e
