#!/usr/bin/env bash
# Makes a fresh Debian machine ready to build and test with cargo, without
# any registry but Debian's.
#
#   bash scripts/setup.sh [PKG...]
#                     run by hand: installs what is missing of the packages
#                     that the whole test command needs (QV_TEST_PACKAGES
#                     below), or of PKG..., and writes .cargo/config.toml;
#                     `bash scripts/setup.sh --help` says this.
#
# Sourced by scripts/test.sh, scripts/example.sh and the other scripts, it
# only defines what follows, and each script calls qv_setup with the
# packages it needs:
#
#   qv_setup PKG...   installs the Debian packages among PKG that are missing
#                     (and cargo and rustc when there are no such commands),
#                     then points cargo at Debian's packaged crates in a
#                     git-ignored .cargo/config.toml at the repository root.
#
# QV_NO_DEBIAN_REGISTRY=1 leaves .cargo/config.toml alone (for a machine that
# reaches crates.io). Expects `set -euo pipefail` and the repository root as
# the working directory.

# rustup's cargo lives in ~/.cargo/bin, which a non-login shell may not have.
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
export PATH

# The Debian packages of the whole test command (scripts/test.sh): the
# build tools, the compilers the core is tested with, GoogleTest and Google
# Benchmark, the packaged crates the tests use, and MinGW for the Windows
# compile check.
QV_TEST_PACKAGES=(
  cmake g++ libgtest-dev libbenchmark-dev
  g++-11 clang-13 clang libc++-dev libc++abi-dev
  librust-serde-dev librust-serde-derive-dev librust-serde-json-dev
  librust-bincode-dev librust-trybuild-dev
  g++-mingw-w64-x86-64
)

qv_setup() {
  local need_pkgs=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      need_pkgs+=("$pkg")
    fi
  done
  # cargo and rustc may come from rustup rather than Debian: only the commands count.
  command -v cargo >/dev/null 2>&1 || need_pkgs+=(cargo)
  command -v rustc >/dev/null 2>&1 || need_pkgs+=(rustc)
  if [ "${#need_pkgs[@]}" -gt 0 ]; then
    echo "installing: ${need_pkgs[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${need_pkgs[@]}"
  else
    echo "all packages present"
  fi

  # No registry but Debian's is reachable here: replace crates.io with the
  # directory of crates that the librust-*-dev packages install. trybuild
  # runs cargo in tests/e2e/target/tests/..., below this file, so it is
  # covered too.
  if [ "${QV_NO_DEBIAN_REGISTRY:-0}" = 1 ]; then
    echo "QV_NO_DEBIAN_REGISTRY=1: using cargo's own configuration"
    return
  fi
  local registry
  # awk reads dpkg's whole output, so no SIGPIPE can fail the pipeline.
  registry="$(dpkg -L librust-serde-dev 2>/dev/null |
    awk '!found && /\/registry\/serde-[0-9][^\/]*$/ { sub(/\/[^\/]*$/, ""); print; found = 1 }' || true)"
  registry="${registry:-/usr/share/cargo/registry}"
  [ -d "$registry" ] || { echo "Debian cargo registry not found at $registry" >&2; return 1; }
  mkdir -p .cargo
  cat > .cargo/config.toml <<TOML
# Written by scripts/setup.sh (git-ignored): crates come from Debian's packages.
[source.crates-io]
replace-with = "debian-packages"

[source.debian-packages]
directory = "$registry"

[net]
offline = true
TOML
  echo "crates-io -> $registry (.cargo/config.toml)"
}

# Run by hand rather than sourced: do the set-up at the repository root.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    -h | --help)
      cat <<'USAGE'
usage: bash scripts/setup.sh [PKG...]

Installs the Debian packages that are missing (with apt-get, through sudo
when not root) and writes a git-ignored .cargo/config.toml that points
cargo at Debian's packaged crates, offline. Without PKG, the packages of
the whole test command (scripts/test.sh). QV_NO_DEBIAN_REGISTRY=1 leaves
the cargo configuration alone. scripts/test.sh and scripts/example.sh do
this themselves; they source this file.
USAGE
      exit 0
      ;;
  esac
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  if [ "$#" -gt 0 ]; then qv_setup "$@"; else qv_setup "${QV_TEST_PACKAGES[@]}"; fi
fi
