#!/usr/bin/env bash
# Tests the tools around the macros as a developer meets them:
#
#   1. build.rs and the C++ compiler: with CXX naming a missing program, with
#      CXX naming a compiler that rejects -std=c++20, and without CXX on a
#      PATH lacking c++ (the message names every compiler tried, in order),
#      the build fails with exactly one message naming the compilers we
#      support and CXX; without c++ but with g++ on PATH it builds with g++,
#      and with clang++ alone (when installed) with clang++;
#   2. the core under clang++ (-fsyntax-only over every source), when
#      clang++ is installed: the README promises g++ 12 and clang++ 14;
#   3. quorvec-expand --check: the compile errors of an expansion as rustc
#      reports them, and the exit codes of every form;
#   4. quorvec-expand's formatted output against rustfmt (when installed),
#      over every item of tests/e2e and examples that carries one of the
#      macros. The text must be rustfmt's own, except for the token rewrites
#      rustfmt makes that an expansion cannot: rustfmt adds trailing commas
#      to lists it lays out one item a line (and drops one from a list on one
#      line), drops the `::` before generic arguments in a type, drops an
#      empty `;` after a block statement and merges consecutive #[derive]
#      attributes, while the formatted text keeps the expansion's tokens
#      exactly. Each case that differs only by those rewrites is listed with
#      the rewrites found; any other difference fails.
#
# Environment: QV_TOOLS_TARGET_DIR overrides the cargo target directory of
# part 1's failing builds (default target/tools-test, git-ignored; the
# builds that must succeed use fresh directories). Uses build/quorvec-expand,
# configuring and building it when missing. Runs every check, then exits
# non-zero when any failed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
if [ -d "${HOME:-/root}/.cargo/bin" ]; then
  PATH="${HOME:-/root}/.cargo/bin:$PATH"
fi
export PATH

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
TARGET_DIR="${QV_TOOLS_TARGET_DIR:-$ROOT/target/tools-test}"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_in TEXT_FILE NEEDLE...: every needle occurs in the file.
expect_in() {
  local file="$1"
  shift
  local needle
  for needle in "$@"; do
    grep -qF -- "$needle" "$file" || fail "$(basename "$file") lacks: $needle"
  done
}

# --- 1. build.rs and the C++ compiler ---------------------------------------
echo "--- build.rs: compiler probe messages"

# Builds the proc-macro crate with the given environment (env(1) arguments);
# its output goes to $WORK/$name.log. Succeeds when cargo does.
build_with() {
  local name="$1"
  shift
  env "$@" CARGO_TARGET_DIR="$TARGET_DIR" \
    cargo build --offline --quiet --manifest-path "$ROOT/Cargo.toml" -p quorvec-derive >"$WORK/$name.log" 2>&1
}

# A build that must fail with our one message: the common parts, then the
# parts given.
expect_probe_failure() {
  local name="$1"
  shift
  local log="$WORK/$name.log"
  expect_in "$log" "quorvec-derive needs a C++20 compiler (g++ 12 or clang++ 14, or newer)" \
    "set CXX to such a compiler" "CXX=g++-12 cargo build" "$@"
  local count
  count="$(grep -c 'quorvec-derive needs a C++20 compiler' "$log" || true)"
  [ "$count" = 1 ] || fail "$name: the message appears $count times, not once"
  if grep -q 'failed to compile\|compiling .* failed' "$log"; then
    fail "$name: the core was compiled after a failed probe"
  fi
}

# A compiler that refuses C++20, as g++ 9 does.
cat >"$WORK/oldcxx" <<'SH'
#!/bin/sh
for a in "$@"; do
  case "$a" in
    --version) echo "oldcxx (Fake) 9.4.0"; exit 0 ;;
    -std=c++20) echo "oldcxx: error: unrecognized command-line option '-std=c++20'; did you mean '-std=c++2a'?" >&2; exit 1 ;;
  esac
done
exit 0
SH
chmod +x "$WORK/oldcxx"

if build_with missing CXX="$WORK/no-such-c++"; then
  fail "a missing CXX built"
