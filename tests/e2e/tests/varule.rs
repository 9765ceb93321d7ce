//! `#[derive(VarULE)]` end to end: structs with sized `ULE` fields followed by
//! an unsized field are parsed from bytes, read in place, viewed as their
//! bytes again and boxed; invalid bytes give the error of the part that
//! rejected them.
//!
//! scripts/asan_e2e.sh runs this file under AddressSanitizer, so every test
//! also touches the bytes behind the references `from_bytes_unchecked` makes.

use std::cell::Cell;
use std::mem::size_of_val;

use quorvec::ule::{AsULE, RawBytesULE, UleError, VarULE, ULE};
use quorvec_derive::{VarULE, ULE};

/// Two sized fields, then a slice whose elements are two bytes wide, so that
/// the tail's pointer metadata (an element count) differs from its byte count.
#[derive(VarULE)]
#[repr(C, packed)]
struct Record {
    id: RawBytesULE<2>,
    flag: bool,
    payload: [RawBytesULE<2>],
}

/// One prefix byte, then a string.
#[derive(VarULE)]
#[repr(C, packed)]
struct Named {
    tag: u8,
    name: str,
}

/// A single unsized field, in a tuple struct.
#[derive(VarULE)]
#[repr(transparent)]
struct Bytes([u8]);

/// A tuple struct with a prefix.
#[derive(VarULE)]
#[repr(C, packed)]
struct Labelled(u8, str);

/// A derived `ULE` struct, used both as a prefix field and as tail elements.
#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct Point {
    x: RawBytesULE<2>,
    visible: bool,
}

#[derive(VarULE)]
#[repr(C, packed)]
struct Shape {
    origin: Point,
    points: [Point],
}

/// A derived `VarULE` struct as the last field of another.
#[derive(VarULE)]
#[repr(C, packed)]
struct Outer {
    level: u8,
    inner: Record,
}

/// Named with a raw identifier; its size constant drops the `r#`.
#[derive(VarULE)]
#[repr(C, packed)]
#[allow(non_camel_case_types)]
struct r#match {
    kind: u8,
    rest: [u8],
}

thread_local! {
    static PROBE_CALLS: Cell<usize> = const { Cell::new(0) };
}

/// A byte that counts how often it is validated (per test thread) and
/// rejects 0xFF.
#[derive(Clone, Copy)]
#[repr(transparent)]
struct Probe(#[allow(dead_code)] u8);

// SAFETY: one byte with alignment 1 and no padding; validate_bytes rejects
// every byte string that holds a 0xFF and accepts all others, of any length.
unsafe impl ULE for Probe {
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        PROBE_CALLS.with(|calls| calls.set(calls.get() + 1));
        if bytes.contains(&0xFF) {
            Err(UleError::parse::<Probe>())
        } else {
            Ok(())
        }
    }
}

#[derive(VarULE)]
#[repr(C, packed)]
struct Probed {
    first: Probe,
    second: Probe,
    rest: [Probe],
}

fn probe_calls() -> usize {
    PROBE_CALLS.with(Cell::get)
}

/// The checks every parsed value must pass: the reference covers exactly the
/// input bytes, and its box is an equal copy at another address.
fn check_round_trip<T: VarULE + ?Sized>(bytes: &[u8]) -> &T {
    let value = T::parse_bytes(bytes).expect("valid bytes");
    assert_eq!(value.as_bytes().as_ptr(), bytes.as_ptr());
    assert_eq!(value.as_bytes(), bytes);
    assert_eq!(size_of_val(value), bytes.len());
    let boxed: Box<T> = value.to_boxed();
    assert_eq!(boxed.as_bytes(), bytes);
    assert_eq!(size_of_val(&*boxed), bytes.len());
    if !bytes.is_empty() {
        assert_ne!(boxed.as_bytes().as_ptr(), bytes.as_ptr());
    }
    value
}

fn payload(record: &Record) -> Vec<u16> {
    record.payload.iter().map(|&v| u16::from_unaligned(v)).collect()
}

#[test]
fn record_reads_prefix_and_tail_in_place() {
    let bytes = [0x34, 0x12, 1, 0x01, 0x00, 0xFF, 0xEE, 0x02, 0x03];
    let record: &Record = check_round_trip(&bytes);
    assert_eq!(u16::from_unaligned(record.id), 0x1234);
    assert!({ record.flag });
    assert_eq!(payload(record), [0x0001, 0xEEFF, 0x0302]);
    assert_eq!(record.payload.len(), 3);
    assert_eq!(record.payload.as_ptr().cast::<u8>(), bytes[3..].as_ptr());

    let boxed = record.to_boxed();
    assert_eq!(u16::from_unaligned(boxed.id), 0x1234);
    assert_eq!(payload(&boxed), [0x0001, 0xEEFF, 0x0302]);
}

#[test]
fn size_constants_are_the_prefix_lengths() {
    assert_eq!(__IMPL_VarULE_FOR_Record_ULE_SIZE, 3);
    assert_eq!(__IMPL_VarULE_FOR_Named_ULE_SIZE, 1);
    assert_eq!(__IMPL_VarULE_FOR_Bytes_ULE_SIZE, 0);
    assert_eq!(__IMPL_VarULE_FOR_Labelled_ULE_SIZE, 1);
    assert_eq!(__IMPL_VarULE_FOR_Shape_ULE_SIZE, 3);
    assert_eq!(__IMPL_VarULE_FOR_Outer_ULE_SIZE, 1);
    assert_eq!(__IMPL_VarULE_FOR_match_ULE_SIZE, 1);
}

