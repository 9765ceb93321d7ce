#!/usr/bin/env bash
# Tests the tools around the macros as a developer meets them:
#
#   1. the build script and the C++ compiler: with CXX naming a missing program, with
#      CXX naming a compiler that rejects -std=c++17, and without CXX on a
#      PATH lacking c++ (the message names every compiler tried, in order),
#      the build fails with exactly one message naming the compilers we
#      support, CXX and the variables read; without c++ but with g++ on PATH
#      it builds with g++, and with clang++ alone (when installed) with
#      clang++. Then the build script run directly, with stand-in tools:
#      the order of CXX_<target>, CXX_<target_with_underscores>, HOST_CXX
#      and CXX (and the same for CXXFLAGS, after our flags, AR and
#      CXXSTDLIB), a rerun line for each; the C++ standard library linked;
#      CXX at a path with a space, with extra words, launchers and
#      RUSTC_WRAPPER=sccache; AR forms; the MSVC message; a jobserver (a
#      FIFO, as a path and as descriptors) limiting the compiles, every
#      token given back. Then real builds: the crate with each tested
#      compiler that is installed (-pedantic-errors; libc++ with clang++,
#      seen in the proc macro's NEEDED entries), with a compiler that
#      refuses -std=c++20 at a path with a space, with a flag the compiler
#      refuses (the build fails naming it), the same bytes at -j1 and -j4,
#      and `cargo build -j2` never running more than two jobs at once;
#   2. the core under clang++ (-fsyntax-only over every source, strict
#      C++17, with libstdc++ and libc++), when clang++ is installed;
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
HOST_TRIPLE="$(rustc -vV | sed -n 's/^host: //p')"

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

# --- 1. the build script and the C++ compiler -------------------------------
echo "--- build script: compiler probe messages"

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
  expect_in "$log" "quorvec-derive needs a C++17 compiler (g++ 11 or clang++ 13, or newer)" \
    "set CXX to such a compiler" "CXX=g++-12 cargo build" \
    "(the variables read, first to last: CXX_$HOST_TRIPLE, CXX_${HOST_TRIPLE//-/_}, HOST_CXX, CXX)" "$@"
  local count
  count="$(grep -c 'quorvec-derive needs a C++17 compiler' "$log" || true)"
  [ "$count" = 1 ] || fail "$name: the message appears $count times, not once"
  if grep -q 'failed to compile\|compiling .* failed' "$log"; then
    fail "$name: the core was compiled after a failed probe"
  fi
}

# A compiler that refuses C++17, as g++ 4.8 does.
cat >"$WORK/oldcxx" <<'SH'
#!/bin/sh
for a in "$@"; do
  case "$a" in
    --version) echo "oldcxx (Fake) 4.8.5"; exit 0 ;;
    -std=c++17) echo "oldcxx: error: unrecognized command line option '-std=c++17'" >&2; exit 1 ;;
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
  fail "a compiler without C++17 built"
else
  expect_probe_failure rejecting "\`$WORK/oldcxx\`: does not compile C++17 with -std=c++17 (it is oldcxx (Fake) 4.8.5)" \
    "unrecognized command line option '-std=c++17'"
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
  fail "a PATH without a C++17 compiler built"
else
  expect_probe_failure fallback-none \
    "none was found (none of CXX_$HOST_TRIPLE, CXX_${HOST_TRIPLE//-/_}, HOST_CXX, CXX is set)" "\`c++\`: not found" \
    "\`g++\`: does not compile C++17" "\`clang++\`: not found"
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
# --- 1b. the build script run directly: the variables, launchers, jobserver, MSVC
# The build-script binary of the builds above, run with the environment
# cargo gives it (and only that), so that each case takes milliseconds.
# Stand-in compilers log their name and arguments and write the object.
echo "--- build script: the variables, launchers, standard library, jobserver and MSVC"
failures_before_direct="$failures"
SCRIPT="$(ls -t "$TARGET_DIR"/debug/build/quorvec-derive-*/build-script-main 2>/dev/null | head -n1 || true)"
FAKE="$WORK/fake"
mkdir -p "$FAKE"
cat >"$FAKE/cxx" <<'SH'
#!/bin/sh
# Logs "NAME ARGS", creates the -o file; only a -c line counts as a compile.
# With FAKE_FAIL set, every compile fails. With COUNT_DIR set, the compile
# counts itself running (COUNT_DIR/now, the most at once in COUNT_DIR/max).
echo "${0##*/} $*" >>"$FAKE_LOG"
out=
prev=
compiling=
for a in "$@"; do
  [ "$prev" = -o ] && out="$a"
  [ "$a" = -c ] && compiling=1
  prev="$a"
