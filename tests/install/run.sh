#!/usr/bin/env bash
# run.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 work=$2 source=$3 flags=${4:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
# The consumer writes a picture, loads it back and checks a pixel; the second
# runs the cross-fade through the installed effects.
"$work/build/consumer" "$work/picture.bmp"
"$work/build/effects_consumer"
