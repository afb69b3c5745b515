#!/usr/bin/env bash
# Builds everything and runs every test: the sources' format; an optimised build
# with warnings as errors, and the Debian packages made from it, installed, used
# and removed again; the layers below the window again without Qt, and cross-built for
# 64-bit ARM with their tests under an emulator; the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (assertions on); then fuzzes
# the BMP reader for two minutes and the effects for one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/install-deps.sh" test

echo "== Format"
bash "$top/scripts/check-format.sh"

echo "== Release build and tests"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" -j"$jobs"
ctest --test-dir "$top/build/release" --output-on-failure -j"$jobs"

echo "== Debian packages"
bash "$top/scripts/check-packages.sh" "$top/build/release"

echo "== Without Qt: the libraries, their tests and benchmarks"
cmake -S "$top" -B "$top/build/no-qt" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$top/build/no-qt" -j"$jobs"
ctest --test-dir "$top/build/no-qt" --output-on-failure -j"$jobs"

bash "$top/scripts/check-aarch64.sh"

echo "== Sanitizer build and tests"
cmake -S "$top" -B "$top/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPIXELSHEET_SANITIZE=ON \
      -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
ctest --test-dir "$top/build/sanitize" --output-on-failure -j"$jobs"

echo "== Fuzzing the BMP reader (two minutes; scripts/fuzz.sh SECONDS for longer runs)"
bash "$top/scripts/fuzz.sh" 120

echo "== Fuzzing the effects, every kernel against the plain one (one minute)"
bash "$top/scripts/fuzz.sh" 60 effects
