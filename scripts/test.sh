#!/usr/bin/env bash
# Builds everything and runs every test twice: an optimised build with warnings as
# errors, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (assertions on). Then fuzzes the BMP reader for two
# minutes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/install-deps.sh" test

echo "== Release build and tests"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" -j"$jobs"
ctest --test-dir "$top/build/release" --output-on-failure -j"$jobs"

echo "== Sanitizer build and tests"
cmake -S "$top" -B "$top/build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPIXELSHEET_SANITIZE=ON \
      -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
ctest --test-dir "$top/build/sanitize" --output-on-failure -j"$jobs"

echo "== Fuzzing the BMP reader (two minutes; scripts/fuzz.sh SECONDS for longer runs)"
bash "$top/scripts/fuzz.sh" 120
