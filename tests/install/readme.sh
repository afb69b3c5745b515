#!/usr/bin/env bash
# readme.sh README BUILD_DIR WORK_DIR LIBDIR [EXTRA_CXX_FLAGS [TOOLCHAIN_FILE [EMULATOR...]]]
# Builds the example of README's "Using the component in another program" exactly
# as printed there, against BUILD_DIR installed into WORK_DIR/prefix: its
# CMakeLists.txt and main.cpp through CMake, then main.cpp again through the
# pkg-config command printed there (its /opt/pixelsheet becomes the prefix). Both
# programs tint a picture the first consumer's way of writing one gives, and must
# refuse a missing file with its message. A cross build passes its toolchain and
# emulator, and CXX for the pkg-config command.
set -euo pipefail
readme=$1 build=$2 work=$3 libdir=$4 flags=${5:-} toolchain=${6:-}
emulator=("${@:7}")
rm -rf "$work"
mkdir -p "$work/src"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The section's blocks, by their fence: the first cmake and cpp blocks, and the sh
# line that calls pkg-config.
section=$(awk '/^## Using the component in another program/ {on = 1; next} on && /^## / {exit} on' "$readme")
block() { echo "$section" | awk -v lang="$1" '$0 == "```" lang {on = 1; next} on && /^```/ {exit} on'; }
block cmake >"$work/src/CMakeLists.txt"
block cpp >"$work/src/main.cpp"
pkgline=$(echo "$section" | awk '$0 == "```sh" {on = 1; next} on && /^```/ {on = 0} on' |
  grep '^c++ .*pkg-config' || true)
for f in CMakeLists.txt main.cpp; do
  [ -s "$work/src/$f" ] || { echo "readme.sh: no $f block in $readme" >&2; exit 1; }
done
[ -n "$pkgline" ] || { echo "readme.sh: no pkg-config command in $readme" >&2; exit 1; }

# shellcheck source=consumer-build.sh
. "$(dirname "$0")/consumer-build.sh"
consumer_build "$work/src" "$work/cmake" "$work/prefix" "$flags" "$toolchain"

# The printed command, run in the source folder, with the prefix, compiler and
# this build's extra flags put in.
# The printed path is a default build's (lib/); a packaging build's is multiarch.
command=${pkgline//\/opt\/pixelsheet\/lib\//$work/prefix/$libdir/}
command=${command//\/opt\/pixelsheet/$work/prefix}
command=${command/#c++ /${CXX:-c++} $flags }
(cd "$work/src" && eval "$command")

export LD_LIBRARY_PATH="$work/prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# A 2 x 2 BMP of 24 bits, top-left pixel Blue 10, Green 20, Red 30; rows bottom-up.
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0''\x01\x02\x03\x04\x05\x06\0\0\x0a\x14\x1e\x07\x08\x09\0\0' >"$work/in.bmp"
for program in "$work/cmake/tint" "$work/src/tint"; do
  out=$("${emulator[@]}" "$program" "$work/in.bmp" "$work/out.bmp")
  # 50 from 10 toward 200 is 105, from 20 toward 255 is 137, from 30 toward 200 is 115.
  [ "$out" = "top-left pixel: blue 105, green 137, red 115" ] || { echo "readme.sh: $program said '$out'" >&2; exit 1; }
  [ -s "$work/out.bmp" ] || { echo "readme.sh: $program wrote no picture" >&2; exit 1; }
  rm "$work/out.bmp"
  if err=$("${emulator[@]}" "$program" "$work/missing.bmp" "$work/out.bmp" 2>&1); then
    echo "readme.sh: $program took a missing file" >&2; exit 1
  fi
  [ "$err" = "tint: Cannot open file $work/missing.bmp" ] || { echo "readme.sh: $program said '$err'" >&2; exit 1; }
done
echo "readme.sh: the README's example builds through CMake and pkg-config and tints as printed"