done
[ -n "$compiling" ] || exit 0
if [ -n "${COUNT_DIR:-}" ]; then
  flock "$COUNT_DIR/lock" sh -c 'n=$(($(cat "$1/now") + 1)); echo $n >"$1/now"; [ "$n" -le "$(cat "$1/max")" ] || echo $n >"$1/max"' _ "$COUNT_DIR"
  sleep 0.5
  flock "$COUNT_DIR/lock" sh -c 'echo $(($(cat "$1/now") - 1)) >"$1/now"' _ "$COUNT_DIR"
fi
[ -z "${FAKE_FAIL:-}" ] || { echo "fake: error: refused" >&2; exit 1; }
[ -z "$out" ] || : >"$out"
SH
cat >"$FAKE/launcher" <<'SH'
#!/bin/sh
echo "${0##*/} $*" >>"$FAKE_LOG"
exec "$@"
SH
chmod +x "$FAKE/cxx" "$FAKE/launcher"
for name in cxx-dash cxx-under cxx-host cxx-plain ar-dash ar-under ar-host ar-plain; do
  ln -s "$FAKE/cxx" "$FAKE/$name"
done
for name in ccache sccache distcc other-wrapper; do
  ln -s "$FAKE/launcher" "$FAKE/$name"
done
mkdir -p "$WORK/my tools"
ln -s "$FAKE/cxx" "$WORK/my tools/c++ 17"

# run_script NAME VAR=VALUE...: runs the build script in $WORK for the host, with
# OUT_DIR $WORK/out-NAME, stdout and stderr in $WORK/NAME.out and .err, the
# fake tools' log in $WORK/NAME.calls; returns its status.
run_script() {
  local name="$1"
  shift
  rm -rf "$WORK/out-$name"
  mkdir -p "$WORK/out-$name"
  : >"$WORK/$name.calls"
  (cd "$WORK" && env -i PATH="$FAKE:$PATH" HOME="${HOME:-/root}" CARGO_MANIFEST_DIR="$ROOT" OUT_DIR="$WORK/out-$name" \
    TARGET="$HOST_TRIPLE" HOST="$HOST_TRIPLE" CARGO_CFG_TARGET_OS=linux CARGO_CFG_TARGET_ENV=gnu \
    CARGO_CFG_TARGET_VENDOR=unknown NUM_JOBS=2 FAKE_LOG="$WORK/$name.calls" "$@" \
    "$SCRIPT" >"$WORK/$name.out" 2>"$WORK/$name.err")
}
# compiles NAME: the compile lines of the fake tools' log, one word each (the
# tool that ran them).
compiles() { grep -- ' -c ' "$WORK/$1.calls" | cut -d' ' -f1 | sort -u | tr '\n' ' '; }

if [ -z "$SCRIPT" ]; then
  fail "no build-script binary under $TARGET_DIR"
