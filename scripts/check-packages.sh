#!/usr/bin/env bash
# Builds the Debian packages of an already built release tree, checks them with
# lintian, installs them, starts the installed program the way its desktop entry
# says (Exec= in Path=) under a private Xvfb and checks that it shows the bundled
# landscape, builds one consumer through find_package and one through pkg-config
# against the installed files, validates the desktop entry and the AppStream
# metadata, checks the program's hardening, and removes the packages again, also
# when a step fails. The tree is to be configured with -DPIXELSHEET_DEB_PACKAGING=ON,
# as Debian builds its packages.
#   check-packages.sh [BUILD_DIR]    (default build/release)
# Needs root, or sudo (as install-deps.sh does).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build/release}")
packages=(pixelsheet-demo libpixelsheet-dev)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)
started=$SECONDS
echo "== Debian packages: build, lint, install, start from the menu entry, consumers, remove"
step() { echo "-- $* (at $((SECONDS - started)) s)"; }

is_installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]; }
for p in "${packages[@]}"; do
  if is_installed "$p"; then
    echo "$p is installed already; remove it first (apt-get remove $p) so that these packages are the ones tested" >&2
    exit 1
  fi
done

work=$(mktemp -d)
remove_installed() {
  local present=() p
  for p in "${packages[@]}"; do is_installed "$p" && present+=("$p"); done
  [ ${#present[@]} -eq 0 ] || "${sudo[@]}" "${apt[@]}" remove --purge "${present[@]}" >/dev/null
}
# Whatever happens from here on, the packages go again and the machine is as found.
trap 'status=$?; trap - EXIT; remove_installed || status=1; rm -rf "$work"; exit $status' EXIT
trap 'exit 130' INT TERM

step "cpack -G DEB in $build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build/${p}"_*.deb)
  debs+=("$deb")
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends | sed 's/^$/(no dependencies)/')"
done

step "lintian (fails on errors and warnings; notes for information are listed)"
status=0
lintian --fail-on error,warning --info "${debs[@]}" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || echo "lintian: nothing to say"
[ "$status" -eq 0 ] || { echo "lintian found errors or warnings" >&2; exit 1; }

step "apt-get install"
"${sudo[@]}" "${apt[@]}" install "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
for p in "${packages[@]}"; do
  echo "$p: $(dpkg -L "$p" | while read -r f; do [ -f "$f" ] && echo "$f"; done | sed -E 's|/[^/]+$||' | sort -u | tr '\n' ' ')"
done

step "desktop-file-validate, appstreamcli validate"
entry=$(dpkg -L pixelsheet-demo | grep '^/usr/share/applications/.*\.desktop$')
out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || { echo "$entry: $out" >&2; exit 1; }
echo "$entry: valid, nothing to say"
metainfo=$(dpkg -L pixelsheet-demo | grep '^/usr/share/metainfo/.*\.metainfo\.xml$')
appstreamcli validate --no-net --no-color "$metainfo" | tail -n1 | sed "s|^|$metainfo: |"

step "hardening-check"
# Debian 12's own C library start files carry no control-flow protection, so no
# program of that release has it; hardening-check is told not to ask for it.
hardening-check --nocfprotection "$(dpkg -L pixelsheet-demo | grep '^/usr/bin/')"

step "the program started as its desktop entry says"
key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
read -ra exec_words <<<"$(key Exec)"
path=$(key Path)
program=$(command -v "${exec_words[0]}") || { echo "Exec=${exec_words[0]} is not on PATH" >&2; exit 1; }
args=()
for w in "${exec_words[@]:1}"; do [[ $w == %? ]] || args+=("$w"); done  # no files to open: drop field codes
echo "Exec=$(key Exec) -> $program; Path=$path"
env -u DISPLAY "$program" --version
env -u DISPLAY "$program" --help | grep -F "pixelsheet-demo $path" ||
  { echo "$program --help does not name $path" >&2; exit 1; }
cmp -s "$build/pictures/landscape.bmp" "$path/landscape.bmp" ||
  { echo "$path/landscape.bmp is not the bundled landscape" >&2; exit 1; }
mkdir -p "$build/check-packages"
SMOKE_START_DIR=$path "$top/scripts/xvfb-smoke.sh" "$program" "$path" "$build/check-packages/window.png" "${args[@]}"
echo "screenshot: $build/check-packages/window.png"

step "consumers against the installed files"
cmake -S "$top/tests/install/consumer" -B "$work/find-package" -G Ninja >/dev/null
found=$(sed -n 's/^PixelSheet_DIR:[A-Z]*=//p' "$work/find-package/CMakeCache.txt")
[ "$found" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake/PixelSheet" ] ||
  { echo "find_package found $found" >&2; exit 1; }
cmake --build "$work/find-package" >/dev/null
echo -n "find_package ($found): "
"$work/find-package/consumer" "$work/picture.bmp"
"$work/find-package/effects_consumer" "$work/picture.bmp"
pcdir=$(pkg-config --variable=pcfiledir pixelsheet-effects)
[ "$pcdir" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkgconfig" ] ||
  { echo "pkg-config found pixelsheet-effects in $pcdir, not the multiarch folder" >&2; exit 1; }
echo -n "pkg-config ($pcdir): "
env -u PKG_CONFIG_PATH bash "$top/tests/install/pkgconfig.sh" "$top/tests/install/pkgconfig-consumer"

step "apt-get remove"
remove_installed
for p in "${packages[@]}"; do
  if is_installed "$p"; then echo "$p is still installed" >&2; exit 1; fi
done
[ ! -e "$program" ] || { echo "$program is still there" >&2; exit 1; }
echo "removed ${packages[*]}"
echo "== Debian packages checked in $((SECONDS - started)) s"
