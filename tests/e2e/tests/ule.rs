//! End-to-end tests of `#[derive(ULE)]`: derived structs compiled against the
//! `quorvec` runtime, their `validate_bytes` run on valid and invalid bytes.

use core::any::type_name;
use core::mem::size_of;

use quorvec::ule::{CharULE, RawBytesULE, UleError, ULE};
use quorvec_derive::ULE;

/// Three fields whose own validation differs: any bytes, 0 or 1, a scalar value.
#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct Record {
    id: RawBytesULE<2>,
    flag: bool,
    letter: CharULE,
}

#[derive(ULE, Clone, Copy)]
#[repr(transparent)]
struct Wrapper(RawBytesULE<4>);

#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct Flags(bool, u8, bool);

/// A derived struct inside another, with the representation split over two
/// attributes and a where-clause without parameters.
#[derive(ULE, Clone, Copy)]
#[repr(C)]
#[repr(packed)]
struct Nested
where
    u8: Copy,
{
    head: u8,
    inner: Record,
    tail: Flags,
}

/// Builds a ULE struct from macro_rules fragments: the visibilities, the name
/// and the field types reach the derive as `$vis`, `$name` and `$ty`, the
/// const argument of the last field's type as `$len:expr`.
macro_rules! ule_struct {
    ($vis:vis struct $name:ident { $($fvis:vis $field:ident: $ty:ty),* $(,)? } len $len:expr) => {
        #[derive(ULE, Clone, Copy)]
        #[repr(C, packed)]
        $vis struct $name {
            $($fvis $field: $ty,)*
            bytes: RawBytesULE<$len>,
        }
    };
}

ule_struct!(pub struct FromMacro { pub flag: bool, pub(crate) letter: CharULE, id: RawBytesULE<2> } len 2);

/// A record of `id`, `flag` and `letter` in bytes.
fn record(id: u16, flag: u8, letter: u32) -> Vec<u8> {
    let mut bytes = id.to_le_bytes().to_vec();
    bytes.push(flag);
    bytes.extend_from_slice(&letter.to_le_bytes()[..3]);
    bytes
}

fn length_error<T>(len: usize) -> UleError {
    UleError::InvalidLength { ty: type_name::<T>(), len }
}

fn parse_error<T>() -> UleError {
    UleError::ParseError { ty: type_name::<T>() }
}

#[test]
fn sizes_are_the_sums_of_the_fields() {
    assert_eq!(size_of::<Record>(), 6);
    assert_eq!(size_of::<Wrapper>(), 4);
    assert_eq!(size_of::<Flags>(), 3);
    assert_eq!(size_of::<Nested>(), 10);
    assert_eq!(size_of::<FromMacro>(), 8);
}

#[test]
fn valid_records_are_accepted() {
    let one = record(0xfffe, 1, 'é' as u32);
    assert_eq!(Record::validate_bytes(&one), Ok(()));
    let mut three = record(1, 0, 'a' as u32);
    three.extend(record(2, 1, 0x10ffff));
    three.extend(record(3, 0, 0xe000));
    assert_eq!(Record::validate_bytes(&three), Ok(()));
    let records = Record::parse_bytes_to_slice(&three).expect("valid");
    assert_eq!(records.len(), 3);
    assert_eq!(records[2].letter.to_char(), '\u{e000}');
    assert_eq!(Record::slice_as_bytes(records), &three[..]);
}

#[test]
fn empty_input_is_valid() {
    assert_eq!(Record::validate_bytes(&[]), Ok(()));
    assert_eq!(Wrapper::validate_bytes(&[]), Ok(()));
    assert_eq!(Flags::validate_bytes(&[]), Ok(()));
    assert_eq!(Nested::validate_bytes(&[]), Ok(()));
    assert_eq!(FromMacro::validate_bytes(&[]), Ok(()));
}

