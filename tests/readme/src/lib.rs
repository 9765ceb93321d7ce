//! The Rust blocks of the READMEs, run by `cargo test --doc`: each block is
//! a complete program that a user could paste into a crate with the
//! dependencies of this one.

/// The README of the repository and of the `quorvec-derive` package.
#[doc = include_str!("../../../README.md")]
pub mod readme {}

/// The README of the `quorvec` package.
#[doc = include_str!("../../../runtime/README.md")]
pub mod runtime_readme {}
