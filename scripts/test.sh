#!/usr/bin/env bash
# Builds every configuration and runs every test: the Windows build under Wine,
# the platform-free code natively under AddressSanitizer and UBSan, the
# lock-free records under ThreadSanitizer, and the release build of the
# benchmarks (built, not run: scripts/build.sh runs them). The web UI is built
# once and shared by the configurations. Each stage prints its time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/scripts/stages.sh"
trap stage_summary EXIT
stage "set-up" "$root/scripts/setup.sh"

jobs=$(nproc)
ui="$root/build/ui"
configure_and_build() { # <preset> [target]
  cmake --preset "$1" -DKESTRANE_WERROR=ON -DKESTRANE_UI_PREBUILT="$ui" >/dev/null
  cmake --build --preset "$1" -j "$jobs" ${2:+--target "$2"}
}
stage "web UI" "$root/scripts/build_ui.sh" "$root/ui" "$ui/work" "$ui/kestrane_ui.zip" "$ui/help"
stage "build windows" configure_and_build windows
stage "build native" configure_and_build native
stage "build native-tsan" configure_and_build native-tsan tsan_tests
stage "build native-release" configure_and_build native-release benchmarks

source "$root/scripts/wine-env.sh"
kestrane_wine_prefix "$root/build/windows"
kestrane_wine_start
trap 'kestrane_wine_stop; stage_summary' EXIT

status=0
stage "test windows" ctest --preset windows -j "$jobs" || status=1
stage "test native" ctest --preset native -j "$jobs" || status=1
stage "test native-tsan" ctest --preset native-tsan -j "$jobs" || status=1
exit $status