else
  # The lookup order, for each of CXX, CXXFLAGS, AR and CXXSTDLIB: with the
  # forms from the i-th on set (each to its own tool, flag or library), the
  # i-th wins. A user's flags come after ours.
  under="${HOST_TRIPLE//-/_}"
  forms=(dash under host plain)
  for i in 0 1 2 3; do
    vars=()
    for j in 0 1 2 3; do
      [ "$j" -ge "$i" ] || continue
      f="${forms[$j]}"
      case "$f" in
        dash) suffix="_$HOST_TRIPLE" prefix= ;;
        under) suffix="_$under" prefix= ;;
        host) suffix= prefix=HOST_ ;;
        plain) suffix= prefix= ;;
      esac
      vars+=("${prefix}CXX$suffix=cxx-$f" "${prefix}CXXFLAGS$suffix=-DQV_FROM_$f -DQV_TWO" \
        "${prefix}AR$suffix=ar-$f" "${prefix}CXXSTDLIB$suffix=lib$f")
    done
    f="${forms[$i]}"
    if ! run_script "order-$f" "${vars[@]}"; then
      fail "order-$f: the build script failed:"
      cat "$WORK/order-$f.err" >&2
      continue
    fi
    [ "$(compiles "order-$f")" = "cxx-$f " ] || fail "order-$f: compiled by $(compiles "order-$f")"
    n_compiles="$(grep -c -- ' -c ' "$WORK/order-$f.calls" || true)"
    [ "$n_compiles" -gt 0 ] &&
      [ "$(grep -c -- " -std=c++17 -fPIC -Og -DQV_FROM_$f -DQV_TWO -I " "$WORK/order-$f.calls")" = "$n_compiles" ] ||
      fail "order-$f: the units were not compiled with our flags, then those of $f's CXXFLAGS"
    [ "$(grep -o -- '-DQV_FROM_[a-z]*' "$WORK/order-$f.calls" | sort -u)" = "-DQV_FROM_$f" ] ||
      fail "order-$f: another form's flags were passed"
    grep -q "^ar-$f crsD $WORK/out-order-$f/libquorvec_core.a " "$WORK/order-$f.calls" ||
      fail "order-$f: the archive was not made by ar-$f"
    [ "$(grep -c '^ar-' "$WORK/order-$f.calls")" = 1 ] || fail "order-$f: more than one archiver ran"
    [ "$(grep '^cargo:rustc-link-lib=' "$WORK/order-$f.out" | tr '\n' ' ')" = \
      "cargo:rustc-link-lib=static=quorvec_core cargo:rustc-link-lib=lib$f " ] ||
      fail "order-$f: linked $(grep '^cargo:rustc-link-lib=' "$WORK/order-$f.out" | tr '\n' ' ')"
  done
  # Every variable read reruns the build script when it changes.
  for v in CXX CXXFLAGS AR CXXSTDLIB; do
    for name in "${v}_$HOST_TRIPLE" "${v}_$under" "HOST_$v" "$v"; do
      grep -qx "cargo:rerun-if-env-changed=$name" "$WORK/order-plain.out" || fail "no rerun-if-env-changed=$name"
    done
  done
  grep -qx "cargo:rerun-if-env-changed=RUSTC_WRAPPER" "$WORK/order-plain.out" || fail "no rerun-if-env-changed=RUSTC_WRAPPER"

  # The C++ standard library linked: CASE|EXPECTED LINK LINES|VAR=VALUE...
  # (% stands for a space).
  while IFS='|' read -r case expected settings; do
    read -r -a args <<<"$settings"
    for k in "${!args[@]}"; do args[$k]="${args[$k]//%/ }"; done
    if run_script "stdlib-$case" CXX=cxx-plain "${args[@]}"; then
      got="$(grep '^cargo:rustc-link-lib=' "$WORK/stdlib-$case.out" | grep -v '=static=' | tr '\n' ' ' || true)"
      [ "$got" = "$expected" ] || fail "stdlib-$case: linked '$got', expected '$expected'"
    else
      fail "stdlib-$case: the build script failed"
    fi
  done <<'CASES'
linux|cargo:rustc-link-lib=stdc++ |
cxxflags-libc++|cargo:rustc-link-lib=c++ |CXXFLAGS=-stdlib=libc++
cxx-libc++|cargo:rustc-link-lib=c++ |CXX=cxx-plain%-stdlib=libc++
last-stdlib-wins|cargo:rustc-link-lib=stdc++ |CXXFLAGS=-stdlib=libc++%-stdlib=libstdc++
freebsd|cargo:rustc-link-lib=c++ |CARGO_CFG_TARGET_OS=freebsd
openbsd|cargo:rustc-link-lib=c++ |CARGO_CFG_TARGET_OS=openbsd
macos|cargo:rustc-link-lib=c++ |CARGO_CFG_TARGET_OS=macos CARGO_CFG_TARGET_VENDOR=apple
cxxstdlib-empty||CXXSTDLIB=
cxxstdlib-named|cargo:rustc-link-lib=c++ |HOST_CXXSTDLIB=c++
CASES

  # CXX and AR forms: CASE|WHAT RAN (each tool's name and first argument,
  # compiles and the archiver only)|VAR=VALUE... (% stands for a space).
  while IFS='|' read -r case expected settings; do
    read -r -a args <<<"$settings"
    for k in "${!args[@]}"; do args[$k]="${args[$k]//%/ }"; done
    if run_script "tool-$case" "${args[@]}"; then
      got="$(grep -- ' -c \|crsD' "$WORK/tool-$case.calls" | cut -d' ' -f1,2 | LC_ALL=C sort -u | tr '\n' ';' || true)"
      [ "$got" = "$expected" ] || fail "tool-$case: ran '$got', expected '$expected'"
    else
      fail "tool-$case: the build script failed:"
      cat "$WORK/tool-$case.err" >&2
    fi
  done <<CASES
