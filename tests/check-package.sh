#!/bin/sh
# The Debian package, made from this build tree and checked as a station would get it:
#   check-package.sh BUILD_DIR WORK_DIR
# CPack packs what is built (no second compile); the package is listed, lintian must
# report no error, and it is unpacked into a scratch root, from which both programs
# tell their version and the console starts offscreen with a fresh home: it shows,
# keeps its files in the user's data folder, and closes cleanly on SIGTERM.
set -eu
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The package.
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/cpack/ravelin_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no ravelin_<version>_amd64.deb made"
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
dpkg-deb -f "$deb" Recommends | grep -q 'libqt6sql6-psql' || fail "the PostgreSQL driver is not recommended"
# The controllers' rule opens no keyboard and no mouse to the seat's user.
for rule in $(grep -n 'uaccess' "$here/../scripts/70-ravelin-controllers.rules" | grep 'SUBSYSTEM=="input"' | cut -d: -f1); do
  line=$(sed -n "${rule}p" "$here/../scripts/70-ravelin-controllers.rules")
  case "$line" in
    *'ID_INPUT_JOYSTICK}=="1"'*) ;;
    *'ID_INPUT_KEYBOARD}!="1"'*'ID_INPUT_MOUSE'*|*'ID_INPUT_MOUSE}!="1"'*'ID_INPUT_KEYBOARD}!="1"'*) ;;
    *) fail "udev rule line $rule may open a keyboard or a mouse: $line" ;;
  esac
done

# 2. Its contents.
dpkg-deb -c "$deb" >"$work/contents.txt"
for path in ./usr/bin/ravelin ./usr/bin/ravelin-signal ./usr/lib/ravelin/lib/registra.sh \
            ./usr/share/applications/com.brackwell.ravelin.desktop \
            ./usr/share/metainfo/com.brackwell.ravelin.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/com.brackwell.ravelin.svg \
            ./usr/share/icons/hicolor/48x48/apps/com.brackwell.ravelin.png \
            ./usr/share/icons/hicolor/256x256/apps/com.brackwell.ravelin.png \
            ./usr/share/man/man1/ravelin.1.gz ./usr/share/man/man1/ravelin-signal.1.gz \
            ./usr/lib/systemd/system/ravelin-signal.service \
            ./usr/lib/udev/rules.d/70-ravelin-controllers.rules \
            ./usr/share/doc/ravelin/copyright ./usr/share/doc/ravelin/changelog.gz; do
  grep -q " $path\$" "$work/contents.txt" || fail "the package has no $path"
done
if grep -q -e ' ./usr/bin/test_' -e ' ./usr/bin/bench_' -e '/etc/systemd/system' "$work/contents.txt"; then
  fail "the package holds tests, benchmarks or an enabled service"
fi
echo "contents: $(wc -l <"$work/contents.txt") entries, all expected paths present"

# 3. lintian: no error (warnings are printed for the record).
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi
echo "lintian: $(grep -c '^E:' "$work/lintian.txt") errors, $(grep -c '^W:' "$work/lintian.txt") warnings"

# 4. Unpacked into a scratch root: both programs tell their version, without a display.
root="$work/root"
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/ravelin" --version) || fail "ravelin --version"
[ "$out" = "ravelin $version" ] || fail "ravelin --version said '$out'"
out=$("$root/usr/bin/ravelin-signal" --version) || fail "ravelin-signal --version"
[ "$out" = "ravelin-signal $version" ] || fail "ravelin-signal --version said '$out'"
echo "versions: ravelin and ravelin-signal $version"

# 5. The unpacked console with a fresh home, offscreen, no RAVELIN_HOME: its
#    application folder is the user's data folder, nothing is written beside it.
home="$work/home"
mkdir -p "$home/.config/Brackwell" "$work/tmp"
# The remote control off, so this run takes no fixed port.
printf '[General]\nremote_port=0\n' >"$home/.config/Brackwell/RAVELIN-2021.ini"
data="$home/.local/share/Brackwell/RAVELIN"
env -u RAVELIN_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" TMPDIR="$work/tmp" \
  QT_QPA_PLATFORM="offscreen:configfile=$here/offscreen-1920x1080.json" RAVELIN_MESSAGES=log "$root/usr/bin/ravelin" >"$work/console.log" 2>&1 &
pid=$!
shown=0
for _ in $(seq 1 600); do
  if [ -f "$data/replaydb.db" ]; then shown=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$shown" -ne 1 ]; then
  kill "$pid" 2>/dev/null || true
  cat "$work/console.log"
  fail "the console did not show with its event database in $data"
fi
sleep 2 # the first showing goes on past the database (channels, program source)
if ! kill -0 "$pid" 2>/dev/null; then
  cat "$work/console.log"
  fail "the console ended by itself after showing"
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
cat "$work/console.log"
[ "$status" -eq 0 ] || fail "the console ended with status $status on SIGTERM"
[ -f "$data/RAVELIN.xml" ] || fail "the console did not save the mixer's state in $data when closing"
written=$(find "$root" -type f -newer "$deb" | head -n 1)
[ -z "$written" ] || fail "the console wrote $written in the installed tree"
echo "console: shown and closed cleanly; application folder $data: $(ls "$data" | tr '\n' ' ')"
rm -rf "$root" "$work/cpack/_CPack_Packages"
echo "PASS"
