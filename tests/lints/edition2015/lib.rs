//! The lint crate's source in the 2015 edition, where crates are declared.
#![deny(warnings, rust_2018_idioms)]

extern crate quorvec;
extern crate quorvec_derive;

#[path = "../src/lib.rs"]
pub mod items;