#[test]
fn empty_tail() {
    let record: &Record = check_round_trip(&[9, 0, 0]);
    assert_eq!(u16::from_unaligned(record.id), 9);
    assert!(!{ record.flag });
    assert!(record.payload.is_empty());

    let named: &Named = check_round_trip(&[7]);
    assert_eq!(named.tag, 7);
    assert_eq!(&named.name, "");

    let bytes: &Bytes = check_round_trip(&[]);
    assert!(bytes.0.is_empty());
}

#[test]
fn input_shorter_than_the_prefix_fails_before_any_field() {
    for len in 0..3 {
        assert_eq!(
            Record::parse_bytes(&[7, 7, 7][..len]).err(),
            Some(UleError::parse::<Record>()),
            "{len} bytes"
        );
    }
    // Both prefix bytes would be rejected, yet no field is validated at all.
    let before = probe_calls();
    assert_eq!(Probed::parse_bytes(&[0xFF]).err(), Some(UleError::parse::<Probed>()));
    assert_eq!(Probed::parse_bytes(&[]).err(), Some(UleError::parse::<Probed>()));
    assert_eq!(probe_calls(), before);
}

#[test]
fn fields_are_validated_in_order_and_their_errors_passed_on() {
    // Each Probe field is validated once, then the tail once for all its bytes.
    let before = probe_calls();
    let probed: &Probed = check_round_trip(&[1, 2, 3, 4, 5]);
    assert_eq!(probed.rest.len(), 3);
    assert_eq!(probe_calls(), before + 3);

    // The first rejecting field ends the check: the tail is not looked at.
    let before = probe_calls();
    assert_eq!(Probed::parse_bytes(&[0xFF, 0, 0xFF]).err(), Some(UleError::parse::<Probe>()));
    assert_eq!(probe_calls(), before + 1);
    assert_eq!(Probed::parse_bytes(&[0, 0xFF, 0]).err(), Some(UleError::parse::<Probe>()));
    assert_eq!(probe_calls(), before + 3);
    assert_eq!(Probed::parse_bytes(&[0, 0, 1, 0xFF]).err(), Some(UleError::parse::<Probe>()));
    assert_eq!(probe_calls(), before + 6);

    // A prefix field's own error, unchanged.
    assert_eq!(Record::parse_bytes(&[0, 0, 2, 1, 0]).err(), Some(UleError::parse::<bool>()));
    // The tail's element type rejects a partial element with its length error.
    assert_eq!(
        Record::parse_bytes(&[0, 0, 1, 1, 0, 5]).err(),
        Some(UleError::length::<RawBytesULE<2>>(3))
    );
    assert_eq!(Labelled::parse_bytes(&[1, 0xC3]).err(), Some(UleError::parse::<str>()));
}

#[test]
fn str_tail_accepts_utf8_only() {
    let mut bytes = vec![42];
    bytes.extend_from_slice("grüße".as_bytes());
    let named: &Named = check_round_trip(&bytes);
    assert_eq!(named.tag, 42);
    assert_eq!(&named.name, "grüße");
    assert_eq!(&named.to_boxed().name, "grüße");

    for invalid in [&[42, 0xFF][..], &[42, b'a', 0xC3][..], &[42, 0xED, 0xA0, 0x80][..]] {
        assert_eq!(Named::parse_bytes(invalid).err(), Some(UleError::parse::<str>()));
    }

    let labelled: &Labelled = check_round_trip(b"\x05abc");
    assert_eq!(labelled.0, 5);
    assert_eq!(&labelled.1, "abc");
}

#[test]
fn single_unsized_field() {
    let bytes: &Bytes = check_round_trip(&[1, 2, 3]);
    assert_eq!(&bytes.0, &[1, 2, 3]);
    assert_eq!(&bytes.to_boxed().0, &[1, 2, 3]);
}

#[test]
fn derived_ule_struct_as_prefix_field_and_tail_element() {
    let bytes = [0x10, 0x00, 1, 0x20, 0x00, 0, 0x30, 0x00, 1];
    let shape: &Shape = check_round_trip(&bytes);
    let origin = shape.origin;
    assert_eq!(u16::from_unaligned(origin.x), 0x10);
    assert!({ origin.visible });
    let xs: Vec<(u16, bool)> = shape.points.iter().map(|p| (u16::from_unaligned(p.x), p.visible)).collect();
    assert_eq!(xs, [(0x20, false), (0x30, true)]);

    // The prefix struct's field error comes through both derives unchanged.
    assert_eq!(Shape::parse_bytes(&[0, 0, 2]).err(), Some(UleError::parse::<bool>()));
    // So does the tail element struct's length error.
    assert_eq!(
        Shape::parse_bytes(&[0, 0, 0, 1, 0]).err(),
        Some(UleError::length::<Point>(2))
    );
}

#[test]
fn derived_varule_struct_as_last_field() {
    let bytes = [3, 0x34, 0x12, 0, 0x01, 0x02, 0x03, 0x04];
    let outer: &Outer = check_round_trip(&bytes);
    assert_eq!(outer.level, 3);
    assert_eq!(outer.inner.as_bytes(), &bytes[1..]);
    assert_eq!(payload(&outer.inner), [0x0201, 0x0403]);
    assert_eq!(payload(&outer.to_boxed().inner), [0x0201, 0x0403]);

    // Shorter than the outer prefix, then shorter than the inner one.
    assert_eq!(Outer::parse_bytes(&[]).err(), Some(UleError::parse::<Outer>()));
    assert_eq!(Outer::parse_bytes(&[3, 0]).err(), Some(UleError::parse::<Record>()));
}

#[test]
fn raw_identifier_struct() {
    let value: &r#match = check_round_trip(&[1, 2]);
    assert_eq!(value.kind, 1);
    assert_eq!(&value.rest, &[2]);
}
