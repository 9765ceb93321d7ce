#!/usr/bin/env bash
# The registry round trip: what a user of the published crates gets.
#
#   1. `cargo package` of quorvec-derive, then of quorvec, each with its
#      verification build, offline; a warning (missing metadata, ...) fails,
#      except cargo's note that the runtime's tests are not in its package;
#   2. both packages unpacked into a local directory registry beside
#      Debian's packaged crates (quorvec's verification build already
#      resolves quorvec-derive =0.1.0 from there, as it would from a
#      registry); the unpacked sources are made read-only, as a registry's
#      are, so a build that writes beside its sources fails;
#   3. a user crate outside the repository, in a temporary directory, whose
#      only dependency is `quorvec = { version = "0.1", features = ["derive",
#      "serde"] }`, built and run against that registry; then one that
#      renames it (`qv = { package = "quorvec", ... }`) and names it
#      `quorvec` again with `extern crate qv as quorvec;`, as the macros'
#      documentation says.
#
# Prints each package's files with their sizes. Needs the Debian registry
# that scripts/setup.sh configures (.cargo/config.toml); writes only to a
# temporary directory, removed at the end (QV_KEEP_PACKAGE_DIR=1 keeps it).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# The directory of Debian's crates, as scripts/setup.sh wrote it.
debian_registry="$(sed -n 's/^directory = "\(.*\)"$/\1/p' .cargo/config.toml 2>/dev/null | head -n1)"
debian_registry="${debian_registry:-/usr/share/cargo/registry}"
[ -d "$debian_registry" ] || { echo "no crate directory at $debian_registry (run scripts/setup.sh)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvec-package.XXXXXX")"
cleanup() {
  # The sources were made read-only; make them writable again to remove them.
  chmod -R u+w "$work" 2>/dev/null || true
  if [ "${QV_KEEP_PACKAGE_DIR:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

registry="$work/registry"
mkdir -p "$registry"
for crate in "$debian_registry"/*/; do
  ln -s "${crate%/}" "$registry/$(basename "$crate")"
done

# Cargo's options for the local registry: crates.io is replaced by it.
registry_config=(
  --config "source.crates-io.replace-with=\"quorvec-local\""
  --config "source.quorvec-local.directory=\"$registry\""
  --config "net.offline=true"
)

# cargo package NAME MANIFEST: packages, verifies, lists, and unpacks into the
# registry with the checksum file a directory source needs.
package() {
  local name="$1" manifest="$2" log="$work/$1.log"
  echo "--- cargo package $name"
  # --allow-dirty: a developer's uncommitted edits are what is tested.
  if ! cargo package --offline --allow-dirty --manifest-path "$manifest" \
    --target-dir "$work/target" "${registry_config[@]}" >"$log" 2>&1; then
    cat "$log"
    echo "cargo package $name failed" >&2
    return 1
  fi
  cat "$log"
  # The one expected warning: the runtime's integration tests stay in the
  # repository, and cargo says that it leaves those targets out.
  if grep '^warning' "$log" | grep -qv '^warning: ignoring test `[a-z_]*` as `tests/[a-z_]*\.rs` is not included in the published package$'; then
    echo "cargo package $name printed a warning" >&2
    return 1
  fi
  local crate="$work/target/package/$name-0.1.0.crate"
  echo "$name-0.1.0.crate: $(wc -c <"$crate") bytes; its files:"
  tar -tvzf "$crate" | awk '{ printf "  %8d  %s\n", $3, $6 }'
  tar -xzf "$crate" -C "$registry"
  local sum
  sum="$(sha256sum "$crate" | cut -d' ' -f1)"
  printf '{"package":"%s","files":{}}\n' "$sum" >"$registry/$name-0.1.0/.cargo-checksum.json"
  chmod -R a-w "$registry/$name-0.1.0"
}

package quorvec-derive Cargo.toml
package quorvec runtime/Cargo.toml

# Nothing the packages need may be missing: the packaged READMEs name no file
# of the repository as if it were in the package.
for name in quorvec-derive quorvec; do
  for f in Cargo.toml README.md LICENSE-MIT LICENSE-APACHE; do
    [ -f "$registry/$name-0.1.0/$f" ] || { echo "$name's package lacks $f" >&2; exit 1; }
  done
done

echo "--- a user crate with the single dependency quorvec (derive, serde)"
user="$work/user"
mkdir -p "$user/src" "$user/.cargo"
cat >"$user/Cargo.toml" <<'TOML'
[package]
name = "quorvec-user"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
quorvec = { version = "0.1", features = ["derive", "serde"] }

[workspace]
TOML
cat >"$user/.cargo/config.toml" <<TOML
[source.crates-io]
replace-with = "quorvec-local"

[source.quorvec-local]
directory = "$registry"

[net]
offline = true
TOML
cat >"$user/src/main.rs" <<'RUST'
//! Uses each of the four macros through the runtime's re-exports only.
use std::borrow::Cow;

use quorvec::ule::{AsULE, RawBytesULE, VarULE, ULE};
use quorvec::{make_ule, make_varule, QuorVec, VarQuorVec};

#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct ReadingULE {
    sensor: u8,
    centi_celsius: RawBytesULE<2>,
}

#[derive(VarULE)]
#[repr(C, packed)]
struct Series {
    sensor: u8,
    values: [RawBytesULE<2>],
}

#[make_ule(SampleULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct Sample {
    sensor: u16,
    value: i32,
}

#[make_varule(StationULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord)]
struct Station<'a> {
    id: u16,
    name: Cow<'a, str>,
    sensors: VarQuorVec<'a, str>,
}

fn main() {
    let readings = ReadingULE::parse_bytes_to_slice(&[1, 0x53, 0x08]).expect("valid readings");
    assert_eq!(i16::from_le_bytes(readings[0].centi_celsius.0), 0x0853);
    assert!(ReadingULE::parse_bytes_to_slice(&[1, 0x53]).is_err());

    let series = Series::parse_bytes(&[7, 1, 0, 2, 0]).expect("a valid series");
    assert_eq!((series.sensor, series.values.len()), (7, 2));

    let sample = Sample { sensor: 3, value: -2 };
    let samples = QuorVec::<Sample>::from_slice(&[sample]);
    assert_eq!(samples.as_bytes(), [3, 0, 0xFE, 0xFF, 0xFF, 0xFF]);
    assert_eq!(Sample::from_unaligned(sample.to_unaligned()), sample);

    let stations = [Station { id: 1, name: Cow::Borrowed("Dock"), sensors: VarQuorVec::from(&["wind"]) }];
    let stored = VarQuorVec::<StationULE>::from(&stations[..]);
    let parsed = VarQuorVec::<StationULE>::parse_bytes(stored.as_bytes()).expect("valid stations");
    let first = parsed.get(0).expect("one station");
    assert_eq!(Station::from(first), stations[0]);
    println!("{:?} {:?}", samples.get(0).map(Sample::to_unaligned), first);
}
RUST
# Every file and directory of the two unpacked packages with its size and
# checksum: the write bits are gone, but root may write all the same, so the
# listing before and after the build shows what the build wrote there.
snapshot() {
  (cd "$registry" && find quorvec-derive-0.1.0 quorvec-0.1.0 -printf '%y %p %s\n' | sort &&
    find quorvec-derive-0.1.0 quorvec-0.1.0 -type f -exec sha256sum {} + | sort -k2)
}
snapshot >"$work/sources.before"
# The user's build: CARGO_HOME is the temporary directory, so no cargo
# configuration of this machine applies but the crate's own.
(cd "$user" && CARGO_HOME="$work/cargo-home" cargo run --offline --quiet) | tee "$work/user.out"
grep -q 'Station { id: 1, name: "Dock"' "$work/user.out"
snapshot >"$work/sources.after"
if ! diff -u "$work/sources.before" "$work/sources.after"; then
  echo "the build wrote into the packages' sources (above); it may write only to OUT_DIR" >&2
  exit 1
fi
echo "--- a user crate that renames the dependency (qv = { package = \"quorvec\" })"
renamed="$work/renamed"
mkdir -p "$renamed/src" "$renamed/.cargo"
cp "$user/.cargo/config.toml" "$renamed/.cargo/config.toml"
cat >"$renamed/Cargo.toml" <<'TOML'
[package]
name = "quorvec-renamed"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
qv = { package = "quorvec", version = "0.1", features = ["derive"] }

[workspace]
TOML
cat >"$renamed/src/main.rs" <<'RUST'
//! The generated code names `quorvec`: the crate root puts that name in scope.
extern crate qv as quorvec;

use std::borrow::Cow;

use qv::{make_ule, make_varule};

#[make_ule(LevelULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct Level {
    millimetres: u32,
}

#[make_varule(NoteULE)]
#[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord)]
struct Note<'a> {
    level: u8,
    text: Cow<'a, str>,
}

fn main() {
    let levels = qv::QuorVec::<Level>::from_slice(&[Level { millimetres: 12 }]);
    let notes = qv::VarQuorVec::<NoteULE>::from(&[Note { level: 1, text: Cow::Borrowed("dry") }][..]);
    println!("{:?} {:?}", levels.get(0), Note::from(notes.get(0).expect("one note")));
}
RUST
(cd "$renamed" && CARGO_HOME="$work/cargo-home" cargo run --offline --quiet) | tee "$work/renamed.out"
grep -q 'Some(Level { millimetres: 12 }) Note { level: 1, text: "dry" }' "$work/renamed.out"
snapshot >"$work/sources.after"
diff -u "$work/sources.before" "$work/sources.after"
echo "registry round trip: passed"
