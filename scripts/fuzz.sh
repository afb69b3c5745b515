#!/usr/bin/env bash
# Fuzzes the BMP reader, or the effects, with libFuzzer for a bounded time.
#
#   scripts/fuzz.sh                two minutes of the BMP reader (the test command's run)
#   scripts/fuzz.sh 3600           an hour, or as long as you like
#   scripts/fuzz.sh 60 effects     a minute of the effects, every kernel against the plain one
#
# Builds fuzz/fuzz_bmp (fuzz/fuzz_effects) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz. The reader's runs start from a
# temporary copy of the seed corpus (the public BMP suite and fuzz/corpus/); the
# effects' from nothing. One worker runs. Exits non-zero on any finding; the
# crashing input is kept in build/fuzz/findings/. Add a reader's finding to
# fuzz/corpus/ once the reader is fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
what=${2:-bmp}
case "$what" in
  bmp|effects) ;;
  *) echo "usage: $0 [SECONDS] [bmp|effects]" >&2; exit 2 ;;
esac
build="$top/build/fuzz"
suite=${PIXELSHEET_BMPSUITE_DIR:-"$top/../shared/bmpsuite"}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (Debian: clang libclang-rt-14-dev)" >&2; exit 2; }

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DPIXELSHEET_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DPIXELSHEET_BUILD_FORMS=OFF -DPIXELSHEET_BUILD_TESTS=OFF -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$what" -j2

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$what.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/findings"
if [ "$what" = bmp ]; then
  for d in g q b x; do
    [ -d "$suite/$d" ] && cp "$suite/$d"/*.bmp "$work/corpus/"
  done
  cp "$top"/fuzz/corpus/* "$work/corpus/" 2>/dev/null || true
  echo "== fuzzing the BMP reader for ${seconds}s on $(ls "$work/corpus" | wc -l) seed files"
  max_len=200000
else
  echo "== fuzzing the effects for ${seconds}s, every kernel against the plain one"
  # Pixels past the input come from a generator it seeds: short inputs do.
  max_len=4096
fi

# 2 GiB per input: an allocation the reader's size checks should have refused
# ends the run. A single input running for more than 30 s is a finding too.
set +e
(cd "$work" && "$build/fuzz/fuzz_$what" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
   -timeout=30 -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/findings/" \
   "$work/corpus" >"$work/log" 2>&1)
status=$?
set -e
# The findings, if any, the coverage at the start and the end (cov: edges, ft:
# features), and the final figures.
grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)[[:space:]]' "$work/log" | grep -vE '^INFO:|# Uses: [0-9]+$|^###### ' | tail -60 || true
echo "corpus after the run: $(ls "$work/corpus" | wc -l) files"
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:' "$work/log"; then
  echo "fuzz.sh: FINDING (exit $status); inputs in $build/findings/" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
