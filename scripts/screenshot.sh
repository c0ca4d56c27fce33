#!/bin/sh
# Starts the console under Xvfb at 1920 x 1080 and saves a screenshot of the screen.
# Usage: sh scripts/screenshot.sh [output.png]   (build first: cmake --build build)
set -e
cd "$(dirname "$0")/.."
out="${1:-build/screenshots/console.png}"
mkdir -p "$(dirname "$out")"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export RAVELIN_HOME="$home" XDG_CONFIG_HOME="$home/config" HOME="$home" RAVELIN_MESSAGES=log
# Settings of the shot come from the environment, e.g. SHOT_SETTINGS="background=colorbars-hd".
mkdir -p "$home/config/Brackwell"
: > "$home/config/Brackwell/RAVELIN-2021.ini"
echo "[General]" >> "$home/config/Brackwell/RAVELIN-2021.ini"
for kv in ${SHOT_SETTINGS:-background=colorbars-hd}; do echo "$kv" >> "$home/config/Brackwell/RAVELIN-2021.ini"; done
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c "
  ./build/ravelin & pid=\$!
  sleep ${SHOT_DELAY:-6}
  import -window root '$out'
  kill \$pid; wait \$pid 2>/dev/null || true
"
echo "saved $out"