path-with-space|ar-plain crsD;c++ 17;|CXX=$WORK/my%tools/c++%17 AR=ar-plain
relative-path|ar-plain crsD;cxx-plain -std=c++17;|CXX=fake/cxx-plain AR=fake/ar-plain
words|ar-plain crsD;cxx-plain -DQV_WORD;|CXX=cxx-plain%-DQV_WORD AR=ar-plain
ccache|ar-plain crsD;ccache cxx-plain;cxx-plain -std=c++17;|CXX=ccache%cxx-plain AR=ar-plain
launcher-path|ar-plain crsD;cxx-plain -std=c++17;distcc cxx-plain;|CXX=$FAKE/distcc%cxx-plain AR=ar-plain
rustc-wrapper-sccache|ar-plain crsD;cxx-plain -std=c++17;sccache cxx-plain;|CXX=cxx-plain RUSTC_WRAPPER=$FAKE/sccache AR=ar-plain
rustc-wrapper-and-launcher|ar-plain crsD;ccache cxx-plain;cxx-plain -std=c++17;|CXX=ccache%cxx-plain RUSTC_WRAPPER=$FAKE/sccache AR=ar-plain
rustc-wrapper-other|ar-plain crsD;cxx-plain -std=c++17;|CXX=cxx-plain RUSTC_WRAPPER=$FAKE/other-wrapper AR=ar-plain
ar-words|ar-plain -DQV_AR;cxx-plain -std=c++17;|CXX=cxx-plain AR=ar-plain%-DQV_AR
ar-host-beside-broken-ar|ar-host crsD;cxx-plain -std=c++17;|CXX=cxx-plain HOST_AR=ar-host AR=no-such-ar
CASES
fi

if [ -n "$SCRIPT" ]; then
  # MSVC: one message, before any compiler runs.
  if run_script msvc TARGET=x86_64-pc-windows-msvc HOST=x86_64-pc-windows-msvc CARGO_CFG_TARGET_OS=windows \
    CARGO_CFG_TARGET_ENV=msvc CARGO_CFG_TARGET_VENDOR=pc CXX=cxx-plain AR=ar-plain; then
    fail "msvc: the build script succeeded for an MSVC host"
  else
    expect_in "$WORK/msvc.err" "error: quorvec-derive does not support MSVC yet (target \`x86_64-pc-windows-msvc\`)" \
      "GNU-style C++17 compiler (g++ or clang++) and \`ar\`" "\`cargo +stable-x86_64-pc-windows-gnu build\`"
    [ "$(grep -c 'does not support MSVC' "$WORK/msvc.err")" = 1 ] || fail "msvc: the message is not there once"
    [ -s "$WORK/msvc.calls" ] && fail "msvc: a tool ran: $(head -n1 "$WORK/msvc.calls")"
  fi

  # cargo's jobserver, served here by a FIFO: CASE|TOKENS IN IT|MOST COMPILES
  # AT ONCE|EXTRA VAR=VALUE... (% stands for a space). With no token the build script's own slot
  # runs one compiler at a time (NUM_JOBS is 8); with one token two run at
  # once. Every token taken comes back, also when the compiles fail, and a
  # jobserver whose descriptors are closed leaves NUM_JOBS in charge.
  mkfifo "$WORK/jobserver"
  exec 3<>"$WORK/jobserver"
  while IFS='|' read -r case tokens most settings; do
    read -r -a args <<<"$settings"
    for k in "${!args[@]}"; do args[$k]="${args[$k]//%/ }"; done
    mkdir -p "$WORK/count-$case"
    echo 0 >"$WORK/count-$case/now"
    echo 0 >"$WORK/count-$case/max"
    printf '%s' "$tokens" >&3
    run_script "js-$case" CXX=cxx-plain AR=ar-plain NUM_JOBS=8 COUNT_DIR="$WORK/count-$case" \
      "${args[@]}" 4<>"$WORK/jobserver" 5<>"$WORK/jobserver" || true
    back=""
    read -r -t 0.2 -N 16 -u 3 back || true
    case "$case" in
      fail*) grep -q 'failed to compile with `cxx-plain`' "$WORK/js-$case.err" || fail "js-$case: no compile failure" ;;
      *) grep -q '^cargo:rustc-link-lib=static=quorvec_core' "$WORK/js-$case.out" || fail "js-$case: the build script failed" ;;
    esac
    [ "${#back}" = "${#tokens}" ] || fail "js-$case: ${#tokens} token(s) in the jobserver, ${#back} back"
    [ "$(cat "$WORK/count-$case/max")" = "$most" ] ||
      fail "js-$case: $(cat "$WORK/count-$case/max") compiles at once, expected $most"
  done <<CASES
