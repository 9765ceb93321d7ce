#!/usr/bin/env bash
# What a macro costs a user at `cargo check` time: a crate of N (1000) items
# using the macro against the same crate with the macro's output (from
# quorvec-expand) written out instead. Each variant is one macro:
#   ULE          #[derive(ULE)] on a packed struct of four fields
#   VarULE       #[derive(VarULE)] on a packed struct of three sized fields
#                and a slice of RawBytesULE<2>
#   make_ule     #[make_ule(..ULE)] on a plain struct of four fields
#   make_varule  #[make_varule(..ULE)] on a struct of three sized fields and a
#                Cow<str> (only when the core has that macro)
# Every crate is touched and checked RUNS (5) times, all crates of a variant
# interleaved so that machine noise hits them alike, dependencies built
# beforehand. Prints the medians of wall time and of CPU time (user + system)
# and their ratios. With QV_BASE=DIR (a checkout of another version of this
# repository) a third crate uses that version's macros, for a before/after
# ratio from the same run. With QV_CALLGRIND=1 each crate is instead
# checked once, non-incrementally, with rustc under callgrind, and the figures
# are instruction counts, which the machine's load does not change (use a
# smaller N: callgrind runs rustc about fifty times slower). With QV_PERF=1
# each crate is touched and checked RUNS times, interleaved and incremental
# as cargo runs it by default (what an editor's check on save does), and the
# figures are the medians of the user-space instructions of the whole
# `cargo check` (`perf stat -e instructions:u`, cargo and rustc together).
# QV_KEEP=1 keeps the crates and prints where. No assertions.
#
# Usage: bash bench/check_1000.sh [VARIANT...]   (default: every variant)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -d "${HOME:-/root}/.cargo/bin" ]; then PATH="${HOME:-/root}/.cargo/bin:$PATH"; fi
expand=${QV_EXPAND:-$root/build/quorvec-expand}
[ -x "$expand" ] || { echo "build quorvec-expand first (cmake --build build)"; exit 1; }
base=${QV_BASE:-}
work=$(mktemp -d)
# QV_KEEP=1 leaves the crates in place (for profiling them), and says where.
if [ -n "${QV_KEEP:-}" ]; then trap 'echo "crates kept in $work" >&2' EXIT; else trap 'rm -rf "$work"' EXIT; fi
n=${N:-1000}
runs=${RUNS:-5}
variants=("$@")
if [ ${#variants[@]} -eq 0 ]; then
  variants=(ULE VarULE make_ule)
  if echo "struct S<'a> { a: u8, b: Cow<'a, str> }" | "$expand" make_varule --args SULE >/dev/null 2>&1; then
    variants+=(make_varule)
  fi
fi

. "$root/bench/user_crate.sh"

# The item i of a variant as written by a user (without the macro) and the
# macro invocation put before it.
item() {  # variant i
  case $1 in
    ULE) echo "#[repr(C, packed)] #[derive(Clone, Copy)] pub struct S$2 { pub a: u8, pub b: bool, pub c: RawBytesULE<4>, pub d: i8 }" ;;
    VarULE) echo "#[repr(C, packed)] pub struct S$2 { pub a: u8, pub b: RawBytesULE<4>, pub c: bool, pub rest: [RawBytesULE<2>] }" ;;
    make_ule) echo "#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)] pub struct S$2 { pub a: u8, pub b: bool, pub c: u32, pub d: i8 }" ;;
    make_varule) echo "#[derive(Clone, PartialEq, Eq, PartialOrd, Ord)] pub struct S$2<'a> { pub a: u8, pub b: bool, pub c: u32, pub d: Cow<'a, str> }" ;;
    *) echo "unknown variant $1" >&2; exit 2 ;;
  esac
}
invocation() {  # variant i
  case $1 in
    ULE) echo "#[derive(quorvec_derive::ULE)]" ;;
    VarULE) echo "#[derive(quorvec_derive::VarULE)]" ;;
    make_ule) echo "#[quorvec_derive::make_ule(S$2ULE)]" ;;
    make_varule) echo "#[quorvec_derive::make_varule(S$2ULE)]" ;;
  esac
}
# The written-out form: a derive's output follows the item; an attribute
# macro's output replaces it.
written_out() {  # variant i
  local def
  def=$(item "$1" "$2")
  case $1 in
    ULE | VarULE) echo "$def"; echo "$def" | "$expand" "$1" ;;
    *) echo "$def" | "$expand" "$1" --args "S$2ULE" ;;
  esac
}

# Under QV_CALLGRIND, cargo runs rustc through this wrapper, which puts only
# the benchmark crates' own compilation under callgrind.
cat > "$work/rustc_wrapper.sh" <<'SH'
#!/usr/bin/env bash
for a in "$@"; do
  case $a in derived | handwritten | base)
    if [ "$prev" = --crate-name ]; then
      exec valgrind --tool=callgrind --callgrind-out-file="$QV_CG_OUT" "$@" 2>/dev/null
    fi ;;
  esac
  prev=$a
