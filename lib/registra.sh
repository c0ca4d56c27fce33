#!/bin/sh
# Run by the console when the media framework check fails at start-up: it reports
# which media packages are missing so the station's administrator can install them.
# The console never installs anything itself.
missing=""
for pkg in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
           gstreamer1.0-plugins-ugly gstreamer1.0-libav; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
# The GStreamer registry cache is rebuilt at the next start when it is removed.
rm -f "${XDG_CACHE_HOME:-$HOME/.cache}"/gstreamer-1.0/registry.*.bin 2>/dev/null
if [ -n "$missing" ]; then
  echo "RAVELIN: missing media packages:$missing" >&2
  echo "Install them with: sudo apt-get install -y$missing" >&2
fi
exit 0
