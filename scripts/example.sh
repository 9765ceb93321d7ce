#!/usr/bin/env bash
# The main job: builds the proc macro (compiling the C++ core) and runs the
# records example. Needs no package registry: every dependency is a path.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
exec cargo run --offline --release --manifest-path "$ROOT/examples/records/Cargo.toml" "$@"