done
exec "$@"
SH
chmod +x "$work/rustc_wrapper.sh"
instructions() {  # crate dir; prints rustc's instruction count
  touch "$1/src/lib.rs"
  (cd "$1" && QV_CG_OUT="$1/cg.out" RUSTC_WRAPPER="$work/rustc_wrapper.sh" CARGO_INCREMENTAL=0 \
    cargo check -q --offline -j2 >/dev/null 2>&1)
  awk '/^summary:/ {print $2}' "$1/cg.out"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
perf_once() {  # crate dir; appends the check's user-space instructions to dir/instr.txt
  touch "$1/src/lib.rs"
  (cd "$1" && perf stat -x, -e instructions:u -o "$1/perf.txt" -- cargo check -q --offline -j2 >/dev/null 2>&1)
  awk -F, '$3 ~ /^instructions/ {print $1}' "$1/perf.txt" >> "$1/instr.txt"
}
mega() { echo "scale=1; $1 / 1000000" | bc; }
check_once() {  # crate dir; appends "wall cpu" to dir/times.txt
  touch "$1/src/lib.rs"
  (cd "$1" && /usr/bin/time -f "%e %U %S" -o "$1/time.txt" cargo check -q --offline -j2 >/dev/null 2>&1)
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$1/time.txt" >> "$1/times.txt"
}

for v in "${variants[@]}"; do
  crates=(derived handwritten)
  [ -n "$base" ] && crates+=(base)
  for c in "${crates[@]}"; do
    from=$root
    [ "$c" = base ] && from=$base
    user_crate "$work/$v/$c" "$c" "$from"
    # The crates resolve their dependencies as this checkout does (its
    # registry, offline), wherever the temporary directory is.
    if [ -f "$root/.cargo/config.toml" ]; then
      mkdir -p "$work/$v/$c/.cargo"
      cp "$root/.cargo/config.toml" "$work/$v/$c/.cargo/"
    fi
    {
      echo "#![allow(dead_code, unused_imports)]"
      # Lints that the written-out expansion would otherwise raise in that
      # crate only, since rustc does not run them on macro output: empty
      # statements, and make_varule's unused closure argument and `mut`
      # and its per-type size constant. Rendering thousands of warnings
      # would be timed along with the check.
      echo "#![allow(redundant_semicolons, unused_variables, unused_mut, non_upper_case_globals)]"
      echo "use quorvec::ule::RawBytesULE;"
      echo "use std::borrow::Cow;"
    } > "$work/$v/$c/src/lib.rs"
  done
  for i in $(seq 0 $((n - 1))); do
    written_out "$v" "$i" >> "$work/$v/handwritten/src/lib.rs"
    line="$(invocation "$v" "$i") $(item "$v" "$i")"
    echo "$line" >> "$work/$v/derived/src/lib.rs"
    [ -n "$base" ] && echo "$line" >> "$work/$v/base/src/lib.rs"
  done
  if [ -n "${QV_CALLGRIND:-}" ]; then
    for c in "${crates[@]}"; do  # dependencies, and a first check that must pass
      (cd "$work/$v/$c" && RUSTC_WRAPPER="$work/rustc_wrapper.sh" QV_CG_OUT=/dev/null CARGO_INCREMENTAL=0 cargo check -q --offline -j2)
    done
    di=$(instructions "$work/$v/derived") hi=$(instructions "$work/$v/handwritten")
    echo "$v: rustc instructions, $n items: derived $di, written out $hi, ratio $(echo "scale=4; $di / $hi" | bc)"
    if [ -n "$base" ]; then
      bi=$(instructions "$work/$v/base")
      echo "$v: QV_BASE derived $bi, ratio to written out $(echo "scale=4; $bi / $hi" | bc);" \
        "this version against it $(echo "scale=4; $di / $bi" | bc)"
    fi
    continue
  fi
  for c in "${crates[@]}"; do  # dependencies, and a first check that must pass
    (cd "$work/$v/$c" && cargo check -q --offline -j2)
    : > "$work/$v/$c/times.txt"
    : > "$work/$v/$c/instr.txt"
  done
  if [ -n "${QV_PERF:-}" ]; then
    for _ in $(seq "$runs"); do
      for c in "${crates[@]}"; do perf_once "$work/$v/$c"; done
    done
    di=$(median < "$work/$v/derived/instr.txt") hi=$(median < "$work/$v/handwritten/instr.txt")
    echo "$v: incremental cargo check, $n items, instructions:u, median of $runs: derived $(mega "$di") M," \
      "written out $(mega "$hi") M, ratio $(echo "scale=4; $di / $hi" | bc)"
    if [ -n "$base" ]; then
      bi=$(median < "$work/$v/base/instr.txt")
      echo "$v: QV_BASE derived $(mega "$bi") M, ratio to written out $(echo "scale=4; $bi / $hi" | bc);" \
        "this version against it $(echo "scale=4; $di / $bi" | bc)"
    fi
    continue
  fi
  for _ in $(seq "$runs"); do
    for c in "${crates[@]}"; do check_once "$work/$v/$c"; done
  done
  med() { cut -d' ' -f"$2" "$work/$v/$1/times.txt" | median; }
  dw=$(med derived 1) dc=$(med derived 2) hw=$(med handwritten 1) hc=$(med handwritten 2)
  echo "$v: cargo check, $n items, median of $runs: derived ${dw}s (cpu ${dc}s), written out ${hw}s (cpu ${hc}s)," \
    "ratio $(echo "scale=3; $dw / $hw" | bc) (cpu $(echo "scale=3; $dc / $hc" | bc))"
  if [ -n "$base" ]; then
    bw=$(med base 1) bc_=$(med base 2)
    echo "$v: QV_BASE derived ${bw}s (cpu ${bc_}s), ratio to written out $(echo "scale=3; $bw / $hw" | bc)" \
      "(cpu $(echo "scale=3; $bc_ / $hc" | bc)); this version against it $(echo "scale=3; $dw / $bw" | bc)" \
      "(cpu $(echo "scale=3; $dc / $bc_" | bc))"
  fi
done
