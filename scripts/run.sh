#!/bin/sh
# Installs what is needed, builds, and starts the console.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "RAVELIN needs a display to show its console: none was found (DISPLAY is not set)." >&2
  echo "Run this from a desktop session, or under Xvfb: xvfb-run -s '-screen 0 1920x1080x24' sh scripts/run.sh" >&2
  exit 1
fi
exec ./build/ravelin
