#!/usr/bin/env bash
# Times a clean build of a small user crate that depends on quorvec-derive and
# quorvec (path dependencies on this repository): what a user pays the first
# time, the C++ core's compilation by the build script included. Five builds
# from an empty target directory with `cargo build -j2` (the smallest machine
# has 2 cores; QV_JOBS=N builds with -jN instead); prints each time and the
# median.
# No assertions.
#
# The two crates come from a local registry of what `cargo package` makes of
# the working tree, as a user gets them from crates.io (built without
# incremental compilation); with QV_DEPS=path they are path dependencies
# instead, which cargo compiles incrementally, as for a developer of this
# repository.
#
# Usage: bash bench/clean_build.sh [runs]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS="${1:-5}"
JOBS="${QV_JOBS:-2}"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

. "$ROOT/bench/user_crate.sh"
DEPS="${QV_DEPS:-registry}"
user_crate "$WORK/user" clean-build-user "$ROOT" "$DEPS"
cat > "$WORK/user/src/main.rs" <<'RS'
use std::borrow::Cow;

use quorvec::ule::{encode_varule_to_box, AsULE, RawBytesULE, ULE, VarULE};
use quorvec_derive::{make_ule, make_varule, VarULE, ULE};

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

#[derive(VarULE)]
#[repr(C, packed)]
struct Series {
    sensor: u8,
    values: [RawBytesULE<2>],
}

#[make_ule(PointULE)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct Point {
    x: u16,
    y: i32,
}

#[make_varule(PersonULE)] // make_varule
#[derive(PartialEq, Eq, PartialOrd, Ord)] // make_varule
struct Person<'a> { // make_varule
    age: u8, // make_varule
    name: Cow<'a, str>, // make_varule
} // make_varule

fn main() {
    assert!(Sample::validate_bytes(&[1, 0, 2, 3, 4, 5]).is_ok());
    assert!(Wrapped::validate_bytes(&[1, 2]).is_ok());
    assert!(Series::parse_bytes(&[7, 1, 0, 2, 0]).is_ok());
    let point = Point { x: 1, y: -2 };
    assert!(Point::from_unaligned(point.to_unaligned()) == point);
    let person = Person { age: 3, name: Cow::Borrowed("ann") }; // make_varule
    let boxed: Box<PersonULE> = encode_varule_to_box(&person); // make_varule
    assert!(Person::from(&*boxed) == person); // make_varule
}
RS

# With QV_BASE=DIR (a checkout of another version of this repository) the
# same crate is also built against that version, the runs interleaved, for a
# before/after ratio from one run. A version without make_varule builds the
# crate without the lines marked `// make_varule`.
crates=(user)
if [ -n "${QV_BASE:-}" ]; then
  user_crate "$WORK/base" clean-build-user "$QV_BASE" "$DEPS"
  if [ -d "$QV_BASE/src/make_varule" ]; then
    cp "$WORK/user/src/main.rs" "$WORK/base/src/main.rs"
  else
    grep -v '// make_varule$' "$WORK/user/src/main.rs" |
      sed 's/encode_varule_to_box, //; s/make_varule, //; s/^use std::borrow::Cow;$//' >"$WORK/base/src/main.rs"
  fi
  crates+=(base)
fi
for c in "${crates[@]}"; do
  # Resolve (and lock) once, so that every timed run does the same work.
  (cd "$WORK/$c" && cargo generate-lockfile --offline >/dev/null 2>&1) || true
  : >"$WORK/$c.times"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for i in $(seq 1 "$RUNS"); do
  for c in "${crates[@]}"; do
    rm -rf "$WORK/target"
    start="$(date +%s.%N)"
    (cd "$WORK/$c" && CARGO_TARGET_DIR="$WORK/target" cargo build --offline -j"$JOBS" --quiet --timings)
    cp "$WORK/target/cargo-timings/cargo-timing.html" "$WORK/$c.html"
    end="$(date +%s.%N)"
    t="$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.2f", a - b }')"
    echo "$t" >>"$WORK/$c.times"
    echo "run $i ($c): ${t}s"
  done
done

# Where the time of the last run went, per unit of work as cargo's timing
# report gives it (start and duration in seconds).
for c in "${crates[@]}"; do
  echo "last run ($c):"
  python3 - "$WORK/$c.html" <<'PY' || true
import json, re, sys
text = open(sys.argv[1]).read()
units = json.loads(re.search(r"const UNIT_DATA = (\[.*?\]);", text, re.S).group(1))
for u in units:
    print(f"  {u['name']:16} {u.get('target', '').strip():22} start {u['start']:5.2f}  {u['duration']:5.2f}s")
PY
done
echo "median of $RUNS clean builds (cargo build -j$JOBS, $DEPS dependencies): $(median <"$WORK/user.times")s"
if [ -n "${QV_BASE:-}" ]; then
  b=$(median <"$WORK/base.times")
  echo "QV_BASE: median ${b}s; this version against it $(echo "scale=3; $(median <"$WORK/user.times") / $b" | bc)"
fi