#[test]
fn a_wrong_length_is_the_length_error_with_the_byte_count() {
    let mut bytes = record(1, 0, 'a' as u32);
    bytes.extend(record(2, 0, 'b' as u32));
    for len in [1, 5, 7, 11] {
        assert_eq!(Record::validate_bytes(&bytes[..len]), Err(length_error::<Record>(len)), "{len} bytes");
    }
    for len in [1, 3, 5, 6, 7] {
        assert_eq!(Wrapper::validate_bytes(&[0; 8][..len]), Err(length_error::<Wrapper>(len)), "{len} bytes");
    }
    // The length is checked before any field: these bytes are invalid too.
    assert_eq!(Flags::validate_bytes(&[9, 9, 9, 9]), Err(length_error::<Flags>(4)));
}

#[test]
fn the_first_rejecting_field_decides_the_error() {
    struct Case {
        bytes: Vec<u8>,
        expected: UleError,
    }
    let cases = [
        Case { bytes: record(1, 2, 'a' as u32), expected: parse_error::<bool>() },
        Case { bytes: record(1, 0, 0xd800), expected: parse_error::<CharULE>() },
        Case { bytes: record(1, 0, 0x110000), expected: parse_error::<CharULE>() },
        // Both invalid: the earlier field's error.
        Case { bytes: record(1, 7, 0xdfff), expected: parse_error::<bool>() },
    ];
    for case in &cases {
        assert_eq!(Record::validate_bytes(&case.bytes), Err(case.expected), "{:?}", case.bytes);
    }
    // Positional fields are checked at their own offsets and in order.
    assert_eq!(Flags::validate_bytes(&[1, 0xff, 0]), Ok(()));
    assert_eq!(Flags::validate_bytes(&[0, 0xff, 2]), Err(parse_error::<bool>()));
    assert_eq!(Flags::validate_bytes(&[1, 2, 1]), Ok(()));
}

#[test]
fn every_record_is_checked() {
    let mut bytes = record(1, 0, 'a' as u32);
    bytes.extend(record(2, 1, 'b' as u32));
    bytes.extend(record(3, 1, 0xd801));
    assert_eq!(Record::validate_bytes(&bytes), Err(parse_error::<CharULE>()));
    assert_eq!(Record::validate_bytes(&bytes[..12]), Ok(()));
    assert_eq!(Flags::validate_bytes(&[1, 0, 1, 0, 0, 0, 0, 0, 3]), Err(parse_error::<bool>()));
}

#[test]
fn errors_of_a_nested_derived_struct_pass_through_unchanged() {
    let mut bytes = vec![0xaa];
    bytes.extend(record(5, 1, 'z' as u32));
    bytes.extend([1, 0xaa, 0]);
    assert_eq!(Nested::validate_bytes(&bytes), Ok(()));
    let mut bad_inner = bytes.clone();
    bad_inner[3] = 2; // Record::flag
    assert_eq!(Nested::validate_bytes(&bad_inner), Err(parse_error::<bool>()));
    let mut bad_letter = bytes.clone();
    bad_letter[6] = 0x11; // Record::letter, high byte
    assert_eq!(Nested::validate_bytes(&bad_letter), Err(parse_error::<CharULE>()));
    let mut bad_tail = bytes.clone();
    bad_tail[9] = 5; // Flags.2
    assert_eq!(Nested::validate_bytes(&bad_tail), Err(parse_error::<bool>()));
    assert_eq!(Nested::validate_bytes(&bytes[..9]), Err(length_error::<Nested>(9)));
}

#[test]
fn a_derive_inside_macro_rules_validates_its_fields() {
    let mut bytes = vec![1];
    bytes.extend_from_slice(&('q' as u32).to_le_bytes()[..3]);
    bytes.extend([7, 8, 9, 10]);
    assert_eq!(FromMacro::validate_bytes(&bytes), Ok(()));
    let value = FromMacro::parse_bytes_to_slice(&bytes).expect("valid")[0];
    assert!(value.flag);
    assert_eq!(value.letter.to_char(), 'q');
    assert_eq!({ value.id }.0, [7, 8]);
    assert_eq!({ value.bytes }.0, [9, 10]);
    bytes[0] = 3;
    assert_eq!(FromMacro::validate_bytes(&bytes), Err(parse_error::<bool>()));
    assert_eq!(FromMacro::validate_bytes(&bytes[..7]), Err(length_error::<FromMacro>(7)));
}
