#!/usr/bin/env bash
# The single test command of quorvec-derive (CI runs it through .ci/run).
#
#   1. installs the Debian packages the tests need, when missing (among them
#      the compilers the crate is tested with: g++ 11 and 12, clang++ 13 and
#      14, libc++);
#   2. points cargo at Debian's packaged crates (git-ignored .cargo/config.toml);
#   3. C++ core: CMake build + ctest, the tools checks (scripts/tools_test.sh),
#      the platform checks (scripts/platform_test.sh), then ctest under
#      ASan/UBSan;
#   4. cargo test of the runtime crate `quorvec`, without and with `serde`,
#      its doctests with the macros (feature derive), rustdoc of both crates
#      with -D warnings, the READMEs' Rust blocks (tests/readme), and the
#      runtime fuzz target's checks (fuzz/runtime, no fuzzer);
#      then the no_std static library of tests/nostd: built without std,
#      its checks run from C and under std (scripts/nostd.sh);
#   5. the proc-macro crate's own test (its Rust mirror of the C ABI against
#      src/abi/abi.h, through a C++ program built with the header), then
#      cargo test of tests/e2e (end-to-end tests and trybuild UI tests), then
#      of tests/cfg (conditional fields and variants), feature `extra` off
#      and on, of tests/shadowing (the macros in a module whose names hide
#      the standard ones), then
#      tests/lints, a user crate that denies the lints careful crates deny,
#      under clippy (pedantic, nursery) and rustdoc with -D warnings, in the
#      editions 2015 to 2024;
#   6. the e2e (tests/cfg in both configurations too) and runtime tests under
#      ASan with a nightly rustc, when present;
#   7. builds and runs the example (scripts/example.sh); the registry round
#      trip (scripts/package_test.sh: both crates packaged and verified, then
#      used from a local registry by a crate outside the repository); builds
#      the runtime benchmark (bench/Cargo.toml).
#
# Environment: QV_SKIP_SANITIZE=1 skips the sanitizer build;
# QV_NO_DEBIAN_REGISTRY=1 leaves .cargo/config.toml alone (for a machine that
# reaches crates.io). Exits non-zero on the first failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# shellcheck source=scripts/setup.sh
. "$ROOT/scripts/setup.sh"

JOBS="$(nproc 2>/dev/null || echo 2)"

section() {
  printf '\n==================== %s ====================\n' "$*"
}

# --- 1, 2. Packages and cargo registry ----------------------------------------
section "Packages and cargo registry"
qv_setup "${QV_TEST_PACKAGES[@]}"
cmake --version | head -n1
c++ --version | head -n1
cargo --version
rustc --version

# --- 3. C++ core --------------------------------------------------------------
section "C++: build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
section "C++: unit tests (ctest)"
ctest --test-dir build --output-on-failure --no-tests=error -j"$JOBS"
section "Tools: the build script (variables, compilers, jobserver), clang++, quorvec-expand (scripts/tools_test.sh)"
bash scripts/tools_test.sh
section "Platform: macOS's stack rule under a shim, the Windows branch with MinGW (scripts/platform_test.sh)"
bash scripts/platform_test.sh

if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  section "C++: build with ASan/UBSan (build-sanitize/)"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
  cmake --build build-sanitize -j"$JOBS"
  section "C++: unit tests with ASan/UBSan (ctest)"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$JOBS"
fi

# --- 4. Runtime crate ---------------------------------------------------------
section "Rust: runtime crate quorvec (cargo test, without and with the serde feature)"
cargo test --offline --manifest-path runtime/Cargo.toml
cargo test --offline --manifest-path runtime/Cargo.toml --features serde
section "Rust: the runtime's documentation with the macros (feature derive): doctests, and rustdoc of both crates with -D warnings"
# The examples of the module `derive` need the macros; those that serialise,
# serde as well (without it they are shown but not run).
cargo test --offline --manifest-path runtime/Cargo.toml --doc --features derive
cargo test --offline --manifest-path runtime/Cargo.toml --doc --features derive,serde
RUSTDOCFLAGS="-D warnings" cargo doc --offline --manifest-path runtime/Cargo.toml --no-deps
RUSTDOCFLAGS="-D warnings" cargo doc --offline --manifest-path runtime/Cargo.toml --no-deps --features derive,serde
RUSTDOCFLAGS="-D warnings" cargo doc --offline --no-deps
section "Rust: every Rust block of README.md and runtime/README.md as a doctest (tests/readme)"
cargo test --offline --manifest-path tests/readme/Cargo.toml --doc
cargo test --offline --manifest-path tests/readme/Cargo.toml --doc --features extra
section "Rust: the runtime fuzz target's checks on its seeds and their mutations (fuzz/runtime, without the fuzzer)"
cargo test --offline --manifest-path fuzz/runtime/Cargo.toml

section "Rust: no_std static library using the macros and the runtime without std (scripts/nostd.sh)"
bash scripts/nostd.sh

# --- 5. End-to-end and UI tests -----------------------------------------------
section "Rust: the bridge's mirror of the C ABI against src/abi/abi.h (cargo test --lib)"
cargo test --offline --lib
section "Rust: proc macro end-to-end and UI tests (tests/e2e)"
cargo test --offline --manifest-path tests/e2e/Cargo.toml

section "Rust: conditional fields and variants (tests/cfg), with the feature extra off and on"
cargo test --offline --manifest-path tests/cfg/Cargo.toml
cargo test --offline --manifest-path tests/cfg/Cargo.toml --features extra

section "Rust: the macros in a module whose own names hide the standard ones (tests/shadowing)"
cargo test --offline --manifest-path tests/shadowing/Cargo.toml

section "Rust: lint crate (tests/lints): clippy pedantic and nursery, rustdoc, -D warnings, editions 2015 to 2024"
cargo clippy --offline --manifest-path tests/lints/Cargo.toml --workspace -- \
  -D warnings -W clippy::pedantic -W clippy::nursery
RUSTDOCFLAGS="-D warnings" cargo doc --offline --manifest-path tests/lints/Cargo.toml --workspace --no-deps

section "Rust: VarULE, make_varule and conditional-field end-to-end tests and the runtime tests under AddressSanitizer (nightly, when present)"
bash scripts/asan_e2e.sh

# --- 6. Example ---------------------------------------------------------------
section "Rust: example (scripts/example.sh)"
bash scripts/example.sh

section "Packages: cargo package of both crates, a local registry, a user crate outside the repository (scripts/package_test.sh)"
bash scripts/package_test.sh

section "Rust: the runtime benchmark builds (bench/Cargo.toml; bench/run.sh runs it)"
cargo build --offline --manifest-path bench/Cargo.toml

section "All tests passed"
