#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (as root). Quiet and
# quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  g++-mingw-w64-x86-64-posix wine wine64
  googletest libbenchmark-dev nlohmann-json3-dev libfmt-dev
  zlib1g-dev libz-mingw-w64-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web UI build (node with npm) and its page tests (Debian's Chromium).
ui_packages=()
[[ -x /usr/lib/chromium/chromium ]] || ui_packages+=(chromium)
command -v npm >/dev/null || ui_packages+=(nodejs npm)
[[ -d /usr/share/fonts/opentype/noto ]] || ui_packages+=(fonts-noto-cjk)
if ((${#ui_packages[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${ui_packages[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${ui_packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${ui_packages[@]}" >/dev/null
fi
