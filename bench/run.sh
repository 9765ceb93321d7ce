#!/usr/bin/env bash
# Runs every benchmark in one go and prints the figures (no assertions):
#   1. expansion time and heap allocations per expansion in the C++ core;
#   2. clean build of a small user crate with `cargo build -j2`;
#   3. `cargo check` of 1000 derived structs against the expansion pasted in;
#   4. the runtime: validation against from_utf8, records, reading in place
#      against bincode decoding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then PATH="${HOME:-/root}/.cargo/bin:$PATH"; fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j2 --target core_bench quorvec-expand >/dev/null
echo "== 1. expansion in the C++ core (median of 10 repetitions)"
build-bench/core_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median' | sed 's/_median//'
echo "== 2. clean build of a user crate"
bash bench/clean_build.sh 5 | tail -n 1
echo "== 3. cargo check, 1000 items per macro vs the expansion written out"
QV_EXPAND=build-bench/quorvec-expand bash bench/check_1000.sh
echo "== 4. runtime: validation, records, reading in place vs bincode"
cargo run --release --offline --quiet --manifest-path bench/Cargo.toml
