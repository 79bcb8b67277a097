#!/usr/bin/env bash
# Makes the release files in build/dist/, named with the version of CMakeLists.txt:
#   vantor-receiver-<version>-win64.zip     the .exe and a short README
#   vantor-receiver-<version>-setup.exe     the Windows installer (NSIS)
#   vantor-receiver_<version>_amd64.deb     the Linux package
#   SHA256SUMS                              checksums of the three
# Everything comes from Debian packages; the .exe is the one scripts/build-windows.sh makes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh core gui package
version=$(sed -n 's/^project(vantor_receiver VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
dist=build/dist
rm -rf "$dist" && mkdir -p "$dist"

# Windows: the portable zip and the installer.
bash scripts/build-windows.sh
exe=build/win/vantor-receiver.exe
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/vantor-receiver-$version-win64"
mkdir -p "$folder"
cp "$exe" "$folder/vantor-receiver.exe"
# Notepad of older Windows wants CR LF, and a BOM to read UTF-8 (the README is
# Russian first, then English).
{ printf '\xef\xbb\xbf'; sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt; } >"$folder/README.txt"
sed -e 's/$/\r/' LICENSE >"$folder/LICENSE.txt"
python3 packaging/notices.py windows "$stage/notices.txt"
sed -e 's/$/\r/' "$stage/notices.txt" >"$folder/THIRD-PARTY-NOTICES.txt"
touch -d "@0" "$folder"/*  # the same bytes for the same files
(cd "$stage" && zip -q -X -D -9 -r "$OLDPWD/$dist/vantor-receiver-$version-win64.zip" "$(basename "$folder")")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$PWD/$exe" -DICON="$PWD/assets/receiver.ico" \
  -DLICENSE="$folder/LICENSE.txt" -DNOTICES="$folder/THIRD-PARTY-NOTICES.txt" \
  -DOUTFILE="$PWD/$dist/vantor-receiver-$version-setup.exe" packaging/windows/receiver.nsi

# Linux: the .deb, with its dependencies read off the binary.
cmake --preset package >/dev/null
cmake --build build/package -j"$(nproc)"
(cd build/package && cpack -G DEB >/dev/null)
mv build/package/vantor-receiver_"$version"_amd64.deb "$dist/"
(cd "$dist" && sha256sum -- *.zip *.exe *.deb >SHA256SUMS)
ls -l "$dist"
