#!/bin/sh
# Installs the Debian 12 packages RAVELIN needs to build, run and test (idempotent).
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Clip export to MP4: x264enc (gstreamer1.0-plugins-ugly), avenc_aac (gstreamer1.0-libav),
# mp4mux (gstreamer1.0-plugins-good); its test reads files back with GstPbutils (plugins-base dev).
# The package test checks the Debian package with lintian.
# A shared event log on a PostgreSQL server: Qt SQL's driver (libqt6sql6-psql); the tests start a
# throwaway server of their own (postgresql), never the system's own cluster.
# "install-deps.sh build" installs what building the programs and the package needs;
# with no argument (the test command), also what the tests run: a throwaway
# PostgreSQL server, Chromium for the viewer page, X servers and lintian.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq \
  g++ cmake ninja-build pkg-config clang-format \
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools \
  gstreamer1.0-nice libnice-dev qt6-websockets-dev libturbojpeg0-dev >/dev/null
[ "${1:-all}" = "build" ] && exit 0
$SUDO apt-get install -y -qq \
  chromium xvfb xauth x11-xserver-utils openbox imagemagick lintian postgresql valgrind >/dev/null
