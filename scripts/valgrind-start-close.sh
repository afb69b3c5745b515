#!/usr/bin/env bash
# The start-up and close path of the real window under Valgrind's memcheck, on a
# private Xvfb: start, wait for the window, close it as a window manager does.
# Passes when memcheck finds no error and no definitely lost block (memory that
# Qt, fontconfig and the X libraries keep reachable until exit is fine).
# Needs a build without the sanitizers (memcheck cannot run those).
#   valgrind-start-close.sh PROGRAM PICTURE-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
pictures=$(realpath "$2")
command -v valgrind >/dev/null || { echo "missing valgrind (Debian package valgrind)" >&2; exit 1; }
# shellcheck source=xvfb-lib.sh
. "$here/xvfb-lib.sh"
xvfb_need
xvfb_private_runtime
log=$XDG_RUNTIME_DIR/memcheck.log

# program_start takes a program without arguments: a wrapper that becomes valgrind.
wrapper=$XDG_RUNTIME_DIR/under-memcheck
cat >"$wrapper" <<EOF
#!/bin/sh
exec valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --num-callers=30 --child-silent-after-fork=yes \
  --suppressions="$here/valgrind.supp" \
  --log-file="$log" "$program"
EOF
chmod +x "$wrapper"

xvfb_start
# Memcheck runs the program some fifty times slower; on a busy machine its start
# and the credit boxes take well over the usual 20 seconds.
export PROGRAM_START_SECONDS=120
# Under memcheck the process is named after the tool, and so are the credit boxes.
program_start "$wrapper" "$pictures" "memcheck-amd64-"
echo "window $WIN after $BOXES credit box(es)"
python3 "$here/x11-close.py" "$WIN"
for _ in $(seq 1200); do kill -0 "$PROGPID" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$PROGPID" 2>/dev/null; then
  cat "$log" >&2
  echo "the program did not end on close" >&2
  exit 1
fi
status=0
wait "$PROGPID" || status=$?
PROGPID=""
sed -n '/HEAP SUMMARY/,$p' "$log"
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "memcheck: exit code $status" >&2
  exit 1
fi
echo "memcheck: no errors, nothing definitely lost, exit code 0"
