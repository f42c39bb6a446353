# Sourced by the scripts that run Windows programs: one Wine prefix per build
# folder, no Wine debug output, and the null graphics driver so windows can be
# created without a display.
# Usage: source scripts/wine-env.sh <build folder>

kestrane_wine_prefix() {
  local build_dir=$1
  export WINEPREFIX="$build_dir/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko install prompts
  mkdir -p "$build_dir"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/.kestrane-ready" ]]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kestrane-ready"
    fi
  ) 9>"$build_dir/.wineprefix.lock"
}

# Keeps one wineserver alive for the prefix until kestrane_wine_stop, so each
# program launch costs ~0.1 s instead of a server start.
kestrane_wine_start() {
  wineserver -p 2>/dev/null || true # one may already be running for this prefix
  # Bring Wine's own services up now, detached from our output: started by the
  # first test program instead, they would hold ctest's output pipe open.
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

kestrane_wine_stop() {
  wineserver -k 2>/dev/null || true
}
