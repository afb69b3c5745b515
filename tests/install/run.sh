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
cross=()
if [ -n "$toolchain" ]; then
  # The toolchain confines package searches to the target's tree: name the
  # installed package's folder directly.
  config=$(dirname "$(find "$work/prefix" -name PixelSheetConfig.cmake -print -quit)")
  cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPixelSheet_DIR="$config")
fi
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "${cross[@]}" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
# The consumer writes a picture, loads it back and checks a pixel; the second
# loads it too and runs the cross-fade through the installed effects.
"${emulator[@]}" "$work/build/consumer" "$work/picture.bmp"
"${emulator[@]}" "$work/build/effects_consumer" "$work/picture.bmp"
