#!/bin/sh
# Installs what is needed, builds the programs, and makes the Debian package
# build/ravelin_<version>_amd64.deb (install it with: sudo apt-get install ./build/ravelin_*.deb).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target ravelin ravelin-signal ravelin_docs
cd build
cpack
ls -l ravelin_*_amd64.deb