else
  expect_probe_failure missing "CXX=\`$WORK/no-such-c++\` is not one" "\`$WORK/no-such-c++\`: not found"
fi

if build_with rejecting CXX="$WORK/oldcxx"; then
  fail "a compiler without C++20 built"
else
  expect_probe_failure rejecting "\`$WORK/oldcxx\`: does not compile C++20 with -std=c++20 (it is oldcxx (Fake) 9.4.0)" \
    "unrecognized command-line option '-std=c++20'"
fi

# A PATH with every program of the real one except the C++ compilers, into
# which each case links the compilers it wants.
make_path() {
  local dir="$1"
  mkdir -p "$dir"
  local d f
  IFS=: read -r -a dirs <<<"$PATH"
  for d in "${dirs[@]}"; do
    [ -d "$d" ] || continue
    for f in "$d"/*; do
      local name="${f##*/}"
      case "$name" in c++ | g++ | clang++) continue ;; esac
      [ -e "$dir/$name" ] || ln -s "$f" "$dir/$name" 2>/dev/null || true
    done
  done
}
make_path "$WORK/path-none"
ln -s "$WORK/oldcxx" "$WORK/path-none/g++"
if build_with fallback-none -u CXX PATH="$WORK/path-none"; then
  fail "a PATH without a C++20 compiler built"
else
  expect_probe_failure fallback-none "none was found (CXX is not set)" "\`c++\`: not found" \
    "\`g++\`: does not compile C++20" "\`clang++\`: not found"
  # The compilers are tried in the documented order.
  order="$(grep -o '`c++`\|`g++`\|`clang++`' "$WORK/fallback-none.log" | tr '\n' ' ')"
  [ "$order" = '`c++` `g++` `clang++` ' ] || fail "compilers tried in the order $order"
fi

# fallback_build NAME COMPILER: on a PATH whose only C++ compiler is
# COMPILER (a wrapper that logs its calls, then runs the real one), in a
# fresh target directory, the build succeeds and uses that compiler.
fallback_build() {
  local name="$1" compiler="$2"
  local real
  real="$(command -v "$compiler")"
  make_path "$WORK/path-$name"
  cat >"$WORK/path-$name/$compiler" <<SH
#!/bin/sh
echo "\$*" >>"$WORK/$name-calls.log"
exec "$real" "\$@"
SH
  chmod +x "$WORK/path-$name/$compiler"
  if env -u CXX PATH="$WORK/path-$name" CARGO_TARGET_DIR="$WORK/target-$name" \
    cargo build --offline --quiet --manifest-path "$ROOT/Cargo.toml" -p quorvec-derive >"$WORK/$name.log" 2>&1; then
    if grep -q -- '-fsyntax-only' "$WORK/$name-calls.log" 2>/dev/null &&
      grep -q -- ' -c ' "$WORK/$name-calls.log" 2>/dev/null; then
      echo "ok: with $compiler the only C++ compiler on PATH, the core builds with it"
    else
      fail "$name: the build did not run $compiler for the probe and the core"
    fi
  else
    fail "$name: with $compiler the only C++ compiler on PATH the build failed:"
    tail -n 20 "$WORK/$name.log" >&2
  fi
}
for compiler in g++ clang++; do
  if command -v "$compiler" >/dev/null 2>&1; then
    fallback_build "fallback-${compiler%++}" "$compiler"
  else
    echo "skipped: the $compiler fallback build ($compiler is not installed)"
  fi
done
[ "$failures" = 0 ] && echo "ok: build.rs messages"

# --- 2. The core under clang++ ----------------------------------------------
echo "--- the core under clang++ (-fsyntax-only)"
if command -v clang++ >/dev/null 2>&1; then
  clang++ --version | head -n1
  unity="$WORK/unity.cpp"
  : >"$unity"
  while IFS= read -r line; do
    line="${line%%#*}"
    line="$(echo "$line" | tr -d '[:space:]')"
    [ -n "$line" ] && echo "#include \"$ROOT/$line\"" >>"$unity"
  done <"$ROOT/src/sources.txt"
  if clang++ -std=c++20 -fsyntax-only -Wall -Wextra -I "$ROOT/src" "$unity"; then
    echo "ok: the core compiles with clang++"
  else
    fail "the core does not compile with clang++"
  fi
