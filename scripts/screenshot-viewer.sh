#!/bin/sh
# Saves a picture of the browser viewer page playing the program. The browser
# viewer test starts ravelin-signal, a WebRTC output of a frame-coded clip and
# headless Chromium on the page; with RAVELIN_VIEWER_SCREENSHOT naming a file it
# saves the page's picture there once the page reports playing.
# Usage: sh scripts/screenshot-viewer.sh [output.png]
#   (build first: cmake --build build --target test_browser_viewer ravelin-signal)
# BUILD_DIR names another build folder (default: build).
set -e
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/screenshots/viewer.png}"
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
(cd "$build" && RAVELIN_VIEWER_SCREENSHOT="$out" ctest -R '^test_browser_viewer$' --output-on-failure >/dev/null)
echo "saved $out"
