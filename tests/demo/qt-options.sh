#!/usr/bin/env bash
# qt-options.sh PROGRAM PICTURE-DIR
# Qt's standard options reach Qt: with no display at all, "-platform offscreen"
# (with -style and -reverse) starts the window, which runs until it is stopped;
# and an unknown platform plugin is Qt's own error, not a usage error.
set -euo pipefail
program=$(realpath "$1") pictures=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
cd "$pictures"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 4 "$program" -platform offscreen -style fusion -reverse \
  2>"$err" || status=$?
[ "$status" -eq 124 ] || { echo "-platform offscreen: exit status $status, not still running"; cat "$err"; exit 1; }
grep -q "pixelsheet-demo:" "$err" && { echo "-platform offscreen: a usage error"; cat "$err"; exit 1; }
echo "ok: -platform offscreen -style fusion -reverse: the window runs"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" -platform no-such-plugin 2>"$err" || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 2 ] || { echo "-platform no-such-plugin: exit status $status"; cat "$err"; exit 1; }
grep -q 'no-such-plugin' "$err" || { echo "-platform no-such-plugin: Qt did not name the plugin"; cat "$err"; exit 1; }
echo "ok: -platform no-such-plugin reached Qt (exit status $status)"
