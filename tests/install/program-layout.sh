#!/usr/bin/env bash
# program-layout.sh BUILD_DIR WORK_DIR
# Installs into a private prefix and checks what the program needs there: the
# program, its pictures (those of the build), a desktop entry that starts it in
# their folder, AppStream metadata that launches it, its icons at the sizes their
# folders name, its manual page.
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
prefix=$(realpath "$work")/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "$*" >&2; exit 1; }

"$prefix/bin/pixelsheet-demo" --version | grep -q '^pixelsheet-demo ' || fail "bin/pixelsheet-demo --version"
"$prefix/bin/pixelsheet-demo" --help | grep -qF "pixelsheet-demo $prefix/share/pixelsheet-demo" ||
  fail "bin/pixelsheet-demo --help does not name the pictures' folder"
for p in landscape leafs lens; do
  cmp -s "$build/pictures/$p.bmp" "$prefix/share/pixelsheet-demo/$p.bmp" || fail "share/pixelsheet-demo/$p.bmp"
done

entry=$(ls "$prefix"/share/applications/*.desktop)
[ "$(echo "$entry" | wc -l)" -eq 1 ] || fail "not one desktop entry: $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = pixelsheet-demo ] || fail "Exec=$(key Exec)"
[ "$(key Path)" = "$prefix/share/pixelsheet-demo" ] || fail "Path=$(key Path)"
icon=$(key Icon)
[ "$icon.desktop" = "$(basename "$entry")" ] || fail "Icon=$icon is not the entry's id"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
sizes=0
for png in "$prefix"/share/icons/hicolor/*/apps/"$icon.png"; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$size" = "$folder" ] || fail "$png is $size"
  sizes=$((sizes + 1))
done
[ "$sizes" -ge 1 ] || fail "no icon $icon.png under share/icons/hicolor"

metainfo=$prefix/share/metainfo/$icon.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream metadata $metainfo"
grep -qF "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$metainfo" ||
  fail "$metainfo does not launch $(basename "$entry")"
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
fi

man=$prefix/share/man/man1/pixelsheet-demo.1.gz
gzip -dc "$man" | grep -q '^\.TH PIXELSHEET-DEMO 1' || fail "$man"
gzip -dc "$man" | grep -qF "$prefix/share/pixelsheet-demo" || fail "$man does not name the pictures' folder"
echo "program, pictures, desktop entry, AppStream metadata, $sizes icons and manual page in $prefix"
