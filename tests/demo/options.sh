#!/usr/bin/env bash
# options.sh PROGRAM STATUS STREAM PATTERN [ARG...]
# Runs PROGRAM ARG... with no display at all and checks its exit STATUS and that the
# first line on STREAM (stdout or stderr) matches the extended regex PATTERN. The
# other stream must stay empty, and an error must be a single line.
set -euo pipefail
program=$1 want_status=$2 stream=$3 pattern=$4
shift 4
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$@" >"$out" 2>"$err" </dev/null || status=$?
fail() { echo "$*"; echo "--- stdout:"; cat "$out"; echo "--- stderr:"; cat "$err"; exit 1; }
[ "$status" -eq "$want_status" ] || fail "exit status $status, wanted $want_status"
if [ "$stream" = stdout ]; then shown=$out quiet=$err; else shown=$err quiet=$out; fi
[ -s "$quiet" ] && fail "unexpected output on the other stream"
head -n1 "$shown" | grep -Eq -- "$pattern" || fail "first line on $stream does not match: $pattern"
if [ "$stream" = stderr ] && [ "$(wc -l <"$err")" -ne 1 ]; then fail "the error is not one line"; fi
echo "ok: $stream: $(head -n1 "$shown")"
