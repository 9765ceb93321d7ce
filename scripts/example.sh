#!/usr/bin/env bash
# The main job: builds the proc macro (compiling the C++ core) and runs the
# records example. The example uses serde and serde_json, so on a machine
# without crates.io this first installs what is missing from Debian's
# packages and points cargo at them (scripts/setup.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
# shellcheck source=scripts/setup.sh
. "$ROOT/scripts/setup.sh"
qv_setup g++ librust-serde-dev librust-serde-derive-dev librust-serde-json-dev >&2
exec cargo run --offline --release --manifest-path "$ROOT/examples/records/Cargo.toml" "$@"
