#!/usr/bin/env bash
# Builds everything and runs every test: the sources' format; an optimised build
# with warnings as errors, and the Debian packages made from it, installed, used
# and removed again; the layers below the window again without Qt, as shared
# libraries, and with clang; a copy of the sources alone, as a user builds it (no
# corpus beside it, default options); cross-built for 64-bit ARM with their tests
# under an emulator; the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (assertions on), and the threaded paths and the
# effects' racing first calls under ThreadSanitizer; then fuzzes the BMP reader
# for two minutes and the effects for one. Every build but the user's copy asks
# for its tests and the BMP corpus outright, so a missing package or a moved
# corpus fails here rather than being skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# What every build of this command asks for: warnings as errors, the tests (and the
# corpus they read) required rather than left out when missing.
strict=(-G Ninja -DPIXELSHEET_WERROR=ON -DPIXELSHEET_BUILD_TESTS=ON -DPIXELSHEET_REQUIRE_CORPUS=ON)

# Each step's outcome, for the summary at the end: one line a step, what passed
# and how many tests it ran; a failing step is named there too.
logs="$top/build/test-logs"
mkdir -p "$logs"
results=() current=""
begin() { current=$1; echo "== $1${2:+: $2}"; }
passed() { results+=("$(printf '%-22s passed%s' "$current" "${1:+: $1}")"); current=""; }
summary() {
  local status=$?
  echo
  echo "== Summary"
  printf '%s\n' "${results[@]}"
  [ -z "$current" ] || printf '%-22s FAILED (exit status %s)\n' "$current" "$status"
  exit "$status"
}
trap summary EXIT
# ctest_count LOG: "N tests" from a ctest log, with the skipped ones named.
ctest_count() {
  local all skipped
  all=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$1" | tail -n1)
  skipped=$(grep -c '(Skipped)$' "$1" || true)
  echo "${all:-0} tests${skipped:+, $skipped skipped}" | sed 's/, 0 skipped//'
}
run_ctest() {
  local dir=$1 name=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" | tee "$logs/$name.ctest"
}

begin Set-up "the Debian packages the tests need"
"$top/scripts/install-deps.sh" test
passed "every package installed"

begin Format
bash "$top/scripts/check-format.sh" | tee "$logs/format.log"
passed "$(sed -n 's/^check-format.sh: \([0-9]*\) files.*/\1 files/p' "$logs/format.log")"

begin Release "build and tests, as Debian builds its packages"
# Built as Debian builds its packages (dpkg-buildflags, for /usr): the packages
# below are made from this tree, and its tests check that the effects' bytes are
# the same with those flags.
cmake -S "$top" -B "$top/build/release" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DPIXELSHEET_DEB_PACKAGING=ON >/dev/null
cmake --build "$top/build/release" -j"$jobs"
run_ctest "$top/build/release" release
passed "$(ctest_count "$logs/release.ctest")"

begin Packages "Debian packages"
bash "$top/scripts/check-packages.sh" "$top/build/release"
passed "lintian, hardening-check, AppStream, installed and used"

begin "No Qt, shared" "without Qt, as shared libraries: the libraries, their tests and benchmarks"
cmake -S "$top" -B "$top/build/no-qt" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DBUILD_SHARED_LIBS=ON -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$top/build/no-qt" -j"$jobs"
run_ctest "$top/build/no-qt" no-qt
passed "$(ctest_count "$logs/no-qt.ctest")"

begin "No Qt, clang" "without Qt, with clang: the libraries, their tests and benchmarks"
cmake -S "$top" -B "$top/build/clang" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXELSHEET_BUILD_BENCH=ON \
      -DCMAKE_CXX_COMPILER=clang++ -DPIXELSHEET_BUILD_FORMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
cmake --build "$top/build/clang" -j"$jobs"
run_ctest "$top/build/clang" clang
passed "$(ctest_count "$logs/clang.ctest")"

begin "User's copy" "as a user builds it: a copy of the sources alone, default options"
# No corpus beside the copy: its tests must skip, and everything else pass.
alone="$top/build/alone"
rm -rf "$alone"
mkdir -p "$alone/pixelsheet"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$alone/pixelsheet")
else  # a source archive: everything but the build trees
  tar -C "$top" --exclude=./build -cf - . | tar -C "$alone/pixelsheet" -xf -
