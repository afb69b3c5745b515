# Shared by the Xvfb scripts: start a private X server on a free display, start
# the demonstration program in its picture folder, dismiss the credit boxes that
# may come before the window, find the window. Source it; call xvfb_stop on exit.

xvfb_need() {
  local tool missing=""
  for tool in Xvfb xdpyinfo xdotool xprop xwininfo xwd /usr/bin/convert python3; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  if [ -n "$missing" ]; then
    echo "missing:$missing (Debian packages: xvfb x11-utils xdotool x11-apps imagemagick python3)" >&2
    exit 1
  fi
}

# A private runtime folder for the program (Qt wants one, 0700), removed on exit
# together with the X server and the program.
xvfb_private_runtime() {
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'xvfb_stop; rm -rf "$XDG_RUNTIME_DIR"' EXIT
}

XPID="" PROGPID=""
xvfb_stop() {
  [ -n "$PROGPID" ] && kill "$PROGPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null && wait "$XPID" 2>/dev/null || true
  XPID="" PROGPID=""
}

# A display of our own. The server claims a free display number itself and
# writes it to a file once it takes connections: choosing a number here by
# looking for lock files let two runs started together (ctest -j) both pick the
# same one, the second server fail, and both runs talk to the first.
xvfb_start() {
  local numfile n tries
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numfile" >/dev/null 2>&1 &
  XPID=$!
  for tries in $(seq 400); do
    n=$(head -n1 "$numfile" 2>/dev/null || true)
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      rm -f "$numfile"
      export DISPLAY=":$n"
      return 0
    fi
    kill -0 "$XPID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$numfile"
  kill "$XPID" 2>/dev/null || true
  wait "$XPID" 2>/dev/null || true
  XPID=""
  echo "Xvfb did not start" >&2
  exit 1
}

# Starts PROGRAM [ARG...] in PICTURES (it reads its pictures from the working
# directory) and sets WIN to its main window, closing credit boxes with Enter as
# they come (each is focused when it shows; never xdotool key --window, whose key
# release misses the closed box).
program_start() {
  local program=$1 pictures=$2 title=$3 deadline box
  shift 3
  (cd "$pictures" && exec env -u QT_QPA_PLATFORM "$program" "$@") &
  PROGPID=$!
  BOXES=0
  # PROGRAM_START_SECONDS gives a slow start (under memcheck, say) longer.
  deadline=$((SECONDS + ${PROGRAM_START_SECONDS:-20}))
  while :; do
    WIN=$(xdotool search --onlyvisible --name "^Form_test\$" 2>/dev/null | head -n1 || true)
    [ -n "$WIN" ] && break
    box=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1 || true)
    if [ -n "$box" ] && [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$box" ]; then
      xdotool key Return
      BOXES=$((BOXES + 1))
      sleep 0.3
    fi
    kill -0 "$PROGPID" 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "no window titled Form_test" >&2; exit 1; }
    sleep 0.1
  done
  sleep 0.5  # the first paint
}
