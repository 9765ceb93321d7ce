#!/usr/bin/env bash
# Times a clean build of a small user crate that depends on quorvec-derive and
# quorvec (path dependencies on this repository): what a user pays the first
# time, the C++ core's compilation by build.rs included. Five builds from an
# empty target directory with `cargo build -j2` (the smallest machine has 2
# cores); prints each time and the median. No assertions.
#
# Usage: bash bench/clean_build.sh [runs]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-5}"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

. "$ROOT/bench/user_crate.sh"
user_crate "$WORK/user" clean-build-user "$ROOT"
cat > "$WORK/user/src/main.rs" <<'RS'
use std::borrow::Cow;

use quorvec::ule::{encode_varule_to_box, RawBytesULE, ULE};
use quorvec_derive::{make_varule, ULE};

#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct Sample {
    id: u8,
    valid: bool,
    value: RawBytesULE<4>,
}

#[derive(ULE, Clone, Copy)]
#[repr(transparent)]
struct Wrapped(RawBytesULE<2>);

#[make_varule(PersonULE)]
#[derive(PartialEq, Eq, PartialOrd, Ord)]
struct Person<'a> {
    age: u8,
    name: Cow<'a, str>,
}

fn main() {
    assert!(Sample::validate_bytes(&[1, 0, 2, 3, 4, 5]).is_ok());
    assert!(Wrapped::validate_bytes(&[1, 2]).is_ok());
    let person = Person { age: 3, name: Cow::Borrowed("ann") };
    let boxed: Box<PersonULE> = encode_varule_to_box(&person);
    assert!(Person::from(&*boxed) == person);
}
RS

cd "$WORK/user"
# Resolve (and lock) once, so that every timed run does the same work.
cargo generate-lockfile --offline >/dev/null 2>&1 || true

times=()
for i in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/target"
  start="$(date +%s.%N)"
  CARGO_TARGET_DIR="$WORK/target" cargo build --offline -j2 --quiet
  end="$(date +%s.%N)"
  t="$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.2f", a - b }')"
  times+=("$t")
  echo "run $i: ${t}s"
done

median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
echo "median of $RUNS clean builds (cargo build -j2): ${median}s"
