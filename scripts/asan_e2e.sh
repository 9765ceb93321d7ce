#!/usr/bin/env bash
# Runs the VarULE and make_varule end-to-end tests (tests/e2e/tests/varule.rs
# and make_varule.rs, and tests/cfg/tests/cfg.rs with its feature `extra` off
# and on) under AddressSanitizer, so that the references the
# generated from_bytes_unchecked and field accessors build are checked
# against the bytes they were made from, and every box made by to_boxed or
# encode_varule_to_box is freed with the layout it was allocated with. Then,
# as a second step, runs the runtime crate's own tests (runtime/, with the
# serde feature) under AddressSanitizer: its unchecked reads of validated
# buffers, the mutation loop over hostile buffers and the boxes it builds.
#
# Needs a nightly toolchain (-Zsanitizer is unstable) with its ASan runtime.
# When either is missing, prints "skipped: <why>" and exits 0.
#
# The sanitizer flag goes only to the test crate and its dependencies: with
# an explicit --target, cargo keeps RUSTFLAGS off host builds, so the
# proc-macro crate and the build scripts are built normally and loaded by an
# uninstrumented rustc.
#
# Environment: QV_ASAN_TARGET_DIR overrides the build directory (default
# target/asan-e2e, git-ignored), which also holds the two generated test
# crates;
# ASAN_OPTIONS is passed through. Exits
# non-zero when a test fails or ASan reports an error.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# rustup's cargo lives in ~/.cargo/bin, which a non-login shell may not have.
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
export PATH

TARGET=x86_64-unknown-linux-gnu

skip() {
  echo "skipped: $*"
  exit 0
}

command -v cargo >/dev/null 2>&1 || skip "cargo is not installed"
command -v rustup >/dev/null 2>&1 || skip "rustup is not installed, so there is no nightly toolchain"
cargo +nightly --version >/dev/null 2>&1 || skip "no nightly toolchain (rustup toolchain list)"
host="$(rustc +nightly -vV 2>/dev/null | sed -n 's/^host: //p')"
[ "$host" = "$TARGET" ] || skip "AddressSanitizer is run on $TARGET only, this host is ${host:-unknown}"
sysroot="$(rustc +nightly --print sysroot 2>/dev/null)" || skip "nightly rustc does not report its sysroot"
compgen -G "$sysroot/lib/rustlib/$TARGET/lib/librustc-nightly_rt.asan.*" >/dev/null ||
  skip "the nightly toolchain has no ASan runtime for $TARGET"

# A program that is known to be clean must build and run with the flag, or
# the toolchain cannot do what is asked here.
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'fn main() { let v = vec![1u8, 2]; assert_eq!(v.iter().sum::<u8>(), 3); }\n' >"$probe_dir/probe.rs"
if ! rustc +nightly -Zsanitizer=address --target "$TARGET" -o "$probe_dir/probe" "$probe_dir/probe.rs" \
  >"$probe_dir/log" 2>&1; then
  sed 's/^/  /' "$probe_dir/log"
  skip "nightly rustc cannot build with -Zsanitizer=address"
fi
"$probe_dir/probe" >/dev/null 2>&1 || skip "a program built with -Zsanitizer=address does not run here"

# The test files are built in a crate of their own that depends only on the
# proc macro and the runtime: the e2e crate's dev-dependency trybuild pulls
# in an old proc-macro2 whose build script turns on unstable features that
# today's nightly no longer has (serde_derive needs it too, so make_varule's
# serde tests stay in tests/e2e).
build_dir="${QV_ASAN_TARGET_DIR:-$ROOT/target/asan-e2e}"
crate_dir="$build_dir/crate"
mkdir -p "$crate_dir/src"
# The two crates below find cargo's configuration from their own directory;
# outside the repository they would not see its registry settings.
if [ -f "$ROOT/.cargo/config.toml" ]; then
  mkdir -p "$build_dir/.cargo"
  cp "$ROOT/.cargo/config.toml" "$build_dir/.cargo/config.toml"
fi
cat >"$crate_dir/Cargo.toml" <<TOML
# Written by scripts/asan_e2e.sh.
[package]
name = "quorvec-asan-e2e"
version = "0.1.0"
edition = "2021"
publish = false

[lib]
path = "src/lib.rs"

[[test]]
name = "varule"
path = "$ROOT/tests/e2e/tests/varule.rs"

[[test]]
name = "make_varule"
path = "$ROOT/tests/e2e/tests/make_varule.rs"

[[test]]
name = "cfg"
path = "$ROOT/tests/cfg/tests/cfg.rs"

# The feature that tests/cfg's conditional fields and variants depend on.
[features]
extra = []

[dependencies]
quorvec-derive = { path = "$ROOT" }
quorvec = { path = "$ROOT/runtime" }

[workspace]
TOML
echo "// The tests are in $ROOT/tests/e2e/tests/{varule,make_varule}.rs and $ROOT/tests/cfg/tests/cfg.rs." >"$crate_dir/src/lib.rs"

echo "running tests/e2e/tests/{varule,make_varule}.rs and tests/cfg/tests/cfg.rs with -Zsanitizer=address ($(rustc +nightly --version))"
cd "$crate_dir"
RUSTFLAGS="-Zsanitizer=address" \
  CARGO_TARGET_DIR="$build_dir" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  cargo +nightly test --offline --target "$TARGET" --test varule --test make_varule --test cfg

echo "running tests/cfg/tests/cfg.rs with the feature extra, with -Zsanitizer=address"
RUSTFLAGS="-Zsanitizer=address" \
  CARGO_TARGET_DIR="$build_dir" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  cargo +nightly test --offline --target "$TARGET" --test cfg --features extra

# The runtime's unit and integration tests, in a crate of their own for the
# same reason: the runtime's dev-dependency serde_derive needs that old
# proc-macro2. The crate compiles the runtime's sources as its library (so
# the unit tests run too) with the serde feature, and every test file that
# needs no dev-dependency; the doc tests and the serde tests are left to the
# plain cargo test.
runtime_dir="$build_dir/runtime-crate"
mkdir -p "$runtime_dir"
{
  cat <<TOML
# Written by scripts/asan_e2e.sh.
[package]
name = "quorvec-asan-runtime"
version = "0.1.0"
edition = "2021"
publish = false

[lib]
name = "quorvec"
path = "$ROOT/runtime/src/lib.rs"
doctest = false

[dependencies]
serde = { version = "1", optional = true, default-features = false, features = ["std"] }

[features]
serde = ["dep:serde"]

# As in runtime/Cargo.toml: the UTF-8 validator's checks against the standard
# library take most of a minute unoptimised under the sanitizer.
[profile.test]
opt-level = 1
TOML
  for test_file in "$ROOT"/runtime/tests/*.rs; do
    name="$(basename "$test_file" .rs)"
    if grep -qE '^use (serde|bincode)|serde_derive|serde_json::|bincode::' "$test_file"; then
      continue
    fi
    printf '\n[[test]]\nname = "%s"\npath = "%s"\n' "$name" "$test_file"
  done
  printf '\n[workspace]\n'
} >"$runtime_dir/Cargo.toml"

echo "running the runtime's tests (runtime/src, runtime/tests) with -Zsanitizer=address"
cd "$runtime_dir"
RUSTFLAGS="-Zsanitizer=address" \
  CARGO_TARGET_DIR="$build_dir" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  cargo +nightly test --offline --target "$TARGET" --features serde
