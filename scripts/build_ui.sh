#!/usr/bin/env bash
# Builds the web UI and packs it into the archive the plug-in embeds.
# Works on a copy of the sources in <work>, so several build folders (and
# their npm installs) never share one node_modules.
# Usage: build_ui.sh <ui source folder> <work folder> <archive.zip> [help folder]
# The help pages also go to [help folder], beside the plug-in file.
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
archive=$(realpath -m "$3")
help=${4:+$(realpath -m "$4")}
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# npm ci only when the lock file changed since the last install here.
if [[ ! -d $work/node_modules ]] || ! cmp -s "$src/package-lock.json" "$work/installed-package-lock.json"; then
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$src/package-lock.json" "$work/installed-package-lock.json"
fi

rm -rf "$work/src" "$work/tests" "$work/public" "$work/dist" "$work/build-tests"
cp -R "$src/src" "$src/tests" "$src/public" "$work/"
cp "$src/index.html" "$src/vite.config.ts" "$src/tsconfig.json" "$src/tsconfig.test.json" "$work/"

cd "$work"
./node_modules/.bin/tsc --noEmit -p tsconfig.json
./node_modules/.bin/vite build --logLevel warn --outDir dist
python3 "$scripts/pack_archive.py" dist "$archive"
if ! python3 "$scripts/check_ui_archive.py" "$archive"; then
  rm -f "$archive"
  exit 1
fi
if [[ -n $help ]]; then
  rm -rf "$help"
  mkdir -p "$(dirname "$help")"
  cp -R dist/help "$help"
fi
