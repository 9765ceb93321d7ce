# Sourced by the benchmark scripts. user_crate DIR NAME ROOT writes DIR/Cargo.toml
# for a user crate NAME that depends on this repository's quorvec-derive and
# quorvec by path, in a workspace of its own, and creates DIR/src.
user_crate() {
  mkdir -p "$1/src"
  cat > "$1/Cargo.toml" <<TOML
[package]
name = "$2"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
quorvec-derive = { path = "$3" }
quorvec = { path = "$3/runtime" }

[workspace]
TOML
}
