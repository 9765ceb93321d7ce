//! The four macros: `#[derive(ULE)]`, `#[derive(VarULE)]`,
//! `#[make_ule(Name)]` and `#[make_varule(Name)]`.
//!
//! They come from the crate `quorvec-derive` and are re-exported here with
//! the feature `derive`, so that one dependency is enough:
//!
//! ```toml
//! [dependencies]
//! quorvec = { version = "0.1", features = ["derive"] }
//! ```
//!
//! | macro | import | for |
//! | --- | --- | --- |
//! | `#[derive(ULE)]` | `use quorvec::ule::ULE;` (the trait and the derive) | a packed struct of fixed-size fields that is its own unaligned form |
//! | `#[derive(VarULE)]` | `use quorvec::ule::VarULE;` (the trait and the derive) | a packed struct that ends in an unsized field |
//! | `#[make_ule(Name)]` | `use quorvec::make_ule;` | a plain struct or a field-less `#[repr(u8)]` enum: generates its fixed-size companion `Name` |
//! | `#[make_varule(Name)]` | `use quorvec::make_varule;` | a struct with strings, slices or vectors: generates its unsized companion `Name` |
//!
//! A macro refuses the items whose layout it cannot vouch for, with the
//! [errors](#errors) listed below; what it does not check itself (a field
//! type that is not `ULE`, a missing `Ord`) fails to compile in the
//! generated code.
//! The generated code names this crate as `quorvec::...` whatever the user
//! has imported; see [A renamed or re-exported
//! runtime](#a-renamed-or-re-exported-runtime) when the crate is known by
//! another name.
//!
//! # `#[derive(ULE)]`
//!
//! On a struct that is `#[repr(C, packed)]` (or `#[repr(transparent)]` over
//! one field), has no generic parameters and at least one field, and whose
//! fields are all [`ULE`](trait@crate::ule::ULE) types themselves. The struct
//! must also be `Copy` (a supertrait of `ULE`).
//!
//! Generated: `unsafe impl quorvec::ule::ULE for Name` with a
//! `validate_bytes` that rejects a length that is not a multiple of the
//! struct's size ([`UleError::InvalidLength`](crate::ule::UleError)) and then
//! validates, value by value, each field's bytes with that field's own
//! `ULE` impl, in declaration order. Nothing else is generated; the struct
//! stays as written.
//!
//! Byte layout: the fields' bytes back to back in declaration order, without
//! padding (that is what `packed` guarantees); a slice of the struct is its
//! values back to back.
//!
//! ```
//! use quorvec::ule::{RawBytesULE, UleError, ULE};
//!
//! #[derive(ULE, Clone, Copy)]
//! #[repr(C, packed)]
//! struct ReadingULE {
//!     sensor: u8,
//!     calibrated: bool,
//!     centi_celsius: RawBytesULE<2>,
//! }
//!
//! let bytes = [1, 1, 0x53, 0x08, 2, 0, 0x10, 0x00];
//! let readings: &[ReadingULE] = ReadingULE::parse_bytes_to_slice(&bytes)?;
//! assert_eq!(readings.len(), 2);
//! assert_eq!(i16::from_le_bytes(readings[0].centi_celsius.0), 0x0853);
//! assert_eq!(ReadingULE::slice_as_bytes(readings), bytes);
//!
//! // A `bool` byte other than 0 or 1 is refused, and so is a partial value.
//! assert!(ReadingULE::parse_bytes_to_slice(&[1, 2, 0, 0]).is_err());
//! assert!(matches!(
//!     ReadingULE::parse_bytes_to_slice(&bytes[..5]),
//!     Err(UleError::InvalidLength { len: 5, .. })
//! ));
//! # Ok::<(), UleError>(())
//! ```
//!
//! Without a packed representation the layout could have padding, so the
//! derive refuses the struct:
//!
//! ```compile_fail
//! use quorvec::ule::ULE;
//!
//! #[derive(ULE, Clone, Copy)]
//! #[repr(C)] // error: derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type
//! struct Reading {
//!     sensor: u8,
//!     calibrated: bool,
//! }
//! ```
//!
//! # `#[derive(VarULE)]`
//!
//! On a struct that is `#[repr(C, packed)]` (or `#[repr(transparent)]`), has
//! no generic parameters, starts with any number of `ULE` fields and ends in
//! one unsized field whose type is [`VarULE`](trait@crate::ule::VarULE):
//! `[T]` for a `ULE` type `T`, `str`, a [`QuorSlice`](crate::QuorSlice), a
//! [`VarQuorSlice`](crate::VarQuorSlice), or another such struct.
//!
//! Generated: a constant with the byte size of the fixed-size prefix, and
//! `unsafe impl quorvec::ule::VarULE for Name`: `validate_bytes` refuses
//! bytes shorter than the prefix, validates each prefix field in turn and
//! then the rest of the bytes as the last field's type;
//! `from_bytes_unchecked` makes a `&Name` over the same bytes, whose pointer
//! metadata is the last field's (its element count for a slice, its byte
//! count for `str`).
//!
//! Byte layout: the prefix fields' bytes back to back, then the last field's
//! bytes to the end of the buffer.
//!
//! ```
//! use quorvec::ule::{RawBytesULE, UleError, VarULE};
//!
//! #[derive(VarULE)]
//! #[repr(C, packed)]
//! struct Series {
//!     sensor: u8,
//!     values: [RawBytesULE<2>],
//! }
//!
//! // Sensor 7, then the values 0x0102 and 0x0304 as little-endian u16.
//! let bytes = [7, 0x02, 0x01, 0x04, 0x03];
//! let series: &Series = Series::parse_bytes(&bytes)?;
//! assert_eq!(series.sensor, 7);
//! let values: Vec<u16> = series.values.iter().map(|v| u16::from_le_bytes(v.0)).collect();
//! assert_eq!(values, [0x0102, 0x0304]);
//! assert_eq!(series.as_bytes(), bytes);
//!
//! // No room for the prefix, or half a value at the end: refused.
//! assert!(Series::parse_bytes(&[]).is_err());
//! assert!(Series::parse_bytes(&bytes[..4]).is_err());
//! # Ok::<(), UleError>(())
//! ```
//!
//! # `#[make_ule(Name)]`
//!
//! On a struct without generic parameters and with at least one field, each
//! of a type that implements [`AsULE`](crate::ule::AsULE) (the integers,
//! `bool`, `char`, another `make_ule` type), or on a field-less `#[repr(u8)]`
//! enum whose variants all have an explicit integer discriminant from 0 to
//! 255. The item is kept and the companion type `Name` is generated after it.
//!
//! Generated for a struct `Item`:
//!
//! - the companion `struct Name`, `Copy, Clone, PartialEq, Eq`, with the
//!   visibility of `Item`: each field `f: T` becomes `f: <T as AsULE>::ULE`
//!   with the field's own visibility, `#[repr(transparent)]` for one field and
//!   `#[repr(C, packed)]` otherwise;
//! - its `ULE` impl, exactly what `#[derive(ULE)]` generates for it;
//! - `AsULE for Item` with `type ULE = Name`, converting field by field;
//! - `PartialOrd` and `Ord` for `Name`, comparing the values converted back
//!   to `Item` (so `Item` must be `Ord`), unless
//!   `#[quorvec::skip_derive(Ord)]`;
//! - `Hash` for `Name`, hashing its bytes, with `#[quorvec::derive(Hash)]`;
//! - `Debug` for `Name`, printing the converted `Item` (which must be
//!   `Debug`), with `#[quorvec::derive(Debug)]`;
//! - [`QuorMapKV`](crate::maps::QuorMapKV) for `Item` (`QuorVec<Item>`,
//!   `QuorSlice<Item>`, `Name`, `Item`), unless
//!   `#[quorvec::skip_derive(QuorMapKV)]`.
//!
//! Byte layout: the fields' unaligned forms back to back in declaration
//! order (a `u16` as 2 little-endian bytes, a `bool` as 1 byte, ...).
//!
//! ```
//! use quorvec::make_ule;
//! use quorvec::ule::{AsULE, ULE};
//! use quorvec::QuorVec;
//!
//! #[make_ule(SampleULE)]
//! #[quorvec::derive(Debug)]
//! #[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//! struct Sample {
//!     sensor: u16,
//!     value: i32,
//! }
//!
//! let sample = Sample { sensor: 3, value: -2 };
//! let ule: SampleULE = sample.to_unaligned();
//! assert_eq!(SampleULE::slice_as_bytes(&[ule]), [3, 0, 0xFE, 0xFF, 0xFF, 0xFF]);
//! assert_eq!(Sample::from_unaligned(ule), sample);
//! assert_eq!(format!("{ule:?}"), "Sample { sensor: 3, value: -2 }");
//!
//! // A QuorVec<Sample> stores SampleULE values and reads them back by value.
//! let samples = QuorVec::<Sample>::from_slice(&[sample, Sample { sensor: 1, value: 9 }]);
//! let parsed = QuorVec::<Sample>::parse_bytes(samples.as_bytes()).unwrap();
//! assert_eq!(parsed.get(1), Some(Sample { sensor: 1, value: 9 }));
//! ```
//!
//! Generated for an enum `Item`: the companion `struct Name(u8)` (with
//! `Ord` derived, unless `#[quorvec::skip_derive(Ord)]`), whose `ULE` impl
//! accepts exactly the bytes that are discriminants of `Item`; `AsULE for
//! Item`; an associated function `Item::new_from_u8(u8) -> Option<Item>`
//! (visible in the crate); and the `Debug` and `QuorMapKV` impls as for a
//! struct. The enum's byte is its discriminant.
//!
//! ```
//! use quorvec::make_ule;
//! use quorvec::ule::{AsULE, ULE};
//!
//! #[make_ule(UnitULE)]
//! #[repr(u8)]
//! #[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//! enum Unit {
//!     Celsius = 0,
//!     Pascal = 1,
//!     Percent = 4,
//! }
//!
//! assert_eq!(Unit::new_from_u8(4), Some(Unit::Percent));
//! assert_eq!(Unit::new_from_u8(2), None);
//! let units = UnitULE::parse_bytes_to_slice(&[4, 0]).unwrap();
//! assert_eq!(Unit::from_unaligned(units[0]), Unit::Percent);
//! assert!(UnitULE::parse_bytes_to_slice(&[3]).is_err());
//! ```
//!
//! An enum needs a one-byte representation:
//!
//! ```compile_fail
//! use quorvec::make_ule;
//!
//! #[make_ule(UnitULE)] // error: #[make_ule] can only be applied to #[repr(u8)] enums
//! #[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//! enum Unit {
//!     Celsius = 0,
//!     Pascal = 1,
//! }
//! ```
//!
//! # `#[make_varule(Name)]`
//!
//! On a struct with at most one lifetime parameter (without bounds), no type
//! or const parameters, and at least one variable-size field. Its
//! variable-size fields are recognised by their type, named by a single
//! identifier as imported (`Cow`, not `std::borrow::Cow`):
//!
//! | field type | stored as | borrows on the way back |
//! | --- | --- | --- |
//! | `Cow<'a, str>`, `&'a str`, `VarQuorCow<'a, str>` | `str` | yes |
//! | `String`, `Box<str>` | `str` | no |
//! | `Cow<'a, [T]>`, `&'a [T]`, `VarQuorCow<'a, [T]>` | `[T]` | yes |
//! | `Vec<T>`, `Box<[T]>` | `[T]` | no |
//! | `QuorVec<'a, T>` | [`QuorSlice<T>`](crate::QuorSlice) | yes |
//! | `VarQuorVec<'a, T>` | [`VarQuorSlice<T>`](crate::VarQuorSlice) | yes |
//! | any type, with `#[quorvec::varule(XULE)]` on the field | `XULE` (which the type must [encode as](crate::ule::EncodeAsVarULE) and convert from with [`QuorFrom`](crate::QuorFrom)) | yes |
//!
//! Every other field is fixed-size and stored as its `<T as AsULE>::ULE`. In
//! a tuple struct the variable-size fields must be the last ones.
//!
//! Generated for a struct `Item`, after it:
//!
//! - the unsized companion `struct Name` (`#[repr(C, packed)]`, or
//!   `#[repr(transparent)]` for a struct of one field), with the visibility
//!   of `Item`: the fixed-size fields as `<T as AsULE>::ULE`, in their order
//!   and with their visibility, then one last member for the variable-size
//!   data: for one such field, that field itself as its stored type (so
//!   `name: str` is read as `ule.name`); for several, a private
//!   `unsized_fields:` [`MultiFieldsULE`](crate::ule::MultiFieldsULE) and a
//!   public accessor method per field (`ule.name()`, `ule.tags()`; in a tuple
//!   struct `field_2()`, ...);
//! - its [`VarULE`](trait@crate::ule::VarULE) impl, so a `&Name` is read in
//!   place from validated bytes;
//! - [`EncodeAsVarULE<Name>`](crate::ule::EncodeAsVarULE) for `Item` and for
//!   `&Item`, so values are written into a `Box<Name>`
//!   ([`encode_varule_to_box`](crate::ule::encode_varule_to_box)) or a
//!   [`VarQuorVec<Name>`](crate::VarQuorVec);
//! - [`QuorFrom<'a, Name>`](crate::QuorFrom) and `From<&'a Name>` for
//!   `Item<'a>`, building an `Item` that borrows its variable-size data from
//!   the buffer, when every variable-size field can borrow (last column of
//!   the table) and the struct has a lifetime; a struct with a `String`,
//!   `Vec` or `Box` field gets neither;
//! - on `Name`: `PartialEq`/`Eq` by bytes; `PartialOrd`/`Ord` as `Item`
//!   orders (through `QuorFrom`, so `Item` must be `Ord` and have the
//!   conversion) unless `#[quorvec::skip_derive(Ord)]`;
//!   [`QuorMapKV`](crate::maps::QuorMapKV) unless
//!   `#[quorvec::skip_derive(QuorMapKV)]`; `ToOwned` into a `Box<Name>`
//!   unless `#[quorvec::skip_derive(ToOwned)]`; and with
//!   `#[quorvec::derive(...)]`: `Debug` (as `Item` prints), `Hash` (by
//!   bytes), `Serialize` and `Deserialize` (for `Box<Name>` and `&Name`; the
//!   runtime's feature `serde`, see below).
//!
//! Byte layout of a `Name`: the fixed-size fields' unaligned forms back to
//! back, then the variable-size data: for one field its bytes to the end of
//! the buffer; for several the [`MultiFieldsULE`](crate::ule::MultiFieldsULE)
//! form, the end of each field but the last as an index of the format
//! ([`Index16`](crate::vecs::Index16) unless
//! `#[quorvec::format(quorvec::vecs::Index32)]`), then the fields back to
//! back.
//!
//! ```
//! use std::borrow::Cow;
//! use quorvec::ule::{encode_varule_to_box, UleError, VarULE};
//! use quorvec::{make_varule, VarQuorVec};
//!
//! #[make_varule(StationULE)]
//! #[quorvec::derive(Debug)]
//! #[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord)]
//! struct Station<'a> {
//!     id: u16,
//!     name: Cow<'a, str>,
//!     sensors: VarQuorVec<'a, str>,
//! }
//!
//! let stations = [
//!     Station { id: 1, name: "Dock".into(), sensors: VarQuorVec::from(&["wind", "rain"]) },
//!     Station { id: 2, name: "Hill".into(), sensors: VarQuorVec::new() },
//! ];
//! // One buffer for all of them; bytes from elsewhere are validated once.
//! let stored = VarQuorVec::<StationULE>::from(&stations[..]);
//! let parsed = VarQuorVec::<StationULE>::parse_bytes(stored.as_bytes())?;
//! let first: &StationULE = parsed.get(0).unwrap();
//! assert_eq!(first.name(), "Dock");
//! assert_eq!(first.sensors().get(1), Some("rain"));
//! assert_eq!(format!("{first:?}"), format!("{:?}", stations[0]));
//!
//! // Back to a Station whose `name` borrows the buffer.
//! let back = Station::from(first);
//! assert!(matches!(back.name, Cow::Borrowed(_)));
//! assert_eq!(back, stations[0]);
//!
//! // One value in a box of its own; the companions order as Station does.
//! let boxed: Box<StationULE> = encode_varule_to_box(&stations[1]);
//! assert!(*boxed > *first);
//! assert_eq!(StationULE::parse_bytes(boxed.as_bytes())?, &*boxed);
//! # Ok::<(), UleError>(())
//! ```
//!
//! With the feature `serde` as well, `#[quorvec::derive(Serialize,
//! Deserialize)]` makes `Box<Name>` and `&Name` (de)serialisable: as `Item`
//! in human-readable formats (so `Item` implements serde's traits), as the
//! companion's bytes in binary ones. A `&Name` deserialises only from binary
//! input that lends its bytes; a `Box<Name>` from either.
//!
#![cfg_attr(feature = "serde", doc = "```")]
#![cfg_attr(not(feature = "serde"), doc = "```ignore")]
//! use std::borrow::Cow;
//! use quorvec::make_varule;
//! use serde::{Deserialize, Serialize};
//!
//! #[make_varule(TagULE)]
//! #[quorvec::derive(Debug, Serialize, Deserialize)]
//! #[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord, Serialize, Deserialize)]
//! struct Tag<'a> {
//!     weight: u8,
//!     #[serde(borrow)]
//!     label: Cow<'a, str>,
//! }
//!
//! let boxed: Box<TagULE> = quorvec::ule::encode_varule_to_box(&Tag { weight: 3, label: "dry".into() });
//! let json = serde_json::to_string(&boxed).unwrap();
//! assert_eq!(json, r#"{"weight":3,"label":"dry"}"#);
//! let back: Box<TagULE> = serde_json::from_str(&json).unwrap();
//! assert_eq!(back, boxed);
//!
//! // Binary formats carry the companion's bytes; `&TagULE` borrows them.
//! let bytes = bincode::serialize(&boxed).unwrap();
//! let borrowed: &TagULE = bincode::deserialize(&bytes).unwrap();
//! assert_eq!((borrowed.weight, &borrowed.label), (3, "dry"));
//! ```
//!
//! A struct whose fields are all fixed-size is refused, with the reason the
//! last field is not a variable-size one:
//!
//! ```compile_fail
//! use quorvec::make_varule;
//!
//! #[make_varule(PointULE)]
//! #[derive(Clone, PartialEq, Eq, PartialOrd, Ord)]
//! struct Point {
//!     x: u32,
//!     y: u32, // error: Can only automatically detect corresponding VarULE types for path types that are Cow, QuorVec, VarQuorVec, Box, String, or Vec
//! }
//! ```
//!
//! A struct whose variable-size fields could borrow needs a lifetime for the
//! conversion back (or else owned field types such as `String`):
//!
//! ```compile_fail
//! use quorvec::make_varule;
//!
//! #[make_varule(NoteULE)] // error: Can only generate QuorFrom impls for types with lifetimes
//! #[quorvec::skip_derive(Ord)]
//! struct Note {
//!     id: u8,
//!     text: &'static str,
//! }
//! ```
//!
//! With an owned field the struct needs no lifetime, but it has no
//! conversion back, so the ordering that goes through it is skipped:
//!
//! ```
//! use quorvec::make_varule;
//! use quorvec::ule::encode_varule_to_box;
//!
//! #[make_varule(NoteULE)]
//! #[quorvec::skip_derive(Ord)]
//! struct Note {
//!     id: u8,
//!     text: String,
//! }
//!
//! let boxed: Box<NoteULE> = encode_varule_to_box(&Note { id: 1, text: "wet".into() });
//! assert_eq!((boxed.id, &boxed.text), (1, "wet"));
//! ```
//!
//! # The `quorvec::` attributes
//!
//! The two attribute macros read options from attributes in this crate's
//! namespace, written after the macro attribute, and take them off the item
//! (the derives read none). Several `derive` or `skip_derive` attributes add
//! up; arguments are comma-separated identifiers.
//!
//! | attribute | where | meaning | `make_ule` | `make_varule` |
//! | --- | --- | --- | --- | --- |
//! | `#[quorvec::derive(Debug)]` | item | `Debug` for the companion, printing it as the item (which must be `Debug`) | yes | yes |
//! | `#[quorvec::derive(Hash)]` | item | `Hash` for the companion, by its bytes (struct form of `make_ule`; none is generated for an enum) | yes | yes |
//! | `#[quorvec::derive(Serialize, Deserialize)]` | item | serde impls for the companion (feature `serde`) | no | yes |
//! | `#[quorvec::skip_derive(Ord)]` | item | no `PartialOrd`/`Ord` for the companion | yes | yes |
//! | `#[quorvec::skip_derive(QuorMapKV)]` | item | no `QuorMapKV` impl | yes | yes |
//! | `#[quorvec::skip_derive(ToOwned)]` | item | no `ToOwned` for the companion | no | yes |
//! | `#[quorvec::skip_derive(From)]` | item | no `From<&Name>` (the `QuorFrom` impl stays) | no | yes |
//! | `#[quorvec::format(quorvec::vecs::Index32)]` | item | the index format of several variable-size fields (default [`Index16`](crate::vecs::Index16), up to 65,535 bytes of data before the last field; encoding more panics and says to use `Index32`) | no | once |
//! | `#[quorvec::varule(XULE)]` | field | store the field as the `VarULE` type `XULE` | — | yes |
//!
//! # Conditional fields and variants
//!
//! An attribute macro sees its item before the compiler evaluates the
//! `#[cfg(...)]` attributes inside it, so `make_ule` and `make_varule` write
//! a field's or variant's condition on every piece of generated code that
//! belongs to it. A conditional variant is accepted by the companion's
//! validation only in the configurations where it exists; a conditional field
//! of a `make_ule` struct, or a sized field of a `make_varule` struct with
//! named fields, has its companion field, conversions, size and validation
//! only where it exists (the fields after it move up where it does not).
//! `#[cfg_attr(p, cfg(q))]` counts as the condition it makes. Refused: a
//! condition on a variable-size field or on a field of a tuple struct, a
//! `make_ule` struct whose every field is conditional, and a `cfg_attr` that
//! holds a `quorvec::` attribute (see the errors below); other `cfg_attr`s
//! are left to the compiler.
//!
//! ```
//! use quorvec::make_ule;
//! use quorvec::ule::ULE;
//!
//! #[make_ule(KindULE)]
//! #[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//! #[repr(u8)]
//! enum Kind { A = 0, #[cfg(any())] B = 1, C = 2 }
//!
//! // `B` is configured out (`any()` never holds), and so is its byte.
//! assert!(KindULE::parse_bytes_to_slice(&[0, 2]).is_ok());
//! assert!(KindULE::parse_bytes_to_slice(&[1]).is_err());
//! ```
//!
//! Such an item's byte format differs from one configuration to the next:
//! bytes written by a build with a feature may be refused by a build without
//! it, or read as other values where the sizes happen to fit. Do not store or
//! exchange such data between builds of different configurations.
//!
//! # Errors
//!
//! Each refusal is a compile error at the part of the item it is about. The
//! messages, by macro (`$MACRO$` is `make_ule` or `make_varule`):
//!
//! | message | meaning |
//! | --- | --- |
//! | `derive(ULE) must be applied to a #[repr(C, packed)] or #[repr(transparent)] type` | add `#[repr(C, packed)]` (or `#[repr(transparent)]` for one field): other layouts may have padding |
//! | `derive(ULE) must be applied to a struct without any generics` | the derive cannot validate a type parameter's bytes; make the struct concrete |
//! | `derive(ULE) must be applied to a struct` | enums and unions are not supported (use `make_ule` for a `#[repr(u8)]` enum) |
//! | `derive(ULE) must be applied to a non-empty struct` | a struct without fields has no bytes to read |
//! | `derive(VarULE) must be applied to ...` (the same four) | as for `derive(ULE)` |
//! | `#[make_ule] must be applied to a struct without any generics` | also said for an enum with generics |
//! | `#[make_ule] must be applied to a struct` | a union |
//! | `#[make_ule] must be applied to a non-empty struct` | a struct without fields |
//! | `#[make_ule] can only be applied to #[repr(u8)] enums` | an enum needs `#[repr(u8)]` |
//! | `#[make_ule] cannot be applied to empty enums` | an enum without variants |
//! | `#[make_ule] can only be applied to enums with dataless variants` | a variant with fields |
//! | `#[make_ule] must be applied to enums with explicit discriminants` | write `= 0`, `= 1`, ... on every variant |
//! | `#[make_ule] must be applied to enums with explicit integer discriminants` | the discriminant must be an integer literal, not a constant or an expression |
//! | `#[make_ule] only supports discriminants from 0 to 255` | the value must fit the byte |
//! | `#[make_ule] does not support #[quorvec::derive(Serialize, Deserialize)]` | serde impls are for `make_varule` companions |
//! | `#[make_varule] must be applied to a struct without any type or const parameters and at most one lifetime` | the generics |
//! | `#[make_varule] must be applied to a struct without lifetime bounds` | `<'a: 'b>` or `<'a:>` |
//! | `#[make_varule] must be applied to a struct` | an enum or a union |
//! | `#[make_varule] must be applied to a struct with at least one field` | a struct without fields |
//! | `#[make_varule] requires its unsized fields to be at the end for tuple structs` | move the variable-size fields of a tuple struct last |
//! | `Can only generate QuorFrom impls for types with lifetimes` | every variable-size field could borrow, but the struct has no lifetime to borrow with: add one (`Item<'a>` with `&'a str`, `Cow<'a, str>`, ...) or use owned types |
//! | `Can only automatically detect corresponding VarULE types for ...` | no field is variable-size; the message says why the last field's type was not recognised (see the table of field types; `#[quorvec::varule(XULE)]` names the stored type of any other) |
//! | `Cannot automatically detect corresponding VarULE type for non-str path type inside a ...` / `... non-slice/path type inside a ...` | a reference, `Cow`, `VarQuorCow` or `Box` around something other than `str` or `[T]` |
//! | `Found unknown or duplicate attribute for #[$MACRO$]` | a misspelt `quorvec::` attribute, or one this macro does not read on the item (such as `varule`) |
//! | `Found unknown derive attribute for #[$MACRO$]: #[quorvec::derive(X)]`, `...skip_derive(X)]`, `...format(X)]` | a word that the table of attributes does not list for this macro |
//! | `#[quorvec::NAME(..)] takes in a comma separated list of identifiers` | an attribute without its parenthesised list (`#[quorvec::derive]`) or in `= value` form |
//! | `Can only specify a single VarQuorVecFormat via #[quorvec::format(..)]` | two `format` attributes |
//! | `Found multiple #[quorvec::varule()] on one field` | one field, one stored type |
//! | `Found unusable #[quorvec::] attrs on field, only #[quorvec::varule()] supported` | another `quorvec::` attribute on a field of a `make_varule` struct |
//! | `#[make_ule] needs a field without #[cfg]: in a configuration without any field the companion would have no bytes` | every field of a `make_ule` struct has a `#[cfg]`: keep one field unconditional |
//! | `#[$MACRO$] does not support #[cfg] on the fields of a tuple struct: ...` | a condition on a field of a tuple struct would move the positions of the fields after it: use named fields |
//! | `#[make_varule] does not support #[cfg] on a variable-size field: ...` | the companion's variable-size part has a fixed shape; only sized fields of a struct with named fields may have a condition |
//! | `#[$MACRO$] cannot apply a #[quorvec::] attribute under #[cfg_attr]: ...` | a `quorvec::` option decides the layout before the condition is known: write it without `#[cfg_attr]` |
//!
//! Other mistakes show as errors of the generated code at the item: a field
//! type that is not `ULE` or `AsULE`, or an item without the `Ord`, `Debug`
//! or serde impls that the companion's impls go through (the error names
//! the trait).
//!
//! ```compile_fail
//! use quorvec::make_ule;
//!
//! #[make_ule(SampleULE)]
//! #[quorvec::derive(Display)] // error: Found unknown derive attribute for #[make_ule]: #[quorvec::derive(Display)]
//! #[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//! struct Sample {
//!     value: u32,
//! }
//! ```
//!
//! # A renamed or re-exported runtime
//!
//! The generated code names this crate `quorvec` (`quorvec::ule::ULE`, ...),
//! resolved where the macro is used. When the crate is known by another
//! name, a dependency renamed in `Cargo.toml` (`qv = { package = "quorvec",
//! ... }`) or a crate that re-exports it, put the name `quorvec` in scope
//! at the crate root: `extern crate qv as quorvec;`, or for a re-export
//! `use facade::quorvec;` (in every module that uses the macros) or `extern
//! crate` of the re-exporting crate under that name. The `quorvec::`
//! attributes keep that spelling either way.
//!
//! ```
//! // As a crate whose dependency is renamed `qv` would write it.
//! extern crate quorvec as qv;
//!
//! mod readings {
//!     // The name the generated code looks for, in the module that uses it.
//!     use crate::qv as quorvec;
//!     use quorvec::make_ule;
//!
//!     #[make_ule(LevelULE)]
//!     #[quorvec::derive(Debug)]
//!     #[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
//!     pub struct Level {
//!         pub millimetres: u32,
//!     }
//! }
//!
//! use qv::ule::AsULE;
//! let level = readings::Level { millimetres: 12 }.to_unaligned();
//! assert_eq!(format!("{level:?}"), "Level { millimetres: 12 }");
//! ```