fifo-none||1|CARGO_MAKEFLAGS=-j%--jobserver-auth=fifo:$WORK/jobserver
fifo-one|+|2|CARGO_MAKEFLAGS=-j%--jobserver-auth=fifo:$WORK/jobserver
fds-none||1|CARGO_MAKEFLAGS=-j%--jobserver-fds=4,5%--jobserver-auth=4,5
fds-old-form|+|2|CARGO_MAKEFLAGS=-j%--jobserver-fds=4,5
fail-one|+|2|CARGO_MAKEFLAGS=-j%--jobserver-auth=fifo:$WORK/jobserver FAKE_FAIL=1
closed-fds||2|CARGO_MAKEFLAGS=-j%--jobserver-auth=8,9 NUM_JOBS=2
CASES
  exec 3>&-
  [ "$failures" = "$failures_before_direct" ] &&
    echo "ok: the variables' order, CXX and AR forms, launchers, the standard library, the jobserver and MSVC"
fi

# --- 1c. Real builds: each compiler, a C++17-only one, flags, -j ------------
echo "--- build script: the crate built with each installed compiler, a C++17-only one, CXXFLAGS and cargo's jobs"

# cargo_build NAME TARGET_DIR JOBS VAR=VALUE...: builds the proc-macro crate;
# the output goes to $WORK/NAME.log. Succeeds when cargo does.
cargo_build() {
  local name="$1" dir="$2" jobs="$3"
  shift 3
  env "$@" CARGO_TARGET_DIR="$dir" cargo build --offline --quiet -j"$jobs" \
    --manifest-path "$ROOT/Cargo.toml" -p quorvec-derive >"$WORK/$name.log" 2>&1
}

# Each tested compiler that is installed builds the crate, -pedantic-errors
# (through CXXFLAGS) included, and the proc macro links the C++ standard
# library the compiler used: libc++ when CXXFLAGS asks for it.
COMPILERS="$WORK/target-compilers"
for entry in "g++-11|" "g++-12|" "clang++-13|" "clang++-14|" "clang++|-stdlib=libc++"; do
  cxx="${entry%%|*}"
  extra="${entry#*|}"
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "skipped: $cxx is not installed"
    continue
  fi
  if [ -n "$extra" ] && ! echo '#include <string>' | "$cxx" $extra -x c++ -fsyntax-only - >/dev/null 2>&1; then
    echo "skipped: $cxx $extra (libc++ is not installed)"
    continue
  fi
  name="with-$cxx$extra"
  if cargo_build "$name" "$COMPILERS" 2 CXX="$cxx" CXXFLAGS="-pedantic-errors $extra"; then
    case "$extra" in
      *libc++*) lib=libc++.so other=libstdc++.so ;;
      *) lib=libstdc++.so other=libc++.so ;;
    esac
    needed="$(readelf -d "$COMPILERS"/debug/deps/libquorvec_derive-*.so | grep NEEDED || true)"
    if grep -qF "[$lib" <<<"$needed" && ! grep -qF "[$other" <<<"$needed"; then
      echo "ok: the crate builds with $("$cxx" --version | head -n1)${extra:+ and $extra}, linking $lib"
    else
      fail "$name: the proc macro does not link $lib alone: $(tr -s ' ' <<<"$needed" | tr '\n' ' ')"
    fi
  else
    fail "$name: the crate does not build with CXX=$cxx CXXFLAGS=-pedantic-errors $extra:"
    tail -n 20 "$WORK/$name.log" >&2
  fi
done

# A compiler that takes C++17 but not C++20 (g++ 9 knows only -std=c++2a),
# at a path with a space: the crate builds with it.
cat >"$WORK/my tools/g++ c++17" <<SH
#!/bin/sh
for a in "\$@"; do
  case "\$a" in
    -std=c++2* | -std=gnu++2*) echo "g++: error: unrecognized command-line option '\$a'" >&2; exit 1 ;;
  esac
