#!/usr/bin/env bash
# Retakes the README's picture of the window: starts a private Xvfb with openbox,
# runs the (already built) program on the pictures and saves the framed window.
#   screenshot.sh PROGRAM PICTURE-DIR [OUTPUT.png]   (default docs/window.png)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
pictures=$(realpath "$2")
out=${3:-$here/../docs/window.png}
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
xvfb_need
command -v openbox >/dev/null || { echo "missing openbox (Debian package openbox)" >&2; exit 1; }
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
WMPID=""
trap '[ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null; xvfb_stop; rm -rf "$XDG_RUNTIME_DIR"' EXIT

xvfb_start
openbox --sm-disable >/dev/null 2>&1 &
WMPID=$!
# A window mapped just after openbox starts may never be managed: map throw-away
# windows until one gets a frame.
for _ in $(seq 50); do
  xmessage -timeout 1 "probe" >/dev/null 2>&1 &
  probe=$!
  sleep 0.3
  id=$(xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null | head -n1 || true)
  framed=""
  [ -n "$id" ] && framed=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -c '=' || true)
  kill "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
  [ "${framed:-0}" -gt 0 ] && break
done

program_start "$program" "$pictures" "${BOX_TITLE:-$(basename "$program" | cut -c1-15)}"
sleep 0.5
# The frame: the client window's parent that openbox made.
frame=$(xwininfo -id "$WIN" -tree | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
[ -n "$frame" ] || frame=$WIN
mkdir -p "$(dirname "$out")"
xwd -silent -frame -id "$frame" | /usr/bin/convert xwd:- -alpha off -strip "png:$out"
python3 "$here/x11-close.py" "$WIN"
for _ in $(seq 100); do kill -0 "$PROGPID" 2>/dev/null || break; sleep 0.05; done
PROGPID=""
echo "wrote $out"
