#!/usr/bin/env bash
# Puts the Wayland protocol descriptions the receiver speaks that Debian ships
# in no binary package (the virtual keyboard and the list of windows, written
# by wlroots' authors) in build/protocols, taken from Debian's wlroots source
# package.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/protocols
want=(virtual-keyboard-unstable-v1.xml wlr-foreign-toplevel-management-unstable-v1.xml)
missing=0
for w in "${want[@]}"; do [[ -f $out/$w ]] || missing=1; done
[[ $missing == 0 ]] && exit 0
source scripts/deb-src.sh
enable_deb_src
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt_get source --download-only wlroots=0.15.1-6 >/dev/null)
mkdir -p "$out"
for w in "${want[@]}"; do
  tar -C "$tmp" -xf "$tmp"/wlroots_0.15.1.orig.tar.xz "wlroots-0.15.1/protocol/$w"
  cp "$tmp/wlroots-0.15.1/protocol/$w" "$out/$w"
  echo "protocol: $out/$w"
done
