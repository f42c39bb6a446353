#!/usr/bin/env bash
# Emulator for the Windows build: wine-run.sh <build folder> <program> [args...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
build_dir=$1
shift
kestrane_wine_prefix "$build_dir"
exec wine "$@"
