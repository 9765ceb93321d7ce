//! A user crate that denies what careful crates deny, over all four macros.
//!
//! Each macro is used on structs with and without lifetimes, with every
//! optional impl asked for, and the crate is built with clippy
//! (`-D warnings -W clippy::pedantic -W clippy::nursery`) and documented with
//! `-D warnings`, in the 2021 edition here and in 2015, 2018 and 2024 by the
//! workspace's members: a lint that fires on generated code fails the build,
//! as it would in such a crate.
#![deny(
    warnings,
    rust_2018_idioms,
    single_use_lifetimes,
    unused_lifetimes,
    unused_qualifications,
    trivial_casts,
    unreachable_pub,
    missing_docs
)]

// The traits and types that generated code names by full paths are in scope
// here as well, so that a generated path carrying a user's span would trip
// `unused_qualifications`.
use std::borrow::Cow;
use std::cmp::Ordering;
use std::fmt;

use quorvec::ule::{encode_varule_to_box, AsULE, EncodeAsVarULE, RawBytesULE, UleError, VarULE, ULE};
use quorvec::{QuorFrom, QuorVec, VarQuorCow, VarQuorVec};
use quorvec_derive::{make_ule, make_varule, VarULE, ULE};

/// One sized field and one unsized field (the single-field form), with every
/// optional impl of the companion.
#[make_varule(StationULE)]
#[quorvec::derive(Serialize, Deserialize, Debug, Hash)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, serde::Serialize, serde::Deserialize)]
pub struct Station<'a> {
    /// Its number.
    pub id: u32,
    /// Its name.
    #[serde(borrow)]
    pub name: Cow<'a, str>,
}

/// Several unsized fields of every borrowing kind among sized ones (the
/// multi-field form), a nested companion as a custom field, and a lifetime
/// that is not called `'a`.
#[make_varule(RouteULE)]
#[quorvec::derive(Serialize, Deserialize, Debug, Hash)]
#[quorvec::format(quorvec::vecs::Index32)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, serde::Serialize, serde::Deserialize)]
pub struct Route<'data> {
    /// Its title.
    #[serde(borrow)]
    pub title: Cow<'data, str>,
    /// Its number.
    pub number: u16,
    /// Raw bytes.
    #[serde(borrow)]
    pub blob: Cow<'data, [u8]>,
    /// A label.
    #[serde(borrow)]
    pub label: VarQuorCow<'data, str>,
    /// Whether it runs.
    pub running: bool,
    /// Distances.
    #[serde(borrow)]
    pub distances: QuorVec<'data, u32>,
    /// Stops.
    #[serde(borrow)]
    pub stops: VarQuorVec<'data, str>,
    /// Where it starts.
    #[quorvec::varule(StationULE)]
    #[serde(borrow)]
    pub start: Station<'data>,
    /// A note.
    pub note: &'data str,
    /// More bytes.
    pub tail: &'data [u8],
}

/// A tuple struct.
#[make_varule(PlatformULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
pub struct Platform<'a>(pub u8, pub &'a str);

/// Owned unsized fields and no lifetime: no conversion back, so no ordering.
#[make_varule(RecordULE)]
#[quorvec::skip_derive(Ord)]
pub struct Record {
    /// A count.
    pub count: u32,
    /// A name.
    pub name: String,
    /// Data.
    pub data: Vec<u8>,
    /// A boxed name.
    pub boxed: Box<str>,
}

/// A plain struct with a fixed-size companion.
#[make_ule(PointULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Point {
    /// Across.
    pub x: u16,
    /// Down.
    pub y: i32,
    /// Shown or not.
    pub visible: bool,
}

/// A tuple struct with a fixed-size companion.
#[make_ule(PairULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
pub struct Pair(pub i16, pub u8);

/// A field-less enum.
#[make_ule(ColorULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[repr(u8)]
pub enum Color {
    /// Red.
    Red = 0,
    /// Green.
    Green = 1,
    /// Blue.
    Blue = 7,
}

/// A derived `ULE` struct.
#[derive(ULE, Clone, Copy, PartialEq, Eq)]
#[repr(C, packed)]
pub struct Header {
    /// Two bytes.
    pub kind: RawBytesULE<2>,
    /// One byte.
    pub flag: u8,
}

/// A derived `VarULE` struct.
#[derive(VarULE)]
#[repr(C, packed)]
pub struct Tagged {
    /// A prefix.
    pub header: Header,
    /// The rest.
    pub name: str,
}

/// The same macros on crate-private items, one of them in the multi-field form.
#[make_varule(InnerULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
pub(crate) struct Inner<'a> {
    pub(crate) a: Cow<'a, str>,
    pub(crate) b: &'a [u8],
}

#[make_ule(LevelULE)]
#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)]
#[repr(u8)]
enum Level {
    Low = 0,
    High = 1,
}

/// A plain struct with fields in one configuration only.
#[make_ule(GaugeULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Gauge {
    /// Always.
    pub level: u16,
    /// In builds with debug assertions.
    #[cfg(debug_assertions)]
    pub checked: bool,
    /// In builds without them.
    #[cfg_attr(debug_assertions, cfg(any()))]
    pub fast: u8,
}

/// A field-less enum with variants in one configuration only.
#[make_ule(ModeULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[repr(u8)]
pub enum Mode {
    /// Always.
    Off = 0,
    /// With debug assertions.
    #[cfg(debug_assertions)]
    Trace = 1,
    /// Without them.
    #[cfg(not(debug_assertions))]
    Quiet = 2,
}

/// Sized fields in one configuration only, before and after the unsized one.
#[make_varule(LogULE)]
#[quorvec::derive(Debug, Hash, Serialize, Deserialize)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
pub struct Log<'a> {
    /// With debug assertions.
    #[cfg(debug_assertions)]
    pub line: u32,
    /// The text.
    #[serde(borrow)]
    pub text: Cow<'a, str>,
    /// Without them.
    #[cfg(not(debug_assertions))]
    pub level: u8,
}

/// The name of `station` read back from its encoding.
#[must_use]
pub fn encoded_name(station: &Station<'_>) -> String {
    let boxed: Box<StationULE> = encode_varule_to_box(station);
    Station::from(&*boxed).name.into_owned()
}

/// The length of `a`'s encoding in a crate-private companion, plus one when
/// `level` is 1.
#[must_use]
pub fn private_len(a: &str, level: u8) -> usize {
    let inner = Inner { a: Cow::Borrowed(a), b: &[] };
    let level = Level::new_from_u8(level).unwrap_or(Level::Low);
    encode_varule_to_box(&inner).a().len() + usize::from(level == Level::High)
}

/// The order of the stations encoded in `a` and `b`, read in place.
///
/// # Errors
///
/// When either buffer is not an encoded station.
pub fn compare(a: &[u8], b: &[u8]) -> Result<Ordering, UleError> {
    Ok(StationULE::parse_bytes(a)?.cmp(StationULE::parse_bytes(b)?))
}

/// The encoded length of `station` and its name borrowed from `ule`.
#[must_use]
pub fn borrowed<'a>(station: &Station<'_>, ule: &'a StationULE) -> (usize, Cow<'a, str>) {
    (station.encode_var_ule_len(), Station::quor_from(ule).name)
}

/// The bytes of `point`'s unaligned form.
#[must_use]
pub fn point_bytes(point: Point) -> Vec<u8> {
    PointULE::slice_as_bytes(&[point.to_unaligned()]).to_vec()
}

/// `value` printed through its `Debug` impl.
#[must_use]
pub fn debug_text(value: &dyn fmt::Debug) -> String {
    format!("{value:?}")
}
