#!/usr/bin/env bash
# The main job: renders audio through the plug-in DLL in the project's test
# host under Wine. Builds the Windows configuration first when the DLL or the
# renderer is missing. Arguments go to kestrane_render, for example:
#   tools/render.sh --set "Input Gain=+6 dB" --out build/kestrane_out.wav
#   tools/render.sh --in song.wav --out song_clipped.wav --format 24
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/windows"
if [[ ! -f "$build/bin/kestrane.clap" || ! -f "$build/bin/kestrane_render.exe" ]]; then
  (cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows -j4 >/dev/null)
fi
source "$root/scripts/wine-env.sh"
kestrane_wine_prefix "$build"
exec wine "$build/bin/kestrane_render.exe" "$build/bin/kestrane.clap" "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' -e 'apt-get install wine32' >&2)
