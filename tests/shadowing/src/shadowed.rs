//! A module as a user might write it, whose own names hide those that the
//! prelude, `core`, `alloc` and `std` give: it imports the crate's
//! one-parameter `Result` alias, defines `Option`, `Some`, `None`, `Ok`,
//! `Err`, `Box`, `Vec` and `String`, traits named like the prelude's, macros
//! named like the standard derives and assertions, and modules named `core`,
//! `std` and `alloc`. Its own code spells what it needs from the standard
//! library in full, as serde's derives beside ours do.
//!
//! Every macro of quorvec-derive is used here with every optional impl. Any
//! generated name that resolved through the module's scope would now mean
//! one of the items below and fail to compile.

// The stand-in macros are never called; they only take the names.
#![allow(unused_macros)]

use ::alloc::borrow::Cow;

use quorvec::ule::RawBytesULE;
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::{make_ule, make_varule, VarULE, ULE};

use crate::Result;

/// Types and values with the names of the prelude's `Option`, `Result`
/// variants and collections.
pub struct Option<T>(pub T);
/// Takes the name of `Option::Some` in both namespaces.
pub struct Some<T>(pub T);
/// Takes the name of `Option::None` in both namespaces.
pub struct None;
/// Takes the name of `Result::Ok` in both namespaces.
pub struct Ok<T>(pub T);
/// Takes the name of `Result::Err` in both namespaces.
pub struct Err<E>(pub E);
/// Takes the name of `alloc::boxed::Box`.
pub struct Box<T>(pub T);
/// Takes the name of `alloc::vec::Vec`.
pub struct Vec<T>(pub T);
/// Takes the name of `alloc::string::String`.
pub struct String;

/// Traits with the names of the prelude's.
pub trait Clone {}
/// A stand-in.
pub trait Copy {}
/// A stand-in.
pub trait Ord {}
/// A stand-in.
pub trait PartialOrd {}
/// A stand-in.
pub trait Eq {}
/// A stand-in.
pub trait PartialEq {}
/// A stand-in.
pub trait Debug {}
/// A stand-in.
pub trait Hash {}
/// A stand-in.
pub trait From {}
/// A stand-in.
pub trait Into {}
/// A stand-in.
pub trait Default {}
/// A stand-in.
pub trait Sized {}
/// A stand-in.
pub trait ToOwned {}
/// A stand-in.
pub trait Iterator {}
/// A stand-in.
pub trait IntoIterator {}
/// A stand-in.
pub trait FnOnce {}

/// Modules with the names of the standard crates.
pub mod core {}
/// A stand-in.
pub mod std {}
/// A stand-in.
pub mod alloc {}

// Derive macros under the names of the standard derives (a `macro_rules!`
// macro does not take a derive's place; an imported derive does), and
// macros named like the assertions and panics generated code might call,
// each expanding to nothing: a call that reached one of them would not
// compile.
#[allow(unused_imports)]
use quorvec_derive::{
    VarULE as Clone, VarULE as Eq, VarULE as PartialOrd, ULE as Copy, ULE as Ord, ULE as PartialEq,
};
macro_rules! debug_assert_eq {
    () => {};
}
macro_rules! unreachable {
    () => {};
}
macro_rules! panic {
    () => {};
}
macro_rules! assert {
    () => {};
}

/// `derive(ULE)`: two little-endian bytes, a `bool` and a byte.
#[derive(ULE, ::core::clone::Clone, ::core::marker::Copy)]
#[repr(C, packed)]
pub struct Header {
    /// A little-endian `u16`.
    pub id: RawBytesULE<2>,
    /// 0 or 1.
    pub flag: bool,
    /// Any byte.
    pub level: u8,
}

/// The headers in `bytes`, read in place: the module's own code, with the
/// crate's `Result`.
pub fn headers(bytes: &[u8]) -> Result<&[Header]> {
    <Header as quorvec::ule::ULE>::parse_bytes_to_slice(bytes).map_err(|_| crate::Error("headers"))
}

