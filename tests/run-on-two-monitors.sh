#!/bin/sh
# Runs one console test function on a real X display with two monitors side by
# side: Xvfb with one 3200 x 1080 screen split by RandR into "left" (1920 x 1080)
# and "right" (1280 x 720 at x 1920), the way a graphics driver reports a station
# with two monitors.
# Usage: run-on-two-monitors.sh TEST_BINARY TEST_FUNCTION
# Exits 77 (skipped) when Xvfb or xrandr is not installed.
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xrandr >/dev/null 2>&1; then
  echo "SKIP: xvfb-run and xrandr are needed for the two-monitor test"
  exit 77
fi
export QT_QPA_PLATFORM=xcb RAVELIN_TEST_TWO_SCREENS=1
# -noreset: the monitors set by xrandr outlive its connection.
exec xvfb-run -a -s "-screen 0 3200x1080x24 -noreset" sh -c '
  xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null &&
  xrandr --setmonitor right 1280/339x720/190+1920+0 none >/dev/null || exit 1
  exec "$0" "$1"' "$1" "$2"
