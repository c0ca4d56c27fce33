#!/bin/sh
# Saves two pictures of the console in a live match under Xvfb at 1920 x 1080:
# three recorder channels on the generated test devices and a fourth on a camera
# address that refuses the connection; a project recording, a mark replayed at a
# speed stepped below its preset, and the message strip with the fourth camera's
# failure. The console is driven through its remote control (curl on loopback).
#   console-live.png     the whole screen
#   message-strip.png    the message strip under the event grid, with the REC sign above
# Usage: sh scripts/screenshot-live.sh [output-folder]   (build first: cmake --build build)
# BUILD_DIR names another build folder (default: build).
set -e
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out="${1:-$build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export RAVELIN_HOME="$home" XDG_CONFIG_HOME="$home/config" HOME="$home" RAVELIN_MESSAGES=log
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
refused="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
key="screenshot$(date +%s)"

ini="$home/config/Brackwell/RAVELIN-2021.ini"
mkdir -p "$(dirname "$ini")"
{
  echo "[General]"
  echo "background=colorbars-hd"
  echo "storage=$home/Storage"
  echo "remote_port=$port"
  echo "remote_key=$key"
  echo "slow-preset=3"
  for n in 1 2 3; do
    echo "input_source$n=0"
    echo "input_name$n=camera#$n"
    echo "canal_name$n=CAM $n"
  done
  echo "input_source4=1"
  echo "input_name4=camera#4"
  echo "canal_name4=CAM 4"
  echo "input_url4=rtsp://127.0.0.1:$refused/camera"
} > "$ini"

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
  send() { curl -s -o /dev/null -w '%{http_code} ' http://127.0.0.1:$port/api/command -H 'X-Ravelin-Key: $key' -d \"\$1\"; }
  # The console answers its remote control once it is up; its channels take a few seconds more.
  i=0
  while [ \$i -lt 60 ] && ! curl -s -f -o /dev/null http://127.0.0.1:$port/api/state -H 'X-Ravelin-Key: $key'; do
    sleep 1; i=\$((i + 1))
  done
  sleep ${SHOT_DELAY:-6}
  send '{\"command\":\"start\"}'
  sleep 5
  send '{\"command\":\"mark\"}'
  sleep 2
  send '{\"command\":\"source\",\"value\":\"R1\"}'
  send '{\"command\":\"speed_step\",\"value\":-3}'
  sleep 3
  echo
  import -window root '$out/console-live.png'
  kill \$pid; wait \$pid 2>/dev/null || true
"
convert "$out/console-live.png" -crop 770x600+0+0 +repage "$out/message-strip.png"
echo "saved $out/console-live.png $out/message-strip.png"
