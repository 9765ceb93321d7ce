#!/usr/bin/env bash
# Tests the core's one platform layer, src/utils/platform.cpp (the thread
# with a large stack that deeply nested inputs run on), the way other
# platforms would meet it:
#
#   1. no source of the core but that file includes a POSIX-only or
#      Windows-only header;
#   2. macOS's stack rule, on Linux: scripts/platform/macos_stack_shim.c, an
#      LD_PRELOAD library, makes pthread_attr_setstacksize fail with EINVAL
#      for a size that is not a multiple of 16 KiB and tells the core that
#      pages are 16 KiB, as macOS on Apple silicon does. After a check that
#      the shim is in effect, a crate whose derive(ULE) struct has 300
#      `RawBytesULE<1>` fields (an input that takes the large-stack thread)
#      is built by cargo under the shim and run; the shim's log must show
#      that the proc macro asked it for the page size and started its thread,
#      and that no stack size of the proc macro's was refused. Then the deep-nesting tests of the C++ unit tests (10,000
#      levels of every kind of nesting, and the hostile 300,000-level ones)
#      run under the shim;
#   3. the Windows branch: with MinGW's g++ (x86_64-w64-mingw32-g++) the whole
#      core compiles as C++17 with -pedantic-errors, and the platform file
#      links into a Windows program (skipped when MinGW is not installed).
#
# Environment: QV_PLATFORM_TARGET_DIR overrides the cargo target directory of
# part 2 (default target/platform-test, git-ignored). Uses build/core_tests,
# configuring and building it when missing. Runs every check, then exits
# non-zero when any failed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
export PATH

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
TARGET_DIR="${QV_PLATFORM_TARGET_DIR:-$ROOT/target/platform-test}"
PLATFORM_FILE=src/utils/platform.cpp
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The core's sources, one per line, as src/sources.txt lists them.
core_sources() {
  grep -v '^[[:space:]]*#' src/sources.txt | grep -v '^[[:space:]]*$'
}

# --- 1. Platform headers ------------------------------------------------------
echo "--- platform headers outside $PLATFORM_FILE"
platform_headers='pthread\.h|unistd\.h|sys/|fcntl\.h|dlfcn\.h|signal\.h|dirent\.h|poll\.h|sched\.h|semaphore\.h|netinet/|arpa/|windows\.h|process\.h|io\.h|direct\.h|winsock2?\.h'
if found="$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($platform_headers)" src/ | grep -v "^$PLATFORM_FILE:")"; then
  fail "platform headers outside $PLATFORM_FILE:"$'\n'"$found"
else
  echo "ok: only $PLATFORM_FILE includes platform headers"
fi

# --- 2. macOS's stack rule ----------------------------------------------------
echo "--- macOS's stack rule (LD_PRELOAD shim)"
SHIM="$WORK/macos_stack_shim.so"
cc -shared -fPIC -O2 -Wall -o "$SHIM" scripts/platform/macos_stack_shim.c -ldl

# The shim is in effect: a program whose name holds "quorvec", as the proc
# macro's library does, is told of 16 KiB pages, refused a stack of 20 KiB
# and given one of 32 KiB.
cat >"$WORK/shim_check.c" <<'EOF'
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>
int main(void) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  long page = sysconf(_SC_PAGESIZE);
  int odd = pthread_attr_setstacksize(&attr, 20480);
  int whole = pthread_attr_setstacksize(&attr, 32768);
  printf("%ld %d %d\n", page, odd == EINVAL, whole);
  return 0;
}
EOF
cc -o "$WORK/quorvec_shim_check" "$WORK/shim_check.c" -pthread
shim_says="$(LD_PRELOAD="$SHIM" "$WORK/quorvec_shim_check")"
if [ "$shim_says" = "16384 1 0" ]; then
  echo "ok: the shim applies the 16 KiB rule"
else
  fail "the shim is not in effect: page size, odd size refused, whole size result = $shim_says (expected 16384 1 0)"
fi

# A crate with a 300-field derive(ULE) struct, built and run under the shim.
CRATE="$WORK/wide"
mkdir -p "$CRATE/src"
cat >"$CRATE/Cargo.toml" <<EOF
[package]
name = "platform-wide"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
quorvec-derive = { path = "$ROOT" }
quorvec = { path = "$ROOT/runtime" }

