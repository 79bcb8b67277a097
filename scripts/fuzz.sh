#!/usr/bin/env bash
# Builds the line splitter's libFuzzer target with clang (ASan+UBSan) and runs it
# for a bounded time: fails on a crash, a sanitizer report or a mismatch with the
# reference model.   fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh fuzz
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Werror -Isrc fuzz/line_splitter_fuzz.cpp src/server/line_splitter.cpp \
  -o "$out/line_splitter_fuzz"
# Seeds: a few ordinary streams.
printf '\x05\x00123\n4006381333931\r\n\xd0\x96\xd1\x83\xd0\xba\n' >"$out/corpus/seed1"
printf '\x11\x01line without end' >"$out/corpus/seed2"
"$out/line_splitter_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/" \
  "$out/corpus" 2>&1 | tail -n 12
