# Sourced by the benchmark scripts.
#
# user_crate DIR NAME ROOT [registry] writes DIR/Cargo.toml for a user crate
# NAME that depends on ROOT's quorvec-derive and quorvec, in a workspace of
# its own, and creates DIR/src. By default the two are path dependencies.
# With `registry` they come from a local registry of the packages that
# `cargo package` makes of ROOT, as a user gets them from crates.io: cargo
# builds a registry dependency without incremental compilation, a path
# dependency with it, and for a clean build that difference is large.
user_crate() {
  local deps
  mkdir -p "$1/src"
  if [ "${4:-}" = registry ]; then
    package_registry "$3" "$1/registry"
    mkdir -p "$1/.cargo"
    cat > "$1/.cargo/config.toml" <<TOML
[source.crates-io]
replace-with = "packaged"

[source.packaged]
directory = "$1/registry"

[net]
offline = true
TOML
    deps='quorvec-derive = "=0.1.0"
quorvec = "=0.1.0"'
  else
    deps="quorvec-derive = { path = \"$3\" }
quorvec = { path = \"$3/runtime\" }"
  fi
  cat > "$1/Cargo.toml" <<TOML
[package]
name = "$2"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
$deps

[workspace]
TOML
}

# package_registry ROOT DIR: `cargo package`s ROOT's two crates (the working
# tree as it is) and unpacks them into DIR as a directory registry.
package_registry() {
  local pkg crate name sum
  pkg="$(mktemp -d)"
  (cd "$1" && cargo package --offline --no-verify --allow-dirty --quiet --target-dir "$pkg")
  (cd "$1/runtime" && cargo package --offline --no-verify --allow-dirty --quiet --target-dir "$pkg")
  mkdir -p "$2"
  for crate in "$pkg"/package/*.crate; do
    name="$(basename "$crate" .crate)"
    tar xzf "$crate" -C "$2"
    sum="$(sha256sum "$crate" | cut -d' ' -f1)"
    printf '{"files":{},"package":"%s"}\n' "$sum" >"$2/$name/.cargo-checksum.json"
  done
  rm -rf "$pkg"
}
