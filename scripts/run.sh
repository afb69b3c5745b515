#!/usr/bin/env bash
# Builds the demonstration program and starts it on the bundled pictures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/run"

# The window needs somewhere to be shown: say so before installing or building
# anything. No hidden server is started, since nobody would see the window there.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: start this from a desktop session, or install Debian's xvfb and run: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

"$top/scripts/install-deps.sh" run
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPIXELSHEET_BUILD_TESTS=OFF -DPIXELSHEET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# The program reads its pictures from the working directory. Threads that wait
# for work sleep rather than spin: on a desktop busy with other programs, spinning
# threads lose their processors and a large picture's step waits for them.
cd "$build/pictures"
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
exec "$build/demo/pixelsheet-demo"
