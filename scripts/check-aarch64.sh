#!/usr/bin/env bash
# Cross-builds the layers below the window for 64-bit ARM Linux (no Qt, no
# benchmarks) with warnings as errors, and runs their tests under qemu's
# user-mode emulator. The build folder is build/aarch64 (or the first argument).
# Left out there: the Qt layers, the BMP corpus test (no libpng for the target)
# and the picture generator's tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/aarch64}
jobs=$(nproc)

"$top/scripts/install-deps.sh" test

echo "== 64-bit ARM under an emulator: the libraries and their tests"
start=$SECONDS
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
      -DPIXELSHEET_WERROR=ON -DPIXELSHEET_BUILD_TESTS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/aarch64-linux-gnu.cmake" \
      -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
      -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
built=$SECONDS
# The picture generator's tests (tools.*) are left out: emulated floating point
# makes them some fifteen minutes of processor time, for a build tool that the
# x86-64 runs test.
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '^tools\.'

echo "== 64-bit ARM: built in $((built - start)) s, tested in $((SECONDS - built)) s"
