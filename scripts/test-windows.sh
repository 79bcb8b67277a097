#!/usr/bin/env bash
# Cross-builds the Windows receiver and runs its tests under Wine: the unit
# suites, the Windows-only tests and the real .exe end to end, all on an Xvfb
# and in a Wine prefix of this script's own, both ended on every exit path.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${UNDER_XVFB:-} ]]; then
  bash scripts/build-windows.sh
  bash scripts/install-deps.sh test
  # A display of the suites' own, ended by xvfb-run on every exit path.
  UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" bash "$0" "$@"
fi

export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# Wine's background processes keep the caller's output open: start them first
# with nothing attached, so the tests' own output pipes close when they end.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  timeout 300 wineboot -i </dev/null >/dev/null 2>&1
  # No window manager on Xvfb: let Wine draw its own frames (closing is then fast).
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  timeout 60 wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1

cd build/win
timeout 1800 ctest -j"$(nproc)" -L '^(core|ui|windows|windows-exe)$' --timeout 300 --output-on-failure
