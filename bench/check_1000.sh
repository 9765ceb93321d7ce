#!/usr/bin/env bash
# What the derive costs a user at `cargo check` time: a crate with 1000
# #[derive(ULE)] structs against the same crate with the expansion pasted in.
# Prints the median of 5 checks of each crate (dependencies prebuilt) and the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
expand=${QV_EXPAND:-$root/build/quorvec-expand}
[ -x "$expand" ] || { echo "build quorvec-expand first (cmake --build build)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=${N:-1000}
runs=${RUNS:-5}

. "$root/bench/user_crate.sh"
user_crate "$work/derived" derived "$root"
user_crate "$work/handwritten" handwritten "$root"
{
  echo "#![allow(dead_code)]"
  # The pasted expansion's empty statements would otherwise be linted in the
  # hand-written crate only (rustc does not lint macro output for them).
  echo "#![allow(redundant_semicolons)]"
  echo "use quorvec::ule::RawBytesULE;"
} | tee "$work/derived/src/lib.rs" > "$work/handwritten/src/lib.rs"
for i in $(seq 0 $((n - 1))); do
  def="#[repr(C, packed)] #[derive(Clone, Copy)] pub struct S$i { pub a: u8, pub b: bool, pub c: RawBytesULE<4>, pub d: i8 }"
  echo "#[derive(quorvec_derive::ULE)] $def" >> "$work/derived/src/lib.rs"
  echo "$def" >> "$work/handwritten/src/lib.rs"
  echo "$def" | "$expand" ULE >> "$work/handwritten/src/lib.rs"
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
check_once() {  # crate; prints seconds
  touch "$work/$1/src/lib.rs"
  s=$(date +%s.%N)
  (cd "$work/$1" && cargo check -q --offline >/dev/null 2>&1)
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
for c in derived handwritten; do (cd "$work/$c" && cargo check -q --offline); done  # dependencies
: > "$work/d.txt"; : > "$work/h.txt"
for _ in $(seq "$runs"); do  # interleaved, so that machine noise hits both alike
  check_once derived >> "$work/d.txt"
  check_once handwritten >> "$work/h.txt"
done
d=$(median < "$work/d.txt")
h=$(median < "$work/h.txt")
echo "cargo check, $n structs, median of $runs: derived ${d}s, hand-written ${h}s, ratio $(echo "scale=3; $d / $h" | bc)"
