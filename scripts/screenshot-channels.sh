#!/bin/sh
# Starts the console under Xvfb at 1920 x 1080 with four recorder channels on the
# generated test devices ("Test Pattern 1" to "Test Pattern 4") and saves a
# screenshot of the screen.
# Usage: sh scripts/screenshot-channels.sh [output.png]   (build first: cmake --build build)
# BUILD_DIR names another build folder (default: build).
set -e
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/screenshots/console-channels.png}"
mkdir -p "$(dirname "$out")"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export RAVELIN_HOME="$home" XDG_CONFIG_HOME="$home/config" HOME="$home" RAVELIN_MESSAGES=log

ini="$home/config/Brackwell/RAVELIN-2021.ini"
mkdir -p "$(dirname "$ini")"
{
  echo "[General]"
  echo "background=colorbars-hd"
  for n in 1 2 3 4; do
    echo "input_source$n=0"
    echo "input_name$n=camera#$n"
    echo "canal_name$n=CAM $n"
  done
} > "$ini"

# Each channel's configuration file, as the set-up's "Salvar" writes it: the test
# device, its line and tone, at 640 x 360 (format 40) to keep four live channels light.
for n in 1 2 3 4; do
  cat > "$home/replay_card$n.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ravelin-state version="1" kind="live" name="">
    <value key="device:video" text="Test Pattern $n"/>
    <value key="device:video:parameters" text=""/>
    <value key="device:audio" text="Test Tone"/>
    <value key="device:video::line-in" text="Pattern"/>
    <value key="device:audio::line-in" text="Tone"/>
    <value key="format:video" text="40"/>
    <value key="format:audio:rate" text="48000"/>
    <value key="format:audio:channels" text="2"/>
</ravelin-state>
XML
done

xvfb-run -a -s "-screen 0 1920x1080x24" sh -c "
  '$build/ravelin' & pid=\$!
  sleep ${SHOT_DELAY:-8}
  import -window root '$out'
  kill \$pid; wait \$pid 2>/dev/null || true
"
echo "saved $out"