else
  echo "skipped: clang++ is not installed"
fi

# --- 3. quorvec-expand --check ----------------------------------------------
echo "--- quorvec-expand --check"
EXPAND="$ROOT/build/quorvec-expand"
if [ ! -x "$EXPAND" ]; then
  [ -f "$ROOT/build/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
  cmake --build "$ROOT/build" --target quorvec-expand -j2 >/dev/null
fi

# run_expand NAME ARGS...: runs the tool, keeping stdout, stderr and the status.
run_expand() {
  local name="$1"
  shift
  set +e
  "$EXPAND" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
  echo $? >"$WORK/$name.rc"
  set -e
}
expect_rc() {
  local rc
  rc="$(cat "$WORK/$1.rc")"
  [ "$rc" = "$2" ] || fail "$1: exit status $rc, expected $2"
}
expect_text() {
  if ! diff -u "$3" "$WORK/$1.$2" >"$WORK/$1.diff"; then
    fail "$1: unexpected $2:"
    cat "$WORK/$1.diff" >&2
  fi
}

cat >"$WORK/repr.rs" <<'RS'
/// Readings.
#[repr(C)]
pub struct Reading {
	sensor: u8,
}
RS
cat >"$WORK/expected-repr.err" <<TXT
$WORK/repr.rs:1:1: error: derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type
1 | /// Readings.
  | ^^^^^^^^^^^^^

error: aborting due to 1 previous error
TXT
run_expand check-repr --check ULE "$WORK/repr.rs"
expect_rc check-repr 1
expect_text check-repr err "$WORK/expected-repr.err"
[ -s "$WORK/check-repr.out" ] && fail "check-repr: --check printed the expansion"

# An error in the attribute's arguments is shown in them.
printf 'struct Point { x: u16 }\n' >"$WORK/point.rs"
cat >"$WORK/expected-args.err" <<'TXT'
--args:1:9: error: unexpected token
1 | PointULE, Extra
  |         ^

error: aborting due to 1 previous error
TXT
run_expand check-args --check make_ule --args 'PointULE, Extra' "$WORK/point.rs"
expect_rc check-args 1
expect_text check-args err "$WORK/expected-args.err"

# Standard input is named as rustc names it; the carets sit under the span.
cat >"$WORK/expected-stdin.err" <<'TXT'
<stdin>:1:28: error: derive(VarULE) must be applied to a struct without any generics
1 | #[repr(C, packed)] struct S<T> { a: [T] }
  |                            ^

error: aborting due to 1 previous error
TXT
set +e
printf '#[repr(C, packed)] struct S<T> { a: [T] }\n' | "$EXPAND" --check VarULE >"$WORK/check-stdin.out" 2>"$WORK/check-stdin.err"
echo $? >"$WORK/check-stdin.rc"
set -e
expect_rc check-stdin 1
expect_text check-stdin err "$WORK/expected-stdin.err"

printf '#[repr(C, packed)]\nstruct Ok1 { a: u8, b: bool }\n' >"$WORK/ok.rs"
run_expand check-ok --check ULE "$WORK/ok.rs"
expect_rc check-ok 0
[ -s "$WORK/check-ok.out" ] || [ -s "$WORK/check-ok.err" ] && fail "check-ok: output for a clean expansion"

# Without --check the exit codes stay: 0 for any output (errors included),
# 2 for unreadable input.
run_expand plain-error ULE "$WORK/repr.rs"
expect_rc plain-error 0
expect_in "$WORK/plain-error.out" '::core::compile_error! { "derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type" }'
run_expand unreadable --check ULE "$WORK/no-such-file.rs"
expect_rc unreadable 2
printf 'struct "unterminated\n' >"$WORK/unterminated.rs"
run_expand unterminated --check ULE "$WORK/unterminated.rs"
expect_rc unterminated 2
run_expand both --raw --check ULE "$WORK/ok.rs"
expect_rc both 2

# --raw keeps the one-line form; the default is formatted, one item per group.
run_expand raw --raw ULE "$WORK/ok.rs"
run_expand formatted ULE "$WORK/ok.rs"
[ "$(wc -l <"$WORK/raw.out")" = 1 ] || fail "--raw printed more than one line"
grep -q '^unsafe impl quorvec::ule::ULE for Ok1 {$' "$WORK/formatted.out" || fail "the formatted expansion lacks its impl line"
grep -q '^        const SIZE: usize = ::core::mem::size_of::<Ok1>();$' "$WORK/formatted.out" ||
  fail "the formatted expansion lacks its indented statements"
# An input nested as deep as the parser refuses runs on the large-stack
# thread as it does in rustc: the error, not a stack overflow.
{
  printf 'struct Deep { a: '
  printf 'Vec<%.0s' $(seq 100000)
  printf 'u8'
  printf '>%.0s' $(seq 100000)
  printf ' }\n'
} >"$WORK/deep.rs"
run_expand deep ULE "$WORK/deep.rs"
expect_rc deep 0
expect_in "$WORK/deep.out" '::core::compile_error! { "nesting is too deep" }'
[ "$failures" = 0 ] && echo "ok: quorvec-expand --check and exit codes"

# --- 4. Formatted expansions against rustfmt ---------------------------------
echo "--- formatted expansions against rustfmt"
if ! command -v rustfmt >/dev/null 2>&1 || ! rustfmt --version >/dev/null 2>&1; then
  echo "skipped: rustfmt is not installed"
else
  rustfmt --version
  # Splits Rust sources into the items that carry one of the macros: for
  # each a line "@@item", MACRO, ARGS ("-" for none) and FILE:LINE separated
  # by tabs, the item's lines without the macro's own attribute, then
  # "@@end". Items inside macro_rules (any `$`) are left out. Braces are
  # counted without regard to strings and comments, which these files keep
  # free of braces.
  cat >"$WORK/items.awk" <<'AWK'
function reset() { n = 0; in_item = 0; depth = 0; opened = 0; delete skip }
function emit(   i, macro, args, line, attr) {
  macro = ""; args = ""
  for (i = 0; i < n; i++) if (buf[i] ~ /\$/) { reset(); return }
  for (i = 0; i < n; i++) {
    line = buf[i]
    if (macro == "" && match(line, /#\[make_(var)?ule\([^)]*\)\]/)) {
      attr = substr(line, RSTART + 2, RLENGTH - 3)
      macro = substr(attr, 1, index(attr, "(") - 1)
      args = substr(attr, index(attr, "(") + 1); sub(/\)$/, "", args); skip[i] = 1
    } else if (macro == "" && line ~ /#\[derive\(/ && line ~ /[(, ]VarULE[,) ]/) {
      macro = "VarULE"; skip[i] = 1
    } else if (macro == "" && line ~ /#\[derive\(/ && line ~ /[(, ]ULE[,) ]/) {
      macro = "ULE"; skip[i] = 1
    }
  }
  if (macro != "") {
    printf "@@item\t%s\t%s\t%s:%d\n", macro, (args == "" ? "-" : args), FILENAME, first
    for (i = 0; i < n; i++) if (!(i in skip)) print buf[i]
    print "@@end"
  }
  reset()
}
FNR == 1 { reset() }
{
  line = $0
  if (!in_item) {
    if (line ~ /^[ \t]*(\/\/\/|#\[)/) { if (n == 0) first = FNR; buf[n++] = line; next }
    if (n > 0 && line ~ /^[ \t]*(pub(\([^)]*\))?[ \t]+)?(struct|enum|union)[ \t]/) in_item = 1
    else { reset(); next }
  }
  buf[n++] = line
  t = line; opens = gsub(/\{/, "", t); t = line; closes = gsub(/\}/, "", t)
  depth += opens - closes
  if (opens > 0) opened = 1
  if ((opened && depth <= 0) || (!opened && line ~ /;[ \t]*$/)) emit()
}
AWK
  # Undoes rustfmt's token rewrites, for a comparison by layout alone: a
  # comma ending a line or before a `)` goes, a run of `;` ending a line
  # becomes one, `::<` becomes `<` (rustfmt drops the `::` of generic
  # arguments in a type), and consecutive #[derive(...)] lines at one
  # indentation become one.
  cat >"$WORK/layout.awk" <<'AWK'
function flush() { if (pending != "") print pending; pending = ""; pending_indent = "" }
{
  line = $0
  sub(/,[ \t]*$/, "", line)
  gsub(/,[ \t]*\)/, ")", line)
  gsub(/::</, "<", line)
  while (line ~ /;;[ \t]*$/) sub(/;;[ \t]*$/, ";", line)
  if (match(line, /^[ \t]*#\[derive\(/)) {
    indent = substr(line, 1, RLENGTH - 9)
    body = substr(line, RLENGTH + 1); sub(/\)\][ \t]*$/, "", body)
    if (pending != "" && indent == pending_indent) sub(/\)\]$/, ", " body ")]", pending)
    else { flush(); pending = indent "#[derive(" body ")]"; pending_indent = indent }
    next
  }
  flush()
  print line
}
END { flush() }
AWK
  awk -f "$WORK/items.awk" tests/e2e/tests/*.rs tests/e2e/ui/*.rs examples/records/src/main.rs >"$WORK/items.txt"
  exact=0
  rewritten=0
  k=0
  while IFS= read -r header; do
    IFS=$'\t' read -r _ macro args where <<<"$header"
    k=$((k + 1))
    item="$WORK/item_$k.rs"
    : >"$item"
    while IFS= read -r l && [ "$l" != "@@end" ]; do printf '%s\n' "$l" >>"$item"; done
    argv=()
    [ "$args" != "-" ] && argv=(--args "$args")
    out="$WORK/expanded_$k.rs"
    if ! "$EXPAND" "$macro" "${argv[@]}" "$item" >"$out"; then
      fail "$where: quorvec-expand $macro failed"
      continue
    fi
    if rustfmt --edition 2021 --check "$out" >/dev/null 2>&1; then
      exact=$((exact + 1))
      continue
    fi
    if ! rustfmt --edition 2021 --emit stdout <"$out" >"$WORK/rustfmt_$k.rs" 2>"$WORK/rustfmt_$k.err"; then
      fail "$where ($macro): rustfmt cannot read the formatted expansion:"
      cat "$WORK/rustfmt_$k.err" >&2
      continue
    fi
    if diff <(awk -f "$WORK/layout.awk" "$out") <(awk -f "$WORK/layout.awk" "$WORK/rustfmt_$k.rs") >"$WORK/layout_$k.diff"; then
      rewritten=$((rewritten + 1))
      kinds=()
      diff "$out" "$WORK/rustfmt_$k.rs" >"$WORK/tokens_$k.diff" || true
      grep -q '^>.*,$' "$WORK/tokens_$k.diff" && kinds+=("trailing commas")
      grep -q '^<.*;;$' "$WORK/tokens_$k.diff" && kinds+=("an empty ;")
      [ "$(grep -c '^<[[:space:]]*#\[derive(' "$WORK/tokens_$k.diff" || true)" -gt 0 ] && kinds+=("merged derives")
      echo "rustfmt rewrites tokens ($(IFS=,; echo "${kinds[*]}" | sed 's/,/, /g')): $where ($macro)"
    else
      fail "$where ($macro): the layout differs from rustfmt's:"
      head -n 40 "$WORK/layout_$k.diff" >&2
    fi
  done <"$WORK/items.txt"
  echo "$k expansions: $exact exactly as rustfmt prints them, $rewritten apart from rustfmt's token rewrites"
  [ "$k" -gt 0 ] || fail "no item with a macro found"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all tool tests passed"