/// `derive(VarULE)`: a tag byte, then a string to the end.
#[derive(VarULE)]
#[repr(C, packed)]
pub struct Label {
    /// The tag.
    pub tag: u8,
    /// The text.
    pub name: str,
}

/// `make_ule` on a struct, with `Debug` and `Hash` on the companion (and
/// its ordering and `QuorMapKV` by default).
#[make_ule(PointULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(
    ::core::clone::Clone,
    ::core::marker::Copy,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
)]
pub struct Point {
    /// Across.
    pub x: u16,
    /// Down.
    pub y: i32,
    /// Shown or not.
    pub visible: bool,
}

/// `make_ule` on a field-less enum, with `Debug` and `Hash`.
#[make_ule(LevelULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(
    ::core::clone::Clone,
    ::core::marker::Copy,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
)]
#[repr(u8)]
pub enum Level {
    /// The lowest.
    Low = 0,
    /// Above it.
    High = 2,
    /// The highest byte.
    Max = 255,
}

/// `make_varule` with one unsized field, every optional impl (serde's
/// derives beside it on the struct).
#[make_varule(StationULE)]
#[quorvec::derive(Debug, Hash, Serialize, Deserialize)]
#[derive(
    ::core::clone::Clone,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
    ::serde::Serialize,
    ::serde::Deserialize,
)]
pub struct Station<'a> {
    /// Its number.
    pub id: u16,
    /// Its name.
    #[serde(borrow)]
    pub name: Cow<'a, str>,
}

/// `make_varule` with several unsized fields of each borrowing kind, a
/// nested companion, the wider index and every optional impl.
#[make_varule(RouteULE)]
#[quorvec::derive(Debug, Hash, Serialize, Deserialize)]
#[quorvec::format(quorvec::vecs::Index32)]
#[derive(
    ::core::clone::Clone,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
    ::serde::Serialize,
    ::serde::Deserialize,
)]
pub struct Route<'a> {
    /// Its number.
    pub number: u32,
    /// Its title.
    #[serde(borrow)]
    pub title: Cow<'a, str>,
    /// Its stops.
    #[serde(borrow)]
    pub stops: VarQuorVec<'a, str>,
    /// Whether it runs.
    pub running: bool,
    /// Distances between the stops.
    #[serde(borrow)]
    pub distances: QuorVec<'a, u32>,
    /// Where it starts.
    #[quorvec::varule(StationULE)]
    #[serde(borrow)]
    pub start: Station<'a>,
    /// A note.
    pub note: &'a str,
}

/// `make_ule` on an enum with conditional variants: `Gone` never exists
/// (`any()` never holds), `Kept` always does (`all()` always holds), so the
/// conditions' generated match arms are checked under the names above too.
#[make_ule(ModeULE)]
#[quorvec::derive(Debug)]
#[derive(
    ::core::clone::Clone,
    ::core::marker::Copy,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
)]
#[repr(u8)]
pub enum Mode {
    /// Always there.
    Off = 0,
    /// Configured out.
    #[cfg(any())]
    Gone = 1,
    /// Configured in.
    #[cfg(all())]
    Kept = 2,
}

/// `make_ule` and `make_varule` on structs with conditional sized fields:
/// `gone` never exists, `kept` always does.
#[make_ule(GaugeULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(
    ::core::clone::Clone,
    ::core::marker::Copy,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
)]
pub struct Gauge {
    /// Always there.
    pub level: u16,
    /// Configured out.
    #[cfg(any())]
    pub gone: u32,
    /// Configured in.
    #[cfg(all())]
    pub kept: u8,
}

/// A `make_varule` struct with conditional sized fields beside its string.
#[make_varule(TagULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(
    ::core::clone::Clone,
    ::core::fmt::Debug,
    ::core::cmp::PartialEq,
    ::core::cmp::Eq,
    ::core::cmp::PartialOrd,
    ::core::cmp::Ord,
    ::core::hash::Hash,
)]
pub struct Tag<'a> {
    /// Configured out.
    #[cfg(any())]
    pub gone: u32,
    /// Configured in.
    #[cfg(all())]
    pub kept: u8,
    /// The text.
    pub text: Cow<'a, str>,
}
