#!/usr/bin/env bash
# Uses the real program as a person would, under a private Xvfb, and saves a
# screenshot of the client area after every step, to look at afterwards:
# each slider dragged (paced, so every move is a step) and sent home with the
# keyboard, "Blur" and "Light" clicked three times each, "Noise" run for a second.
#   tryout.sh PROGRAM PICTURE-DIR [SHOT-DIR]   (default /tmp/tryout-shots)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
pictures=$(realpath "$2")
shots=${3:-/tmp/tryout-shots}
mkdir -p "$shots"
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
xvfb_need
xvfb_private_runtime

xvfb_start
program_start "$program" "$pictures" "${BOX_TITLE:-$(basename "$program" | cut -c1-15)}"

n=0
shot() {  # shot NAME: the client area as it is now
  sleep 0.15
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$n" "$1")
  xwd -silent -id "$WIN" | /usr/bin/convert xwd:- -alpha off "png:$file"
  echo "$file"
  n=$((n + 1))
}
# drag X1 Y1 X2 Y2 STEPS: press at X1,Y1, move in STEPS paced moves, release.
drag() {
  local x1=$1 y1=$2 x2=$3 y2=$4 steps=$5 i
  xdotool mousemove --window "$WIN" "$x1" "$y1" mousedown 1
  for i in $(seq 1 "$steps"); do
    sleep 0.03
    xdotool mousemove --window "$WIN" $((x1 + (x2 - x1) * i / steps)) $((y1 + (y2 - y1) * i / steps))
  done
  sleep 0.03
  xdotool mouseup 1
}
click() { xdotool mousemove --window "$WIN" "$1" "$2" click 1; }

# Client coordinates: TrackBar1 at 0,1 and TrackBar3 at 0,26 (165 x 25), their
# handles at x 7 (position 0) and x 157 (position 100); Blur 166,2, Light 166,28,
# Noise 206,6.
shot start
drag 7 10 82 10 25;   shot crossfade-half
drag 82 10 170 10 30; shot crossfade-end
xdotool key --delay 40 Home; shot crossfade-home
drag 157 35 82 35 25; shot tint-half
drag 82 35 0 35 30;   shot tint-zero
xdotool key --delay 40 End; shot tint-end
for i in 1 2 3; do click 184 14; shot "blur-$i"; done
for i in 1 2 3; do click 184 40; shot "light-$i"; done
click 213 14; sleep 1; shot noise-running
click 213 14; shot noise-stopped
sleep 0.5; shot noise-stopped-later

python3 "$here/x11-close.py" "$WIN"
for _ in $(seq 100); do kill -0 "$PROGPID" 2>/dev/null || break; sleep 0.05; done
status=0
wait "$PROGPID" || status=$?
PROGPID=""
echo "program ended with exit code $status"
[ "$status" -eq 0 ]
