#!/usr/bin/env bash
# Cross-builds the Windows receiver and runs its tests under Wine: the unit
# suites, the Windows-only tests and the real .exe end to end, all on an Xvfb
# and in a Wine prefix of this script's own, both ended on every exit path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
bash scripts/install-deps.sh test

export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

fifo=$(mktemp -u) && mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display <"$fifo"
rm -f "$fifo"
export DISPLAY=":$display"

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
