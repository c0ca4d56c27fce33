#!/bin/sh
# Runs a console test on a real X display: Xvfb at 1920 x 1080, once with a window
# manager that frames the window (title bar and borders) and once without one.
# Usage: run-on-x-display.sh TEST_BINARY
# Exits 77 (skipped) when Xvfb or the window manager is not installed.
test_binary="$1"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  echo "SKIP: xvfb-run and openbox are needed for the window-manager test"
  exit 77
fi
export QT_QPA_PLATFORM=xcb
status=0
for wm in openbox none; do
  echo "--- window manager: $wm"
  RAVELIN_TEST_WM="$wm" xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
    if [ "$RAVELIN_TEST_WM" = openbox ]; then openbox >/dev/null 2>&1 & sleep 1; fi
    "$0"' "$test_binary" || status=1
done
exit $status
