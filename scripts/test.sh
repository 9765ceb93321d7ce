#!/usr/bin/env bash
# The single test command of quorvec-derive (CI runs it through .ci/run).
#
#   1. installs the Debian packages the tests need, when missing;
#   2. points cargo at Debian's packaged crates (git-ignored .cargo/config.toml);
#   3. C++ core: CMake build + ctest, then the same under ASan/UBSan;
#   4. cargo test of the runtime crate `quorvec`, without and with `serde`;
#   5. cargo test of tests/e2e (end-to-end tests and trybuild UI tests);
#   6. builds and runs the example (scripts/example.sh).
#
# Environment: QV_SKIP_SANITIZE=1 skips the sanitizer build;
# QV_NO_DEBIAN_REGISTRY=1 leaves .cargo/config.toml alone (for a machine that
# reaches crates.io). Exits non-zero on the first failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# rustup's cargo lives in ~/.cargo/bin, which a non-login shell may not have.
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
export PATH

JOBS="$(nproc 2>/dev/null || echo 2)"

section() {
  printf '\n==================== %s ====================\n' "$*"
}

# --- 1. Packages --------------------------------------------------------------
section "Packages"
need_pkgs=()
for pkg in cmake g++ libgtest-dev libbenchmark-dev \
  librust-serde-dev librust-serde-derive-dev librust-serde-json-dev \
  librust-bincode-dev librust-trybuild-dev; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    need_pkgs+=("$pkg")
  fi
done
# cargo and rustc may come from rustup rather than Debian: only the commands count.
command -v cargo >/dev/null 2>&1 || need_pkgs+=(cargo)
command -v rustc >/dev/null 2>&1 || need_pkgs+=(rustc)
if [ "${#need_pkgs[@]}" -gt 0 ]; then
  echo "installing: ${need_pkgs[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${need_pkgs[@]}"
else
  echo "all packages present"
fi
cmake --version | head -n1
c++ --version | head -n1
cargo --version
rustc --version

# --- 2. Cargo registry --------------------------------------------------------
# No registry but Debian's is reachable here: replace crates.io with the
# directory of crates that the librust-*-dev packages install. trybuild runs
# cargo in tests/e2e/target/tests/..., below this file, so it is covered too.
section "Cargo registry"
if [ "${QV_NO_DEBIAN_REGISTRY:-0}" != 1 ]; then
  # awk reads dpkg's whole output, so no SIGPIPE can fail the pipeline.
  registry="$(dpkg -L librust-serde-dev 2>/dev/null |
    awk '!found && /\/registry\/serde-[0-9][^\/]*$/ { sub(/\/[^\/]*$/, ""); print; found = 1 }' || true)"
  registry="${registry:-/usr/share/cargo/registry}"
  [ -d "$registry" ] || { echo "Debian cargo registry not found at $registry" >&2; exit 1; }
  mkdir -p .cargo
  cat > .cargo/config.toml <<TOML
# Written by scripts/test.sh (git-ignored): crates come from Debian's packages.
[source.crates-io]
replace-with = "debian-packages"

[source.debian-packages]
directory = "$registry"

[net]
offline = true
TOML
  echo "crates-io -> $registry (.cargo/config.toml)"
else
  echo "QV_NO_DEBIAN_REGISTRY=1: using cargo's own configuration"
fi

# --- 3. C++ core --------------------------------------------------------------
section "C++: build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
section "C++: unit tests (ctest)"
ctest --test-dir build --output-on-failure --no-tests=error -j"$JOBS"
section "Tools: build.rs compiler messages, clang++, quorvec-expand (scripts/tools_test.sh)"
bash scripts/tools_test.sh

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

# --- 5. End-to-end and UI tests -----------------------------------------------
section "Rust: proc macro end-to-end and UI tests (tests/e2e)"
cargo test --offline --manifest-path tests/e2e/Cargo.toml

section "Rust: end-to-end VarULE tests under AddressSanitizer (nightly, when present)"
bash scripts/asan_e2e.sh

# --- 6. Example ---------------------------------------------------------------
section "Rust: example (scripts/example.sh)"
bash scripts/example.sh

section "All tests passed"
