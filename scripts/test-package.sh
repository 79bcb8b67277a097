#!/usr/bin/env bash
# Makes the release files and tests them: the zip, the installer in a Wine
# prefix of this script's own (made anew each run), and the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh
bash scripts/install-deps.sh test
cmake --build build/win --target record_args >/dev/null
[[ -x build/default/tests/x11_tool ]] || cmake --build build/default --target x11_tool >/dev/null

export WINEPREFIX="$PWD/build/wine-package-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
rm -rf "$WINEPREFIX"
# Wine's background processes keep the caller's output open: start them with nothing attached.
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
timeout 60 wineserver -w

timeout 1200 /usr/bin/python3 tests/package/package_test.py build/dist build/win/vantor-receiver.exe \
  build/win/tests/record_args.exe build/default/tests/x11_tool