done
echo "\$*" >>"$WORK/c++17-only.calls"
exec g++ "\$@"
SH
chmod +x "$WORK/my tools/g++ c++17"
if cargo_build c++17-only "$COMPILERS" 2 CXX="$WORK/my tools/g++ c++17" &&
  grep -q -- '-std=c++17 .* -c ' "$WORK/c++17-only.calls" 2>/dev/null; then
  echo "ok: the crate builds with a C++17-only compiler at a path with a space"
else
  fail "c++17-only: the crate does not build with a compiler that refuses -std=c++20:"
  tail -n 20 "$WORK/c++17-only.log" >&2
fi

# A flag the compiler refuses, through CXXFLAGS, fails the build naming it.
if cargo_build bad-flag "$TARGET_DIR" 2 CXXFLAGS=-fqv-no-such-flag; then
  fail "bad-flag: a build with CXXFLAGS=-fqv-no-such-flag succeeded"
else
  expect_in "$WORK/bad-flag.log" "error: the C++ core failed to compile with \`" "and CXXFLAGS=\`-fqv-no-such-flag\`"
  grep -v 'the C++ core failed' "$WORK/bad-flag.log" | grep -q 'error: .*-fqv-no-such-flag' ||
    fail "bad-flag: the compiler's own message about the flag is not shown"
  grep -q 'needs a C++17 compiler' "$WORK/bad-flag.log" && fail "bad-flag: the probe's message was shown"
fi

# The same tree gives the same bytes at -j1 and -j4, in target directories
# at different paths: the core's archive and the proc macro.
if cargo_build j1 "$WORK/target-j1" 1 && cargo_build j4 "$WORK/target-j4" 4; then
  for f in "debug/build/quorvec-derive-*/out/libquorvec_core.a" "debug/deps/libquorvec_derive-*.so"; do
    # shellcheck disable=SC2086
    a="$(ls "$WORK"/target-j1/$f)" b="$(ls "$WORK"/target-j4/$f)"
    cmp -s "$a" "$b" || fail "-j1 and -j4 give different ${f##*/}"
  done
  echo "ok: -j1 and -j4 give the same libquorvec_core.a and proc macro"
else
  fail "the -j1 or -j4 build failed:"
  tail -n 20 "$WORK/j1.log" "$WORK/j4.log" >&2
fi

# `cargo build -j2` never runs more than two jobs: every rustc (through
# RUSTC_WRAPPER), every C++ compile and a build script of another crate
# that holds its slot for 3 s are counted while they run.
cat >"$WORK/jobcount" <<'SH'
#!/bin/sh
# Counts itself as one running job (COUNT_DIR/now, the most in COUNT_DIR/max)
# while it runs "$@", or with "hold" sleeps 3 s.
flock "$COUNT_DIR/lock" sh -c 'n=$(($(cat "$1/now") + 1)); echo $n >"$1/now"; [ "$n" -le "$(cat "$1/max")" ] || echo $n >"$1/max"' _ "$COUNT_DIR"
if [ "$1" = hold ]; then sleep 3; status=0; else "$@"; status=$?; fi
flock "$COUNT_DIR/lock" sh -c 'echo $(($(cat "$1/now") - 1)) >"$1/now"' _ "$COUNT_DIR"
exit $status
SH
chmod +x "$WORK/jobcount"
JU="$WORK/jobs-user"
mkdir -p "$JU/src" "$JU/sleeper/src" "$WORK/count-cargo"
echo 0 >"$WORK/count-cargo/now"
echo 0 >"$WORK/count-cargo/max"
cat >"$JU/Cargo.toml" <<TOML
[package]
name = "jobs-user"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
quorvec-derive = { path = "$ROOT" }
sleeper = { path = "sleeper" }

[workspace]
TOML
cat >"$JU/sleeper/Cargo.toml" <<'TOML'
[package]
name = "sleeper"
version = "0.0.0"
edition = "2021"
publish = false
build = "build.rs"
TOML
cat >"$JU/sleeper/build.rs" <<'RS'
fn main() {
    let counter = std::env::var("QV_JOBCOUNT").expect("QV_JOBCOUNT is set");
    let held = std::process::Command::new(counter).arg("hold").status();
    assert!(held.is_ok_and(|s| s.success()));
}
RS
: >"$JU/sleeper/src/lib.rs"
: >"$JU/src/lib.rs"
if (cd "$JU" && env COUNT_DIR="$WORK/count-cargo" QV_JOBCOUNT="$WORK/jobcount" RUSTC_WRAPPER="$WORK/jobcount" \
  CXX="$WORK/jobcount g++" CARGO_TARGET_DIR="$WORK/target-jobs" cargo build --offline --quiet -j2 >"$WORK/jobs.log" 2>&1); then
  most="$(cat "$WORK/count-cargo/max")"
  if [ "$most" -le 2 ] && [ "$most" -ge 1 ]; then
    echo "ok: cargo build -j2 ran at most $most jobs at once, C++ compiles included"
  else
    fail "cargo build -j2 ran $most jobs at once"
  fi
