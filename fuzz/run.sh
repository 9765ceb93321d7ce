#!/usr/bin/env bash
# Builds and runs the two libFuzzer targets, each for the given number of
# seconds (default 60), one process each:
#
#   1. core: fuzz/fuzz_expand.cpp, every macro over lexed Rust source, built
#      with clang++ (ASan + UBSan), on the seeds in fuzz/seeds;
#   2. runtime: fuzz/runtime/, every parser of untrusted bytes in the quorvec
#      runtime, built with a nightly rustc as cargo-fuzz builds targets
#      (sanitizer coverage, ASan, debug assertions, overflow checks) and
#      linked with clang's libFuzzer runtime. Its seeds and dictionary are
#      written by the binary itself from encodings the runtime makes
#      (QV_WRITE_SEEDS), into build/fuzz-runtime/.
#
# The runtime target is skipped, with a message and without failing, where
# cargo, a nightly toolchain with its ASan runtime, or clang's libFuzzer
# runtime (libclang_rt.fuzzer-x86_64.a, from Debian's libclang-rt-dev) is
# missing.
#
# Environment: QV_FUZZ_ONLY=core or QV_FUZZ_ONLY=runtime runs one target;
# QV_LIBFUZZER names the libFuzzer archive (default: the newest one under
# /usr/lib/llvm-*). Corpora grow in build/fuzz/corpus and
# build/fuzz-runtime/corpus; a crashing input is saved as
# build/fuzz*/crash-*. Exits non-zero when a target finds a crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-60}
only=${QV_FUZZ_ONLY:-}

run_core() {
  echo "== core target (fuzz/fuzz_expand.cpp), $secs s"
  mkdir -p build/fuzz/corpus
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I src -I tools -I tests/cpp fuzz/fuzz_expand.cpp tools/format.cpp \
    $(grep -v '^#' src/sources.txt | grep .) -o build/fuzz/fuzz_expand
  cp fuzz/seeds/* build/fuzz/corpus/
  build/fuzz/fuzz_expand -max_total_time="$secs" -artifact_prefix=build/fuzz/ build/fuzz/corpus
}

# Prints why the runtime target cannot be built here, or nothing.
runtime_missing() {
  if [ -d "${HOME:-/root}/.cargo/bin" ]; then
    PATH="${HOME:-/root}/.cargo/bin:$PATH"
  fi
  command -v cargo >/dev/null 2>&1 || { echo "cargo is not installed"; return; }
  command -v rustup >/dev/null 2>&1 || { echo "rustup is not installed, so there is no nightly toolchain"; return; }
  cargo +nightly --version >/dev/null 2>&1 || { echo "no nightly toolchain (rustup toolchain list)"; return; }
  local host sysroot
  host="$(rustc +nightly -vV 2>/dev/null | sed -n 's/^host: //p')"
  [ "$host" = x86_64-unknown-linux-gnu ] || { echo "the target is built for x86_64-unknown-linux-gnu only, this host is ${host:-unknown}"; return; }
  sysroot="$(rustc +nightly --print sysroot 2>/dev/null)" || { echo "nightly rustc does not report its sysroot"; return; }
  compgen -G "$sysroot/lib/rustlib/$host/lib/librustc-nightly_rt.asan.*" >/dev/null ||
    { echo "the nightly toolchain has no ASan runtime"; return; }
  if [ -n "${QV_LIBFUZZER:-}" ]; then
    [ -f "$QV_LIBFUZZER" ] || echo "QV_LIBFUZZER=$QV_LIBFUZZER is not a file"
  else
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
      echo "no libclang_rt.fuzzer-x86_64.a under /usr/lib/llvm-*/lib/clang/*/lib/linux/ (Debian's libclang-rt-dev)"
  fi
}

run_runtime() {
  echo "== runtime target (fuzz/runtime/), $secs s"
  local why
  why="$(runtime_missing)"
  if [ -n "$why" ]; then
    echo "skipped: $why"
    return 0
  fi
  if [ -d "${HOME:-/root}/.cargo/bin" ]; then
    PATH="${HOME:-/root}/.cargo/bin:$PATH"
  fi
  # Crates come from Debian's packages, as for the tests.
  # shellcheck source=scripts/setup.sh
  . "$root/scripts/setup.sh"
  qv_setup librust-serde-dev librust-bincode-dev
  local out=build/fuzz-runtime
  local target=x86_64-unknown-linux-gnu
  # With an explicit --target, RUSTFLAGS reach only the target's crates: the
  # proc macro and the build scripts are built without instrumentation.
  (cd fuzz/runtime &&
    RUSTFLAGS="-Cpasses=sancov-module -Cllvm-args=-sanitizer-coverage-level=4 -Cllvm-args=-sanitizer-coverage-inline-8bit-counters -Cllvm-args=-sanitizer-coverage-pc-table -Cllvm-args=-sanitizer-coverage-trace-compares -Zsanitizer=address --cfg fuzzing -Cdebug-assertions -Coverflow-checks" \
      CARGO_TARGET_DIR="$root/target/fuzz-runtime" \
      cargo +nightly build --offline --release --target "$target" --bin fuzz_runtime)
  local bin="$root/target/fuzz-runtime/$target/release/fuzz_runtime"
  rm -rf "$out/seeds"
  mkdir -p "$out/corpus"
  QV_WRITE_SEEDS="$out/seeds" "$bin"
  "$bin" -max_total_time="$secs" -dict="$out/runtime.dict" -artifact_prefix="$out/" \
    -print_final_stats=1 "$out/corpus" "$out/seeds"
}

case "$only" in
  "") run_core; run_runtime ;;
  core) run_core ;;
  runtime) run_runtime ;;
  *) echo "QV_FUZZ_ONLY must be core or runtime, not $only" >&2; exit 2 ;;
esac
