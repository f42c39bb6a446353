#!/usr/bin/env bash
# Builds every configuration and runs every test: the Windows build under Wine,
# the platform-free code natively under AddressSanitizer and UBSan, the
# lock-free records under ThreadSanitizer, and the release build of the
# benchmarks (built, not run: scripts/build.sh runs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

jobs=$(nproc)
configure_and_build() { # <preset> [target]
  cmake --preset "$1" -DKESTRANE_WERROR=ON >/dev/null
  cmake --build --preset "$1" -j "$jobs" ${2:+--target "$2"}
}
configure_and_build windows
configure_and_build native
configure_and_build native-tsan tsan_tests
configure_and_build native-release benchmarks

source "$root/scripts/wine-env.sh"
kestrane_wine_prefix "$root/build/windows"
kestrane_wine_start
trap kestrane_wine_stop EXIT

status=0
ctest --preset windows -j "$jobs" || status=1
ctest --preset native -j "$jobs" || status=1
ctest --preset native-tsan -j "$jobs" || status=1
exit $status
