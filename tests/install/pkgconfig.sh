#!/usr/bin/env bash
# pkgconfig.sh CONSUMER_SOURCE [BUILD_DIR WORK_DIR LIBDIR [EXTRA_CXX_FLAGS]]
# Compiles and runs the consumer with the flags pkg-config gives for
# pixelsheet-effects. With BUILD_DIR, that build is installed into WORK_DIR/prefix
# first and its LIBDIR/pkgconfig searched; without, the system's own search path
# (an installed package). A cross build sets CXX to its compiler and
# PIXELSHEET_RUN_PREFIX to the emulator that runs the consumer.
set -euo pipefail
source=$1 build=${2:-} work=${3:-} libdir=${4:-lib} flags=${5:-}
if [ -n "$build" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
  # Shared libraries in a private prefix are found at run time only when named.
  export LD_LIBRARY_PATH="$work/prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
pkg-config --exists --print-errors 'pixelsheet-effects >= 1.0' 'pixelsheet >= 1.0'
# shellcheck disable=SC2046,SC2086
"${CXX:-c++}" $flags "$source/main.cpp" -o "$work/consumer" $(pkg-config --cflags --libs pixelsheet-effects)
# shellcheck disable=SC2086
${PIXELSHEET_RUN_PREFIX:-} "$work/consumer"
