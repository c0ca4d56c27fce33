#!/bin/sh
# Saves a picture of the console with a playlist of three frame-coded clips in its
# grid. The console is built and filled by the playlist console test (offscreen, at
# 1920 x 1080), which saves the window's picture when RAVELIN_PLAYLIST_SCREENSHOT
# names a file.
# Usage: sh scripts/screenshot-playlist.sh [output.png]
#   (build first: cmake --build build --target test_playlist_console)
# BUILD_DIR names another build folder (default: build).
set -e
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/screenshots/console-playlist.png}"
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
RAVELIN_PLAYLIST_SCREENSHOT="$out" RAVELIN_TEST_TMP="$tmp" \
  QT_QPA_PLATFORM="offscreen:configfile=$PWD/tests/offscreen-1920x1080.json" \
  "$build/tests/test_playlist_console" threeItemsGiveNumberedRowsWithBareNames >/dev/null
echo "saved $out"
