#!/usr/bin/env bash
# Builds the libFuzzer target with clang (ASan + UBSan) and runs it for the
# given number of seconds (default 60) on a small seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-60}
mkdir -p build/fuzz/corpus
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I src -I tests/cpp fuzz/fuzz_expand.cpp \
  $(grep -v '^#' src/sources.txt | grep .) -o build/fuzz/fuzz_expand
cp fuzz/seeds/* build/fuzz/corpus/
build/fuzz/fuzz_expand -max_total_time="$secs" build/fuzz/corpus
