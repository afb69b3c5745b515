#!/usr/bin/env bash
# run.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE [EXTRA_CXX_FLAGS [TOOLCHAIN_FILE [EMULATOR...]]]
# A cross build passes its toolchain file, so that the consumer is built for the
# same target, and its emulator, which runs the consumer's programs.
set -euo pipefail
build=$1 work=$2 source=$3 flags=${4:-} toolchain=${5:-}
emulator=("${@:6}")
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# shellcheck source=consumer-build.sh
. "$(dirname "$0")/consumer-build.sh"
consumer_build "$source" "$work/build" "$work/prefix" "$flags" "$toolchain"
# The consumer writes a picture, loads it back and checks a pixel; the second
# loads it too and runs the cross-fade through the installed effects.
"${emulator[@]}" "$work/build/consumer" "$work/picture.bmp"
"${emulator[@]}" "$work/build/effects_consumer" "$work/picture.bmp"
