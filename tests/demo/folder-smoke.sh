#!/usr/bin/env bash
# folder-smoke.sh PROGRAM PICTURE-DIR WORK-DIR [SCREENSHOT.png]
# A user's own pictures, given as a folder: WORK-DIR/mine holds the bundled
# pictures with landscape and leaves swapped, and the program is started in
# WORK-DIR as "PROGRAM mine/empty", an empty folder below them. Looking there
# and then in its parent, it must show the user's landscape (the leaf picture).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1") pictures=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work/mine/empty"
cp "$pictures/leafs.bmp" "$work/mine/landscape.bmp"
cp "$pictures/landscape.bmp" "$work/mine/leafs.bmp"
cp "$pictures/lens.bmp" "$work/mine/lens.bmp"
SMOKE_START_DIR=$(realpath "$work") \
  exec "$here/../../scripts/xvfb-smoke.sh" "$program" "$work/mine" "${4:-$work/folder-smoke.png}" mine/empty
