/*
 * Builds the printed report and the makeup-gain figure that the gain-reduction estimate subtracts.
 * makeup_gain_db reads parameter display texts back as decibels through db_text, which accepts
 * only a number followed by a final "dB". format_report lays out fixed lines through snprintf into
 * a line buffer. It adds the non-finite, clamping and problem lines only when their counts are
 * non-zero or the text is non-empty.
 */
#include "kestrane_render/render_report.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrane::render {
namespace {

// "dB" must end the text: "6.0 dB" gives 6.0, "-1.5dB" gives -1.5 and "6 dB " gives nothing.
// Between the number and the unit only spaces may stand. "dB" alone, "loud" and infinities are
// rejected, and strtod skips any leading blanks.
std::optional<double> db_text(const std::string& text) {
    const size_t unit = text.rfind("dB");
    if (unit == std::string::npos || unit + 2 != text.size()) {
        return std::nullopt;
    }
    const std::string number = text.substr(0, unit);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || !std::isfinite(v)) {
        return std::nullopt;
    }
    for (; *end != '\0'; ++end) {
        if (*end != ' ') {
            return std::nullopt;
        }
    }
    return v;
}

// Fixed-width dBFS text for the level table. Per the report test, a linear 2.0 prints as 6.02 dBFS
// and 0.5 as -6.02 dBFS.
std::string db(double linear) {
    char b[32];
    std::snprintf(b, sizeof b, "%7.2f dBFS", audio_io::to_dbfs(linear));
    return b;
}

}  // namespace

// Only these two exact names count, so a "Threshold" in dB is ignored. A missing or unreadable
// text, including the "?" the main job writes, adds 0 dB.
double makeup_gain_db(const std::vector<std::pair<std::string, std::string>>& params) {
    double sum = 0.0;
    for (const auto& [name, text] : params) {
        if (name == "Input Gain" || name == "Output Gain") {
            sum += db_text(text).value_or(0.0);
        }
    }
    return sum;
}

std::string format_report(const RenderReport& r) {
    std::string out;
    char line[256];
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        out += line;
    };
    add("plug-in:   %s\n", r.plugin.c_str());
    // The channel count is taken from the number of per-channel input levels. The duration is
    // frames / rate, guarded against the zero rate a default-built report has.
    add("input:     %s, %zu channel(s), %u Hz, %zu frames (%.2f s)\n", r.input.c_str(),
        r.input_levels.channels.size(), r.sample_rate, r.frames,
        r.sample_rate ? static_cast<double>(r.frames) / r.sample_rate : 0.0);
    add("output:    %s\n", r.output.c_str());
    add("blocks:    %zu of at most %u frames\n", r.blocks, r.block_frames);
    add("%-10s %-16s %-16s\n", "", "peak", "RMS");
    add("%-10s %-16s %-16s\n", "input", db(r.input_levels.peak).c_str(),
        db(r.input_levels.rms).c_str());
    add("%-10s %-16s %-16s\n", "output", db(r.output_levels.peak).c_str(),
        db(r.output_levels.rms).c_str());
    add("largest gain reduction: %.2f dB\n", r.gain_reduction_db);
    if (r.input_levels.non_finite > 0) {
        add("note: %zu input samples are not finite numbers and are left out of the levels\n",
            r.input_levels.non_finite);
    }
    if (r.output_levels.non_finite > 0) {
        add("note: %zu output samples are not finite numbers and are left out of the levels\n",
            r.output_levels.non_finite);
    }
    if (r.clamped_in_file > 0) {
        add("note: %zu output samples beyond full scale were clamped in the file\n",
            r.clamped_in_file);
    }
    out += "parameters in force:\n";
    for (const auto& [name, text] : r.params) {
        add("  %-18s %s\n", name.c_str(), text.c_str());
    }
    // The problem line comes last and only when set, so a clean report never contains "PROBLEM".
    if (!r.problem.empty()) {
        out += "PROBLEM: " + r.problem + "\n";
    }
    return out;
}

}  // namespace kestrane::render
