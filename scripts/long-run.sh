#!/usr/bin/env bash
# A long run of the real window under a private Xvfb, meant for an
# AddressSanitizer build of the program: "Noise" runs for the whole time while
# both sliders are swept end to end (paced drags, Home and End) and "Blur" and
# "Light" are clicked over and over; then the window is closed as a window
# manager closes it. It passes when the program ends with exit code 0, prints no
# sanitizer report (leak check at exit included) and its resident memory at the
# end is at most its resident memory after start-up plus a small allowance.
#   long-run.sh PROGRAM PICTURE-DIR [SECONDS]      (default 60)
# Environment: LONG_RUN_RSS_SLACK_MIB (default 32), LONG_RUN_LOG (the program's
# standard error; default a temporary file, printed on failure).
#
# Why an allowance at all: after start-up the first uses of each control still
# fill caches that live as long as the program (the style's pixmaps for pressed
# and focused controls, glyphs, the X connection's buffers), and AddressSanitizer
# keeps freed blocks in its quarantine and its allocator's free lists instead of
# handing them back. The quarantine is capped at 8 MiB here (its default, 256 MiB,
# would fill over the run and look like growth); 32 MiB covers that cap plus the
# caches with room to spare, while a leak of one picture-sized buffer a tick
# (about 480 KiB at 441 x 363) would pass it within the first seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
program=$(realpath "$1")
pictures=$(realpath "$2")
duration=${3:-60}
slack_mib=${LONG_RUN_RSS_SLACK_MIB:-32}
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
xvfb_need
xvfb_private_runtime
log=${LONG_RUN_LOG:-$XDG_RUNTIME_DIR/stderr.log}

export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=8:abort_on_error=0:exitcode=23${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$top/tests/support/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

fail() {
  echo "long run: $*" >&2
  echo "---- program's standard error:" >&2
  cat "$log" >&2 || true
  exit 1
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$PROGPID/status"; }
alive() { kill -0 "$PROGPID" 2>/dev/null || fail "the program ended during the run"; }

xvfb_start
program_start "$program" "$pictures" "${BOX_TITLE:-$(basename "$program" | cut -c1-15)}" 2>"$log"
sleep 1
start_kib=$(rss_kib)
echo "window $WIN; resident after start-up: $((start_kib / 1024)) MiB ($start_kib KiB)"

# drag X1 Y1 X2 Y2 STEPS: a paced drag in client coordinates (each move a step).
drag() {
  local x1=$1 y1=$2 x2=$3 y2=$4 steps=$5 i
  xdotool mousemove --window "$WIN" "$x1" "$y1" mousedown 1
  for i in $(seq 1 "$steps"); do
    sleep 0.02
    xdotool mousemove --window "$WIN" $((x1 + (x2 - x1) * i / steps)) $((y1 + (y2 - y1) * i / steps))
  done
  xdotool mouseup 1
}
click() { xdotool mousemove --window "$WIN" "$1" "$2" click 1; }
shot() { xwd -silent -id "$WIN" | /usr/bin/convert xwd:- -alpha off "png:$1"; }

# Client coordinates: TrackBar1 at 0,1 and TrackBar3 at 0,26 (165 x 25) with their
# handles at x 7 (position 0) and x 157 (position 100); Blur 166,2; Light 166,28;
# Noise 206,6.
click 213 14
shot "$XDG_RUNTIME_DIR/a.png"
sleep 0.3
shot "$XDG_RUNTIME_DIR/b.png"
changed=$(/usr/bin/compare -metric AE "$XDG_RUNTIME_DIR/a.png" "$XDG_RUNTIME_DIR/b.png" null: 2>&1 || true)
[ "${changed%% *}" != 0 ] || fail "the noise does not change the window"

cycles=0 clicks=0
end=$((SECONDS + duration))
while [ "$SECONDS" -lt "$end" ]; do
  alive
  # The cross-fade slider: 0 to 100 by dragging, then End/Home by keys (the drag
  # left it focused); it ends at 0, under its handle's place at x 7.
  drag 7 10 170 10 24
  xdotool key --delay 30 Home End Left Left Home
  # The tint slider: 100 to 0 by dragging, back to 100 by keys.
  drag 157 35 0 35 24
  xdotool key --delay 30 End Home Right Right End
  for _ in 1 2 3 4 5; do
    click 184 14
    click 184 40
    clicks=$((clicks + 2))
  done
  cycles=$((cycles + 1))
done
alive
click 213 14  # noise off
sleep 0.5
alive
end_kib=$(rss_kib)
hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PROGPID/status")
echo "$cycles sweep cycles, $clicks button clicks in ${duration} s with the noise running"
echo "resident at the end: $((end_kib / 1024)) MiB ($end_kib KiB); peak $((hwm_kib / 1024)) MiB;" \
     "growth $(((end_kib - start_kib) / 1024)) MiB (allowed $slack_mib MiB)"

python3 "$here/x11-close.py" "$WIN"
# The leak check runs at exit; under AddressSanitizer it takes a few seconds.
for _ in $(seq 600); do kill -0 "$PROGPID" 2>/dev/null || break; sleep 0.05; done
kill -0 "$PROGPID" 2>/dev/null && fail "the program did not end on close"
status=0
wait "$PROGPID" || status=$?
PROGPID=""

if grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer' "$log"; then
  fail "sanitizer report"
fi
[ "$status" -eq 0 ] || fail "exit code $status"
[ "$end_kib" -le $((start_kib + slack_mib * 1024)) ] || fail "resident memory grew by more than $slack_mib MiB"
echo "no sanitizer report, exit code 0"
