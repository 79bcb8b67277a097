#!/usr/bin/env bash
# Installs what is missing, builds the receiver and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh core gui
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRECEIVER_TESTS=OFF -DRECEIVER_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/vantor-receiver
