#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, then
# the same suite under ThreadSanitizer and under AddressSanitizer+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh core gui test

jobs=$(nproc)
run_suite() {  # name, extra cmake args...
  local dir="build/$1"; shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest -j"$jobs" --timeout 120 --output-on-failure)
}

run_suite default -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite tsan -DRECEIVER_SANITIZE=thread -DRECEIVER_BENCH=OFF
run_suite asan -DRECEIVER_SANITIZE=address -DRECEIVER_BENCH=OFF
echo "all test suites passed"