fi
cmake -S "$alone/pixelsheet" -B "$alone/build" -G Ninja -DPIXELSHEET_BUILD_FORMS=OFF >"$alone/configure.log"
grep -q "No BMP corpus at" "$alone/configure.log" || { echo "test.sh: the copy found a corpus" >&2; exit 1; }
cmake --build "$alone/build" -j"$jobs"
run_ctest "$alone/build" alone | tail -n3
grep -q "EveryCorpusPictureAsReference (Skipped)" "$logs/alone.ctest" || { echo "test.sh: the corpus tests did not skip" >&2; exit 1; }
# Without GoogleTest and Google Benchmark, configuring leaves both out, one line each.
cmake -S "$alone/pixelsheet" -B "$alone/no-test-packages" -G Ninja -DPIXELSHEET_BUILD_FORMS=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$alone/no-test-packages.log"
for part in "the tests: GTest not found (Debian package libgtest-dev" \
            "the benchmarks: benchmark not found (Debian package libbenchmark-dev"; do
  grep -qF -- "-- Leaving out $part" "$alone/no-test-packages.log" || { echo "test.sh: no line leaving out $part" >&2; exit 1; }
done
passed "$(ctest_count "$logs/alone.ctest"), the corpus's among them; test packages optional"

begin "64-bit ARM"
bash "$top/scripts/check-aarch64.sh" | tee "$logs/aarch64.ctest"
passed "$(ctest_count "$logs/aarch64.ctest") under qemu"

begin Sanitizers "build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$top" -B "$top/build/sanitize" "${strict[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPIXELSHEET_SANITIZE=ON \
      -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build/sanitize" -j"$jobs"
run_ctest "$top/build/sanitize" sanitize
passed "$(ctest_count "$logs/sanitize.ctest")"

begin ThreadSanitizer "the threaded paths and racing first calls under ThreadSanitizer"
# Only the programs whose tests run on several threads are built. The vector
# kernels' loads and stores are not instrumented; the plain kernel's are, and it
# runs through the same bands and wavefront. The build never runs the programs
# (their tests are listed when ctest runs, not after linking), and they run with the address space's randomisation off where the system allows that: this
# ThreadSanitizer stops with "unexpected memory mapping" on kernels that place
# mappings more randomly than its layout expects.
cmake -S "$top" -B "$top/build/tsan" "${strict[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
      -DPIXELSHEET_BUILD_BENCH=OFF -DPIXELSHEET_BUILD_FORMS=OFF >/dev/null
# Each program with the tests of it that run threads (all, where none is named).
tsan_programs=(effects/test_first_call_threads effects/test_threads graphics/test_stretch
               "graphics/test_bmp_reader:BandedLoad.*")
tsan_targets=()
for program in "${tsan_programs[@]}"; do
  program=${program%%:*}
  tsan_targets+=("${program##*/}")
done
cmake --build "$top/build/tsan" -j"$jobs" --target "${tsan_targets[@]}"
norandom=(setarch "$(uname -m)" -R)
"${norandom[@]}" true 2>/dev/null || norandom=()
: >"$logs/tsan.log"
for program in "${tsan_programs[@]}"; do
  filter='*'
  [ "$program" != "${program#*:}" ] && filter=${program#*:}
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "${norandom[@]}" \
    "$top/build/tsan/tests/${program%%:*}" --gtest_filter="$filter" 2>&1 | tee -a "$logs/tsan.log"
done
if grep -q "ThreadSanitizer" "$logs/tsan.log"; then echo "test.sh: ThreadSanitizer reported" >&2; exit 1; fi
passed "$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests*\.$/\1/p' "$logs/tsan.log" | awk '{ n += $1 } END { print n }') tests, no reports"

begin "Fuzzing, BMP reader" "the BMP reader, two minutes (scripts/fuzz.sh SECONDS for longer runs)"
bash "$top/scripts/fuzz.sh" 120 2>&1 | tee "$logs/fuzz-bmp.log"
passed "$(grep -o 'Done [0-9]* runs' "$logs/fuzz-bmp.log" | tail -n1 | sed 's/Done //'), no findings"

begin "Fuzzing, effects" "the effects, every kernel against the plain one, one minute"
bash "$top/scripts/fuzz.sh" 60 effects 2>&1 | tee "$logs/fuzz-effects.log"
passed "$(grep -o 'Done [0-9]* runs' "$logs/fuzz-effects.log" | tail -n1 | sed 's/Done //'), no findings"
