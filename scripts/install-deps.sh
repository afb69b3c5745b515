#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing.
#   install-deps.sh run    what building and starting the program needs
#   install-deps.sh test   that, plus what the tests, benchmarks and fuzzing need
# As root it calls apt-get directly, otherwise through sudo; where neither is
# there, it lists what is missing and stops.
set -euo pipefail

# make: CMake's default generator, for a plain `cmake -S . -B build` (cmake only recommends it).
run_pkgs=(g++ cmake ninja-build make qt6-base-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
           xvfb xdotool x11-utils x11-apps imagemagick openbox faketime
           python3 clang libclang-rt-14-dev libomp-dev valgrind
           dpkg-dev file lintian desktop-file-utils appstream devscripts pkgconf
           g++-aarch64-linux-gnu qemu-user-static googletest clang-format)

case "${1:-test}" in
  run)  want=("${run_pkgs[@]}") ;;
  test) want=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *)    echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps.sh: these Debian packages are missing, and installing them needs root or sudo:" >&2
  echo "  ${missing[*]}" >&2
  echo "Ask an administrator to run: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