else
  fail "the -j2 build with counted jobs failed:"
  tail -n 20 "$WORK/jobs.log" >&2
fi

[ "$failures" = 0 ] && echo "ok: build script messages"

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
  # Every source, the tool-only ones too, as strict C++17, with libstdc++
  # and (when installed) libc++.
  for stdlib in "" -stdlib=libc++; do
    if [ -n "$stdlib" ] && ! echo '#include <string>' | clang++ $stdlib -x c++ -fsyntax-only - >/dev/null 2>&1; then
      echo "skipped: clang++ $stdlib (libc++ is not installed)"
    elif clang++ -std=c++17 -pedantic-errors $stdlib -fsyntax-only -Wall -Wextra -I "$ROOT/src" "$unity"; then
      echo "ok: the core compiles with clang++ -std=c++17 -pedantic-errors $stdlib"
    else
      fail "the core does not compile with clang++ -std=c++17 -pedantic-errors $stdlib"
    fi
  done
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
  # indentation become one. With `-v ours=FILE` (for rustfmt's text), a
  # derive laid out one path a line becomes one line when it is the merge of
  # consecutive derives in FILE: rustfmt lays out the merged list by its
  # own width, which the separate attributes do not have.
  cat >"$WORK/layout.awk" <<'AWK'
function flush() { if (pending != "") print pending; pending = ""; pending_indent = "" }
function end_run() { if (run >= 2) merged[run_indent "#[derive(" run_body ")]"] = 1; run = 0 }
BEGIN {
  if (ours != "") {
    while ((getline l < ours) > 0) {
      if (l ~ /^[ \t]*#\[derive\(.*\)\][ \t]*$/) {
        ind = l; sub(/#.*/, "", ind)
        b = l; sub(/^[ \t]*#\[derive\(/, "", b); sub(/\)\][ \t]*$/, "", b)
        if (run > 0 && ind == run_indent) { run_body = run_body ", " b; run++ }
        else { end_run(); run = 1; run_indent = ind; run_body = b }
      } else end_run()
    }
    end_run()
    close(ours)
  }
}
function process(line,   indent, body) {
  sub(/,[ \t]*$/, "", line)
  gsub(/,[ \t]*\)/, ")", line)
  gsub(/::</, "<", line)
  while (line ~ /;;[ \t]*$/) sub(/;;[ \t]*$/, ";", line)
  if (match(line, /^[ \t]*#\[derive\(/)) {
    indent = substr(line, 1, RLENGTH - 9)
    body = substr(line, RLENGTH + 1); sub(/\)\][ \t]*$/, "", body)
    if (pending != "" && indent == pending_indent) sub(/\)\]$/, ", " body ")]", pending)
    else { flush(); pending = indent "#[derive(" body ")]"; pending_indent = indent }
    return
  }
  flush()
  print line
}
nb > 0 {
  buf[++nb] = $0
  t = $0; sub(/,[ \t]*$/, "", t); sub(/^[ \t]*/, "", t)
  if (t != ")]") { if (nb > 2) block_body = block_body ", "; block_body = block_body t; next }
  one = block_indent "#[derive(" block_body ")]"
  if (one in merged) process(one)
  else for (k = 1; k <= nb; k++) process(buf[k])
  nb = 0
  next
}
ours != "" && /^[ \t]*#\[derive\($/ {
  nb = 1; buf[1] = $0; block_indent = $0; sub(/#.*/, "", block_indent); block_body = ""
  next
}
{ process($0) }
END { for (k = 1; k <= nb; k++) process(buf[k]); flush() }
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
    if diff <(awk -f "$WORK/layout.awk" "$out") <(awk -v ours="$out" -f "$WORK/layout.awk" "$WORK/rustfmt_$k.rs") >"$WORK/layout_$k.diff"; then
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
