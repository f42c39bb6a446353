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

# The web UI build (node with npm), its page tests and the browser tests
# (Debian's Chromium). The machine's own Node (18 or later) is used when there
# is one; Debian's nodejs and npm only when there is no node at all.
browser_packages=()
[[ -x /usr/lib/chromium/chromium ]] || browser_packages+=(chromium)
command -v node >/dev/null || browser_packages+=(nodejs npm)
if ((${#browser_packages[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${browser_packages[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${browser_packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${browser_packages[@]}" >/dev/null
fi
if ! command -v npm >/dev/null; then
  echo "node is installed without npm: install npm for it (the web UI build needs it)" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 18)); then
  echo "node $(node --version) is too old for the web UI and browser tests (18 or later)" >&2
  exit 1
fi
