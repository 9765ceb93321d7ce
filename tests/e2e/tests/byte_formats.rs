//! The byte format of `make_varule` companions, pinned: the unaligned forms
//! of the sized fields back to back in declaration order, then the
//! variable-size data — the field's own bytes for one such field, a
//! `MultiFieldsULE` of all of them for several. Each fixture is written out by
//! hand and checked both ways: encoding the value gives exactly those bytes,
//! and the bytes parse and convert back to the value.
//!
//! In the hex, `|` separates fields for the reader; it and spaces are
//! ignored.

use quorvec::ule::{encode_varule_to_box, VarULE};
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::make_varule;
use std::borrow::Cow;

/// The bytes written as hex digits, ignoring spaces and `|`.
fn hex(text: &str) -> Vec<u8> {
    let digits: Vec<u8> = text.bytes().filter(|b| !b" |".contains(b)).collect();
    assert!(
        digits.len() % 2 == 0,
        "odd number of hex digits in {text:?}"
    );
    digits
        .chunks(2)
        .map(|pair| u8::from_str_radix(std::str::from_utf8(pair).unwrap(), 16).unwrap())
        .collect()
}

/// `$value` (a `$user`) encodes as the hex `$bytes` into its companion
/// `$ule`, and those bytes parse as a `$ule` that converts back into `$value`.
macro_rules! check {
    ($ule:ty, $user:ident, $value:expr, $bytes:expr) => {{
        let value: &$user<'_> = $value;
        let bytes = hex($bytes);
        let encoded: Box<$ule> = encode_varule_to_box(value);
        assert_eq!(encoded.as_bytes(), bytes, "encoding {value:?}");
        let parsed =
            <$ule>::parse_bytes(&bytes).unwrap_or_else(|e| panic!("parsing {bytes:02x?}: {e}"));
        assert_eq!($user::from(parsed), *value, "parsing {bytes:02x?}");
    }};
}

/// One variable-size field after two sized ones.
#[make_varule(PersonULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Person<'a> {
    age: u8,
    id: u32,
    name: Cow<'a, str>,
}

/// Nothing but one variable-size field: the companion is that field.
#[make_varule(LabelULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Label<'a> {
    text: Cow<'a, str>,
}

/// Three variable-size fields around two sized ones; the companion puts the
/// sized fields first, in their order, and the variable-size ones, in their
/// order, in one `MultiFieldsULE<3, Index16>` after them.
#[make_varule(RecordULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Record<'a> {
    id: u16,
    title: Cow<'a, str>,
    flag: bool,
    numbers: QuorVec<'a, u32>,
    words: VarQuorVec<'a, str>,
}

/// Two variable-size fields with the wide index format.
#[make_varule(WideULE)]
#[quorvec::format(quorvec::vecs::Index32)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Wide<'a> {
    key: u32,
    name: &'a str,
    values: QuorVec<'a, u32>,
}

#[test]
fn a_companion_with_one_variable_size_field_ends_in_its_bytes() {
    let cases = [
        // age 42, id 0x01020304 (04 03 02 01), then "Zoë" (ë is c3 ab).
        (
            Person {
                age: 42,
                id: 0x0102_0304,
                name: "Zoë".into(),
            },
            "2a | 04 03 02 01 | 5a 6f c3 ab",
        ),
        (
            Person {
                age: 0,
                id: 0,
                name: "".into(),
            },
            "00 | 00 00 00 00",
        ),
    ];
    for (person, bytes) in &cases {
        check!(PersonULE, Person, person, bytes);
    }
    check!(LabelULE, Label, &Label { text: "ab".into() }, "61 62");
    check!(LabelULE, Label, &Label { text: "".into() }, "");
}

#[test]
fn a_companion_with_several_variable_size_fields_ends_in_multi_fields() {
    // id 0x0201 (01 02), flag (01), then the multi-field tail: the ends of
    // title (2 bytes) and numbers (4 bytes) are 2 and 6; words ["a", "bc"] is
    // 02 00 | 01 00 03 00 | 61 62 63 and runs to the end.
    let record = Record {
        id: 0x0201,
        title: "hi".into(),
        flag: true,
        numbers: QuorVec::from_slice(&[5]),
        words: VarQuorVec::from(&["a", "bc"]),
    };
    check!(
        RecordULE,
        Record,
        &record,
        "01 02 | 01 | 02 00 06 00 | 68 69 | 05 00 00 00 | 02 00 01 00 03 00 61 62 63"
    );
    // Every variable-size field empty: two zero ends and no data.
    let empty = Record {
        id: 0,
        title: "".into(),
        flag: false,
        numbers: QuorVec::new(),
        words: VarQuorVec::new(),
    };
    check!(RecordULE, Record, &empty, "00 00 | 00 | 00 00 00 00");
    // The first field empty, the others not: the ends are 0 and 4.
    let first_empty = Record {
        title: "".into(),
        ..record.clone()
    };
    check!(
        RecordULE,
        Record,
        &first_empty,
        "01 02 | 01 | 00 00 04 00 | 05 00 00 00 | 02 00 01 00 03 00 61 62 63"
    );

    // With Index32 the one end takes 4 bytes.
    let wide = Wide {
        key: 1,
        name: "ab",
        values: QuorVec::from_slice(&[2]),
    };
    check!(
        WideULE,
        Wide,
        &wide,
        "01 00 00 00 | 02 00 00 00 | 61 62 | 02 00 00 00"
    );
}

#[test]
fn companions_in_a_var_quor_vec_are_its_elements() {
    // The elements 01 | 02 00 00 00 | 61 (6 bytes) and 03 | 04 00 00 00
    // (5 bytes): count 2, ends 6 and 11.
    let people = [
        Person {
            age: 1,
            id: 2,
            name: "a".into(),
        },
        Person {
            age: 3,
            id: 4,
            name: "".into(),
        },
    ];
    let bytes = hex("02 00 | 06 00 0b 00 | 01 02 00 00 00 61 | 03 04 00 00 00");
    assert_eq!(VarQuorVec::<PersonULE>::from(&people).as_bytes(), bytes);
    let parsed = VarQuorVec::<PersonULE>::parse_bytes(&bytes).unwrap();
    let back: Vec<Person<'_>> = parsed.iter().map(Person::from).collect();
    assert_eq!(back, people);
}
