#!/usr/bin/env bash
# Builds the plug-in and runs its main job: audio through kestrane.clap in the
# project's CLAP test host under Wine (the built-in test signal, Input Gain
# +6 dB), then the DSP and processor benchmarks in both builds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

jobs=$(nproc)
ui="$root/build/ui"
"$root/scripts/build_ui.sh" "$root/ui" "$ui/work" "$ui/kestrane_ui.zip" "$ui/help"
cmake --preset windows -DKESTRANE_UI_PREBUILT="$ui" >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$jobs" --target benchmarks

source "$root/scripts/wine-env.sh"
kestrane_wine_prefix "$root/build/windows"
kestrane_wine_start
trap kestrane_wine_stop EXIT

echo "== Main job: the built-in test signal through kestrane.clap =="
"$root/tools/render.sh" --set "Input Gain=+6 dB" --out "$root/build/kestrane_out.wav"
echo "== DSP benchmark, Windows build under Wine =="
"$root/scripts/wine-run.sh" "$root/build/windows" "$root/build/windows/bin/dsp_benchmark.exe"
echo "== Processor benchmark, Windows build under Wine =="
"$root/scripts/wine-run.sh" "$root/build/windows" "$root/build/windows/bin/processor_benchmark.exe"
echo "== DSP benchmark, native release build =="
"$root/build/native-release/bin/dsp_benchmark_native"
echo "== Processor benchmark, native release build =="
"$root/build/native-release/bin/processor_benchmark_native"