[workspace]
EOF
{
  echo '//! 300 fields: past the count of nested-type starts that sends an input to the large-stack thread.'
  echo 'use quorvec::ule::{RawBytesULE, ULE};'
  echo 'use quorvec_derive::ULE;'
  echo '#[derive(ULE, Clone, Copy)]'
  echo '#[repr(C, packed)]'
  echo 'struct Wide {'
  for i in $(seq 0 299); do echo "    f$i: RawBytesULE<1>,"; done
  echo '}'
  cat <<'EOF'
fn main() {
    assert_eq!(core::mem::size_of::<Wide>(), 300);
    let bytes: Vec<u8> = (0..600u32).map(|i| (i % 251) as u8).collect();
    let wide = Wide::parse_bytes_to_slice(&bytes).expect("two whole records");
    assert_eq!(wide.len(), 2);
    assert_eq!({ wide[1].f299 }.0, [(599 % 251) as u8]);
    assert!(Wide::validate_bytes(&bytes[..299]).is_err());
    println!("wide ok");
}
EOF
} >"$CRATE/src/main.rs"
SHIM_LOG="$WORK/shim.log"
: >"$SHIM_LOG"
if LD_PRELOAD="$SHIM" QV_SHIM_LOG="$SHIM_LOG" CARGO_TARGET_DIR="$TARGET_DIR" \
  cargo run --offline --quiet --manifest-path "$CRATE/Cargo.toml" >"$WORK/wide.log" 2>&1 &&
  grep -qx "wide ok" "$WORK/wide.log"; then
  echo "ok: the 300-field derive(ULE) builds and runs under macOS's stack rule"
else
  fail "the 300-field derive(ULE) under macOS's stack rule:"$'\n'"$(tail -n 30 "$WORK/wide.log")"
fi
# The proc macro itself went through the shim: it asked for the page size
# and started its thread, and no stack size of its was refused.
check_shim_log() {
  local caller="$1"
  grep -q "^pagesize 16384 $caller" "$SHIM_LOG" || fail "$caller never asked the shim for the page size"
  grep -qE "^stacksize [0-9]+ ok $caller" "$SHIM_LOG" || fail "$caller started no thread under the shim"
  if grep -q "EINVAL $caller" "$SHIM_LOG"; then
    fail "stack sizes of $caller refused under macOS's stack rule: $(grep "EINVAL $caller" "$SHIM_LOG" | sort -u | tr '\n' ' ')"
  fi
}
check_shim_log libquorvec_derive

# The deep-nesting unit tests, through the C entry point, under the shim.
if [ ! -x "$ROOT/build/core_tests" ]; then
  cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
  cmake --build "$ROOT/build" --target core_tests -j2 >/dev/null
fi
: >"$SHIM_LOG"
if LD_PRELOAD="$SHIM" QV_SHIM_LOG="$SHIM_LOG" QV_SHIM_CALLER=core_tests \
  "$ROOT/build/core_tests" --gtest_filter='AbiTest.*Nesting*' >"$WORK/deep.log" 2>&1; then
  echo "ok: the deep-nesting unit tests pass under macOS's stack rule"
else
  fail "the deep-nesting unit tests under macOS's stack rule:"$'\n'"$(tail -n 30 "$WORK/deep.log")"
fi
check_shim_log core_tests
for test in TenThousandLevelsOfNestingParse HostileNestingIsACompileError; do
  grep -qF "[       OK ] AbiTest.$test" "$WORK/deep.log" || fail "AbiTest.$test did not pass under the shim"
done

# --- 3. The Windows branch ----------------------------------------------------
echo "--- the Windows branch (MinGW)"
MINGW=x86_64-w64-mingw32-g++
if command -v "$MINGW" >/dev/null 2>&1; then
  core_sources | sed 's|.*|#include "&"|' >"$WORK/unity.cpp"
  if "$MINGW" -std=c++17 -pedantic-errors -Wall -Wextra -Werror -I"$ROOT/src" -I"$ROOT" \
    -fsyntax-only "$WORK/unity.cpp" >"$WORK/mingw.log" 2>&1; then
    echo "ok: the core compiles for Windows with $MINGW -std=c++17"
  else
    fail "the core under $MINGW -std=c++17:"$'\n'"$(head -n 30 "$WORK/mingw.log")"
  fi
  # The platform file links into a Windows program: its calls resolve.
  cat >"$WORK/run_on_stack_main.cpp" <<'EOF'
#include "utils/platform.h"
static void touch(void* p) noexcept { *static_cast<int*>(p) = 1; }
int main() {
  int ran = 0;
  return qv::run_on_stack((size_t{1} << 20) + 1, touch, &ran) && ran ? 0 : 1;
}
EOF
  if "$MINGW" -std=c++17 -pedantic-errors -Wall -Wextra -Werror -I"$ROOT/src" -o "$WORK/run_on_stack.exe" \
    "$WORK/run_on_stack_main.cpp" "$PLATFORM_FILE" >"$WORK/mingw_link.log" 2>&1; then
    echo "ok: $PLATFORM_FILE links into a Windows program"
  else
    fail "$PLATFORM_FILE for Windows:"$'\n'"$(head -n 30 "$WORK/mingw_link.log")"
  fi
else
  echo "skipped: $MINGW is not installed (Debian package g++-mingw-w64-x86-64)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures platform check(s) failed" >&2
  exit 1
fi
echo "ok: all platform checks passed"
