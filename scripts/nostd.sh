#!/usr/bin/env bash
# The no_std static library of tests/nostd, which uses the four macros and
# the runtime without its `std` feature (serde and serde_json with `alloc`
# only):
#
#   1. builds it: the build links the whole dependency graph and fails if
#      anything in it brings in the standard library, whose panic handler
#      clashes with the library's own;
#   2. links it into a C program (tests/nostd/run_checks.c) and runs its
#      checks there, with no Rust standard library present;
#   3. runs the same checks as unit tests under std;
#   4. builds it once more with std in its graph (the feature std-in-graph:
#      serde_json's `std`, which brings in serde's), which must fail with the
#      duplicate panic handler: step 1 can tell the two apart.
#
# Environment: QV_NOSTD_TARGET_DIR overrides the build directory (default
# tests/nostd/target, git-ignored); CC the C compiler (default cc). Exits
# non-zero on the first failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/setup.sh
. "$ROOT/scripts/setup.sh"
qv_setup g++ librust-serde-dev librust-serde-derive-dev librust-serde-json-dev >&2

manifest="$ROOT/tests/nostd/Cargo.toml"
target_dir="${QV_NOSTD_TARGET_DIR:-$ROOT/tests/nostd/target}"
cargo_nostd() {
  cargo "$1" --offline --manifest-path "$manifest" --target-dir "$target_dir" "${@:2}"
}

echo "--- build the static library"
cargo_nostd build

echo "--- run its checks from C"
"${CC:-cc}" -Wall -Wextra -Werror -o "$target_dir/run_checks" \
  "$ROOT/tests/nostd/run_checks.c" "$target_dir/debug/libquorvec_nostd.a"
"$target_dir/run_checks"

echo "--- run its checks under std"
cargo_nostd test

echo "--- with std in the graph the build must fail"
log="$target_dir/with-std.log"
if cargo_nostd build --features std-in-graph >"$log" 2>&1; then
  echo "the static library built with std in its graph: the no_std check proves nothing" >&2
  exit 1
fi
if ! grep -q 'found duplicate lang item `panic_impl`' "$log"; then
  echo "the build with std failed, but not for the duplicate panic handler:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
fi
echo "failed as it must: $(grep -m1 'the lang item is first defined' "$log" | sed 's/^ *= note: //')"
