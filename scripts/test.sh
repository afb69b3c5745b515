#!/usr/bin/env bash
# Builds everything and runs every test: the sources' format; an optimised build
# with warnings as errors, and the Debian packages made from it, installed, used
# and removed again; the layers below the window again without Qt, as shared
# libraries, and with clang; a copy of the sources alone, as a user builds it (no
# corpus beside it, default options); cross-built for 64-bit ARM with their tests
# under an emulator; the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (assertions on); then fuzzes the BMP reader for two
# minutes and the effects for one. Every build but the user's copy asks for its
# tests and the BMP corpus outright, so a missing package or a moved corpus fails
# here rather than being skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# What every build of this command asks for: warnings as errors, the tests (and the
# corpus they read) required rather than left out when missing.
strict=(-G Ninja -DPIXELSHEET_WERROR=ON -DPIXELSHEET_BUILD_TESTS=ON -DPIXELSHEET_REQUIRE_CORPUS=ON)

"$top/scripts/install-deps.sh" test

echo "== Format"
bash "$top/scripts/check-format.sh"

echo "== Release build and tests"
# Built as Debian builds its packages (dpkg-buildflags, for /usr): the packages
# below are made from this tree, and its tests check that the effects' bytes are
# the same with those flags.
cmake -S "$top" -B "$top/build/release" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DPIXELSHEET_DEB_PACKAGING=ON >/dev/null
cmake --build "$top/build/release" -j"$jobs"
ctest --test-dir "$top/build/release" --output-on-failure -j"$jobs"

echo "== Debian packages"
bash "$top/scripts/check-packages.sh" "$top/build/release"

echo "== Without Qt, as shared libraries: the libraries, their tests and benchmarks"
cmake -S "$top" -B "$top/build/no-qt" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DBUILD_SHARED_LIBS=ON -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$top/build/no-qt" -j"$jobs"
ctest --test-dir "$top/build/no-qt" --output-on-failure -j"$jobs"

echo "== Without Qt, with clang: the libraries, their tests and benchmarks"
cmake -S "$top" -B "$top/build/clang" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DCMAKE_CXX_COMPILER=clang++ -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$top/build/clang" -j"$jobs"
ctest --test-dir "$top/build/clang" --output-on-failure -j"$jobs"

echo "== As a user builds it: a copy of the sources alone, default options"
# No corpus beside the copy: its tests must skip, and everything else pass.
alone="$top/build/alone"
rm -rf "$alone"
mkdir -p "$alone/pixelsheet"
(cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$alone/pixelsheet")
cmake -S "$alone/pixelsheet" -B "$alone/build" -G Ninja -DPIXELSHEET_BUILD_FORMS=OFF >"$alone/configure.log"
grep -q "No BMP corpus at" "$alone/configure.log" || { echo "test.sh: the copy found a corpus" >&2; exit 1; }
cmake --build "$alone/build" -j"$jobs"
ctest --test-dir "$alone/build" --output-on-failure -j"$jobs" | tee "$alone/ctest.log" | tail -3
grep -q "EveryCorpusPictureAsReference (Skipped)" "$alone/ctest.log" || { echo "test.sh: the corpus tests did not skip" >&2; exit 1; }
# Without GoogleTest and Google Benchmark, configuring leaves both out, one line each.
cmake -S "$alone/pixelsheet" -B "$alone/no-test-packages" -G Ninja -DPIXELSHEET_BUILD_FORMS=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$alone/no-test-packages.log"
for part in "the tests: GTest not found (Debian package libgtest-dev" \
            "the benchmarks: benchmark not found (Debian package libbenchmark-dev"; do
  grep -qF -- "-- Leaving out $part" "$alone/no-test-packages.log" || { echo "test.sh: no line leaving out $part" >&2; exit 1; }
done

bash "$top/scripts/check-aarch64.sh"

echo "== Sanitizer build and tests"
cmake -S "$top" -B "$top/build/sanitize" "${strict[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPIXELSHEET_SANITIZE=ON \
      -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
ctest --test-dir "$top/build/sanitize" --output-on-failure -j"$jobs"

echo "== Fuzzing the BMP reader (two minutes; scripts/fuzz.sh SECONDS for longer runs)"
bash "$top/scripts/fuzz.sh" 120

echo "== Fuzzing the effects, every kernel against the plain one (one minute)"
bash "$top/scripts/fuzz.sh" 60 effects
