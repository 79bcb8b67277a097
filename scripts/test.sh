#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, the
# same suites under ThreadSanitizer and under AddressSanitizer+UBSan, then the
# Windows .exe cross-built and tested under Wine, then the release files.
#   bash scripts/test.sh         everything (the README's and CI's command)
#   bash scripts/test.sh quick   the plain suites only, for the edit-test loop
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh core gui test desktops

# The house style first: a change that is not clang-formatted does not land.
echo "== clang-format"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp' |
  xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)
run_suite() {  # CMake preset (CMakePresets.json), ctest label regex, [targets: all if none]
  local preset="$1" dir="build/$1" labels="$2"
  shift 2
  echo "== $dir ($labels)"
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j"$jobs" ${1:+--target "$@"}
  (cd "$dir" && ctest -j"$jobs" -L "$labels" --timeout 300 --output-on-failure)
}

# Labels: core (logic, loopback TCP), ui (headless panel, icon), netns (the
# network side in network namespaces), x11 (typing into real windows under
# Xvfb), wayland (typing into native Wayland windows on a headless sway),
# portal (the RemoteDesktop client against the real portal frontend), desktop
# (the whole program on headless GNOME and KDE), gui (the whole program under
# Xvfb).
run_suite default '^(core|ui|netns|x11|wayland|portal|desktop|gui)$'
if [[ ${1:-} == quick ]]; then
  echo "the plain suites passed (quick: no sanitizers, fuzzing, Windows or release files)"
  exit 0
fi
# The threaded parts under ThreadSanitizer; everything of ours under ASan+UBSan.
run_suite tsan '^(core|ui)$' receiver_tests ui_tests
run_suite asan '^(core|ui|x11|wayland|portal)$'
# The line splitter against its reference model, for about a minute.
echo "== line splitter fuzzing (libFuzzer)"
bash scripts/fuzz.sh 60
# The Windows .exe, cross-built and tested under Wine.
echo "== build/win (under Wine)"
bash scripts/test-windows.sh
# The release files: zip, installer under Wine, .deb.
echo "== build/dist (release files)"
bash scripts/test-package.sh
echo "all test suites passed"
