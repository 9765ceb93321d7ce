//! The checks of the runtime fuzz target, its seeds and its dictionary.
//!
//! Every parser of untrusted bytes in `quorvec` is one target in [`TARGETS`];
//! the first byte of a fuzz input picks one (modulo their number) and the
//! rest is the buffer. For each, the oracle is:
//!
//! - no panic and no sanitizer report, whatever the bytes;
//! - the parser accepts exactly the buffers that the documented byte format
//!   allows ([`reference`] checks the format the plain way);
//! - an accepted buffer reads back through every accessor (each element or
//!   field is found where the format puts it), converts to the user type, and
//!   that re-encodes to exactly the input bytes;
//! - through serde (bincode): what deserialises equals what `parse_bytes`
//!   gives for the same bytes, borrows them when the input lends them,
//!   serialises again to the same bytes and deserialises again to an equal
//!   value.
//!
//! A failed check panics; the fuzz binary turns the panic into an abort, which
//! libFuzzer reports as a crash with the input that caused it.

pub mod records;
pub mod reference;

use std::borrow::Cow;
use std::collections::hash_map::DefaultHasher;
use std::fmt::Debug;
use std::hash::{Hash, Hasher};

use quorvec::ule::{encode_varule_to_box, AsULE, EncodeAsVarULE, MultiFieldsULE, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorSlice, QuorVec, VarQuorSlice, VarQuorVec};
use serde::{Deserialize, Serialize};

use crate::records::{Person, PersonULE, Record, RecordULE, Wide, WideULE};

/// One parser under test.
pub struct Target {
    /// A short name, used for the seed files.
    pub name: &'static str,
    /// Runs the oracle on one buffer; returns whether the parser accepted it.
    pub check: fn(&[u8]) -> bool,
    /// Valid buffers, written by the runtime.
    pub seeds: fn() -> Vec<Vec<u8>>,
}

/// Every target; the first byte of an input selects one (modulo the count).
// One line per target, so that the table reads as a list.
#[rustfmt::skip]
pub const TARGETS: &[Target] = &[
    target("str16", check_strs::<Index16>, seeds_strs::<Index16>),
    target("str32", check_strs::<Index32>, seeds_strs::<Index32>),
    target("bytes16", check_byte_strings::<Index16>, seeds_byte_strings::<Index16>),
    target("bytes32", check_byte_strings::<Index32>, seeds_byte_strings::<Index32>),
    target("nested16", check_nested_strs::<Index16, Index16>, seeds_nested_strs::<Index16, Index16>),
    target("nested32", check_nested_strs::<Index32, Index32>, seeds_nested_strs::<Index32, Index32>),
    target("nested16in32", check_nested_strs::<Index32, Index16>, seeds_nested_strs::<Index32, Index16>),
    target("nested_bytes", check_nested_byte_strings, seeds_nested_byte_strings),
    target("quorvec_u32", check_u32s, seeds_u32s),
    target("quorvec_char", check_chars, seeds_chars),
    target("multi1_16", check_multi::<1, Index16>, seeds_multi::<1, Index16>),
    target("multi2_16", check_multi::<2, Index16>, seeds_multi::<2, Index16>),
    target("multi3_16", check_multi::<3, Index16>, seeds_multi::<3, Index16>),
    target("multi4_16", check_multi::<4, Index16>, seeds_multi::<4, Index16>),
    target("multi1_32", check_multi::<1, Index32>, seeds_multi::<1, Index32>),
    target("multi2_32", check_multi::<2, Index32>, seeds_multi::<2, Index32>),
    target("multi3_32", check_multi::<3, Index32>, seeds_multi::<3, Index32>),
    target("multi4_32", check_multi::<4, Index32>, seeds_multi::<4, Index32>),
    target("record", check_record, seeds_record),
    target("wide", check_wide, seeds_wide),
    target("person", check_person, seeds_person),
    target("records", check_records, seeds_records),
    target("serde_str16", check_serde_strs::<Index16>, seeds_serde_strs::<Index16>),
    target("serde_bytes32", check_serde_byte_strings, seeds_serde_byte_strings),
    target("serde_u32", check_serde_u32s, seeds_serde_u32s),
    target("serde_records", check_serde_records, seeds_serde_records),
    target("serde_record", check_serde_record, seeds_serde_record),
    target("serde_person", check_serde_person, seeds_serde_person),
];

const fn target(
    name: &'static str,
    check: fn(&[u8]) -> bool,
    seeds: fn() -> Vec<Vec<u8>>,
) -> Target {
    Target { name, check, seeds }
}

/// Runs the target that the first byte of `data` selects on the rest.
pub fn run(data: &[u8]) {
    if let Some((&selector, input)) = data.split_first() {
        let target = &TARGETS[usize::from(selector) % TARGETS.len()];
        (target.check)(input);
    }
}

/// Every seed as a fuzz input (the selector byte, then the buffer), with the
/// name of its target.
pub fn seed_inputs() -> Vec<(&'static str, Vec<u8>)> {
    let mut inputs = Vec::new();
    for (i, target) in TARGETS.iter().enumerate() {
        for seed in (target.seeds)() {
            let mut input = vec![i as u8];
            input.extend_from_slice(&seed);
            inputs.push((target.name, input));
        }
    }
    inputs
}

// ---------------------------------------------------------------------------
// VarQuorSlice / VarQuorVec

/// Reads every element of `slice` (whose bytes are `bytes`) in every way the
/// slice offers, checks that the elements lie back to back after the
/// `len + 1` indices and fill the buffer, and calls `read` on each.
fn read_slice<T, F>(slice: &VarQuorSlice<T, F>, bytes: &[u8], read: &dyn Fn(&T))
where
    T: VarULE + ?Sized + Ord + Hash + Debug,
    F: VarQuorVecFormat,
{
    assert_eq!(slice.as_bytes().as_ptr(), bytes.as_ptr());
    assert_eq!(slice.as_bytes().len(), bytes.len());
    let len = slice.len();
    assert_eq!(slice.is_empty(), len == 0);
    assert_eq!(bytes.is_empty(), len == 0);
    let items: Vec<&T> = slice.iter().collect();
    assert_eq!(items.len(), len);
    assert_eq!(slice.iter().size_hint(), (len, Some(len)));
    let mut backwards: Vec<&T> = slice.iter().rev().collect();
    backwards.reverse();
    let same = |a: &T, b: &T| a.as_bytes().as_ptr() == b.as_bytes().as_ptr() && a == b;
    assert!(items.iter().zip(&backwards).all(|(a, b)| same(a, b)));
    // Both ends of one iterator meet in the middle.
    let mut iter = slice.iter();
    let (mut front, mut back) = (0, len);
    while front < back {
        assert!(same(iter.next().unwrap(), items[front]));
        front += 1;
        if front < back {
            back -= 1;
            assert!(same(iter.next_back().unwrap(), items[back]));
        }
    }
    assert!(iter.next().is_none() && iter.next_back().is_none());
    for (i, item) in items.iter().enumerate() {
        assert!(same(slice.get(i).unwrap(), item));
    }
    assert!(slice.get(len).is_none());
    assert!(slice.get(usize::MAX).is_none());
    assert_eq!(slice.first().is_some(), len > 0);
    assert_eq!(slice.last().is_some(), len > 0);
    if len > 0 {
        assert!(same(slice.first().unwrap(), items[0]));
        assert!(same(slice.last().unwrap(), items[len - 1]));
        assert_eq!(slice.to_vec().len(), len);
        let mut pos = (len + 1) * F::INDEX_WIDTH;
        for item in &items {
            let item_bytes = item.as_bytes();
            assert_eq!(item_bytes.as_ptr(), bytes[pos..].as_ptr());
            assert_eq!(T::validate_bytes(item_bytes), Ok(()));
            pos += item_bytes.len();
            read(item);
        }
        assert_eq!(pos, bytes.len());
    }
    assert!(slice == slice);
    assert_eq!(slice.cmp(slice), std::cmp::Ordering::Equal);
    assert_eq!(hash_of(slice), hash_of(slice));
    let _ = format!("{slice:?}");
}

/// Parses `input` as a `VarQuorSlice<T, F>` and as a `VarQuorVec<T, F>`,
/// whose elements the format accepts when `element` does; reads an accepted
/// buffer back (`read` on each element), and requires `reencode` (the
/// conversion into the user type and back) to give the input again.
fn check_var_slice<T, F>(
    input: &[u8],
    element: &dyn Fn(&[u8]) -> bool,
    read: &dyn Fn(&T),
    reencode: &dyn Fn(&VarQuorSlice<T, F>) -> Vec<u8>,
) -> bool
where
    T: VarULE + ?Sized + Ord + Hash + Debug,
    F: VarQuorVecFormat,
{
    let expected = reference::var_slice(input, F::INDEX_WIDTH, element);
    let parsed = VarQuorSlice::<T, F>::parse_bytes(input);
    assert_eq!(
        parsed.is_ok(),
        expected,
        "VarQuorSlice<{}, {}>::parse_bytes, error {:?}",
        std::any::type_name::<T>(),
        F::NAME,
        parsed.as_ref().err()
    );
    let vec = VarQuorVec::<T, F>::parse_bytes(input);
    assert_eq!(vec.is_ok(), expected);
    let (Ok(slice), Ok(vec)) = (parsed, vec) else {
        return false;
    };
    read_slice(slice, input, read);
    assert!(!vec.is_owned());
    assert_eq!(vec.as_bytes().as_ptr(), input.as_ptr());
    assert_eq!(
        reencode(slice),
        input,
        "the user values re-encode differently"
    );
    let owned = vec.clone().into_owned();
    assert!(owned.is_owned() || input.is_empty());
    assert!(owned == vec && owned.as_bytes() == input);
    let boxed = vec.into_boxed_slice();
    assert_eq!(boxed.as_bytes(), input);
    assert_eq!(&*slice.to_boxed(), slice);
    assert_eq!(
        encode_varule_to_box::<_, VarQuorSlice<T, F>>(slice).as_bytes(),
        input
    );
    true
}

fn check_strs<F: VarQuorVecFormat>(input: &[u8]) -> bool {
    check_var_slice::<str, F>(input, &reference::utf8, &|_| {}, &|slice| {
        let users: Vec<String> = slice.iter().map(str::to_owned).collect();
        VarQuorVec::<str, F>::from(&users).as_bytes().to_vec()
    })
}

fn check_byte_strings<F: VarQuorVecFormat>(input: &[u8]) -> bool {
    check_var_slice::<[u8], F>(input, &|_| true, &|_| {}, &|slice| {
        let users: Vec<Vec<u8>> = slice.iter().map(<[u8]>::to_vec).collect();
        VarQuorVec::<[u8], F>::from(&users).as_bytes().to_vec()
    })
}

/// A `VarQuorVec<VarQuorSlice<str, G>, F>`: each element is itself read back
/// in full.
fn check_nested_strs<F: VarQuorVecFormat, G: VarQuorVecFormat>(input: &[u8]) -> bool {
    let inner_ok = |bytes: &[u8]| reference::var_slice(bytes, G::INDEX_WIDTH, &reference::utf8);
    check_var_slice::<VarQuorSlice<str, G>, F>(
        input,
        &inner_ok,
        &|inner| read_slice(inner, inner.as_bytes(), &|_| {}),
        &|slice| {
            let users: Vec<Vec<&str>> = slice.iter().map(|inner| inner.iter().collect()).collect();
            VarQuorVec::<VarQuorSlice<str, G>, F>::from(&users)
                .as_bytes()
                .to_vec()
        },
    )
}

/// A `VarQuorVec<VarQuorSlice<[u8], Index32>, Index16>`.
fn check_nested_byte_strings(input: &[u8]) -> bool {
    let inner_ok = |bytes: &[u8]| reference::var_slice(bytes, 4, &|_| true);
    check_var_slice::<VarQuorSlice<[u8], Index32>, Index16>(
        input,
        &inner_ok,
        &|inner| read_slice(inner, inner.as_bytes(), &|_| {}),
        &|slice| {
            let users: Vec<Vec<Vec<u8>>> = slice
                .iter()
                .map(|inner| inner.iter().map(<[u8]>::to_vec).collect())
                .collect();
            VarQuorVec::<VarQuorSlice<[u8], Index32>, Index16>::from(&users)
                .as_bytes()
                .to_vec()
        },
    )
}

const WORDS: &[&[&str]] = &[
    &[],
    &[""],
    &["dry"],
    &["dry", "wet"],
    &["", "a", ""],
    &["é", "€uro", "𝄞", "ß", "x"],
    &[
        "naïve",
        "",
        "日本語",
        "\u{7f}\u{80}",
        "\u{7ff}\u{800}",
        "\u{ffff}\u{10000}",
        "\u{10ffff}",
    ],
];

fn seeds_strs<F: VarQuorVecFormat>() -> Vec<Vec<u8>> {
    let mut seeds: Vec<Vec<u8>> = WORDS
        .iter()
        .map(|words| VarQuorVec::<str, F>::from(*words).as_bytes().to_vec())
        .collect();
    let many: Vec<String> = (0..40).map(|i| "ab€".repeat(i % 4)).collect();
    seeds.push(VarQuorVec::<str, F>::from(&many).as_bytes().to_vec());
    seeds
}

const BYTE_STRINGS: &[&[&[u8]]] = &[
    &[],
    &[&[]],
    &[&[0]],
    &[&[1, 2, 3], &[], &[255, 0x80]],
    &[&[], &[]],
];

fn seeds_byte_strings<F: VarQuorVecFormat>() -> Vec<Vec<u8>> {
    BYTE_STRINGS
        .iter()
        .map(|strings| VarQuorVec::<[u8], F>::from(*strings).as_bytes().to_vec())
        .collect()
}

fn seeds_nested_strs<F: VarQuorVecFormat, G: VarQuorVecFormat>() -> Vec<Vec<u8>> {
    let lists: [&[&[&str]]; 4] = [
        &[],
        &[&[]],
        &[&[], &["a"], &["", ""]],
        &[&["x", "yz"], &["é€"], WORDS[6]],
    ];
    lists
        .iter()
        .map(|list| {
            let users: Vec<Vec<&str>> = list.iter().map(|inner| inner.to_vec()).collect();
            VarQuorVec::<VarQuorSlice<str, G>, F>::from(&users)
                .as_bytes()
                .to_vec()
        })
        .collect()
}

fn seeds_nested_byte_strings() -> Vec<Vec<u8>> {
    let lists: [&[&[&[u8]]]; 3] = [
        &[&[]],
        &[&[&[]], &[&[7]]],
        &[&[&[1, 2], &[3]], &[], &[&[4, 5, 6]]],
    ];
    lists
        .iter()
        .map(|list| {
            let users: Vec<Vec<&[u8]>> = list.iter().map(|inner| inner.to_vec()).collect();
            VarQuorVec::<VarQuorSlice<[u8], Index32>, Index16>::from(&users)
                .as_bytes()
                .to_vec()
        })
        .collect()
}

// ---------------------------------------------------------------------------
// QuorVec

/// Parses `input` as a `QuorVec<T>` of `size`-byte values that the format
/// accepts when `value` does, reads it back and re-encodes the values.
fn check_quor_vec<T>(input: &[u8], size: usize, value: fn(&[u8]) -> bool) -> bool
where
    T: AsULE + Copy + Ord + Debug + Hash + 'static,
{
    let expected = reference::fixed(input, size, value);
    let parsed = QuorVec::<T>::parse_bytes(input);
    assert_eq!(
        parsed.is_ok(),
        expected,
        "QuorVec<{}>: {:?}",
        std::any::type_name::<T>(),
        parsed.as_ref().err()
    );
    let slice = QuorSlice::<T>::parse_bytes(input);
    assert_eq!(slice.is_ok(), expected);
    let (Ok(vec), Ok(slice)) = (parsed, slice) else {
        return false;
    };
    assert!(!vec.is_owned());
    assert_eq!(vec.as_bytes().as_ptr(), input.as_ptr());
    assert_eq!(slice.as_bytes(), input);
    let values = vec.to_vec();
    assert_eq!(values.len(), input.len() / size);
    assert_eq!(vec.len(), values.len());
    assert_eq!(vec.is_empty(), values.is_empty());
    let backwards: Vec<T> = vec.iter().rev().collect();
    assert!(backwards.iter().rev().eq(&values));
    for (i, v) in values.iter().enumerate() {
        assert_eq!(vec.get(i), Some(*v));
    }
    assert_eq!(vec.get(values.len()), None);
    assert_eq!(vec.first(), values.first().copied());
    assert_eq!(vec.last(), values.last().copied());
    assert_eq!(vec.cmp(&vec), std::cmp::Ordering::Equal);
    assert_eq!(hash_of(&vec), hash_of(&QuorVec::<T>::from_slice(&values)));
    let _ = format!("{vec:?}");
    assert_eq!(
        QuorVec::<T>::from_values(values.iter().copied()).as_bytes(),
        input
    );
    assert_eq!(slice.to_boxed().as_bytes(), input);
    true
}

fn check_u32s(input: &[u8]) -> bool {
    let ok = check_quor_vec::<u32>(input, 4, |_| true);
    if ok {
        let values: Vec<u32> = input
            .chunks_exact(4)
            .map(|c| u32::from_le_bytes(c.try_into().unwrap()))
            .collect();
        assert_eq!(QuorVec::<u32>::parse_bytes(input).unwrap().to_vec(), values);
    }
    ok
}

fn check_chars(input: &[u8]) -> bool {
    let ok = check_quor_vec::<char>(input, 3, reference::char3);
    if ok {
        let values: Vec<char> = input
            .chunks_exact(3)
            .map(|c| char::from_u32(u32::from_le_bytes([c[0], c[1], c[2], 0])).unwrap())
            .collect();
        assert_eq!(
            QuorVec::<char>::parse_bytes(input).unwrap().to_vec(),
            values
        );
    }
    ok
}

fn seeds_u32s() -> Vec<Vec<u8>> {
    let lists: [&[u32]; 3] = [&[], &[1], &[0, 0x0102_0304, u32::MAX, 65536]];
    lists
        .iter()
        .map(|values| QuorVec::<u32>::from_slice(values).as_bytes().to_vec())
        .collect()
}

fn seeds_chars() -> Vec<Vec<u8>> {
    let lists: [&[char]; 2] = [&['a'], &['\0', 'é', '\u{d7ff}', '\u{e000}', '\u{10ffff}']];
    lists
        .iter()
        .map(|values| QuorVec::<char>::from_slice(values).as_bytes().to_vec())
        .collect()
}

// ---------------------------------------------------------------------------
// MultiFieldsULE

/// The user value of one field of a `MultiFieldsULE` under test: field `i`
/// holds the type `i % 4` of this list.
#[derive(Debug)]
enum FieldValue {
    Str(String),
    Bytes(Vec<u8>),
    Numbers(Vec<u32>),
    Words(Vec<String>),
}

impl FieldValue {
    fn encoded_len(&self) -> usize {
        match self {
            FieldValue::Str(s) => s.len(),
            FieldValue::Bytes(b) => b.len(),
            FieldValue::Numbers(n) => n.len() * 4,
            FieldValue::Words(w) => {
                <Vec<String> as EncodeAsVarULE<VarQuorSlice<str>>>::encode_var_ule_len(w)
            }
        }
    }
}

/// The fields as they are written: `values[i]` into field `i`.
fn write_fields<const N: usize, F: VarQuorVecFormat>(values: &[FieldValue]) -> Vec<u8> {
    let lengths: [usize; N] = std::array::from_fn(|i| values[i].encoded_len());
    let mut out = vec![0xA5; MultiFieldsULE::<N, F>::compute_encoded_len_for(lengths)];
    let multi = MultiFieldsULE::<N, F>::new_from_lengths_partially_initialized(lengths, &mut out);
    for (i, value) in values.iter().enumerate() {
        // SAFETY: `i < N`, and each value has the length given for its field.
        unsafe {
            match value {
                FieldValue::Str(s) => multi.set_field_at::<str, String>(i, s),
                FieldValue::Bytes(b) => multi.set_field_at::<[u8], Vec<u8>>(i, b),
                FieldValue::Numbers(n) => {
                    multi.set_field_at::<QuorSlice<u32>, QuorVec<u32>>(i, &QuorVec::from_slice(n))
                }
                FieldValue::Words(w) => multi.set_field_at::<VarQuorSlice<str>, Vec<String>>(i, w),
            }
        }
    }
    out
}

/// Parses `input` as a `MultiFieldsULE<N, F>`, validates each field as its
/// type, reads it, and re-encodes the fields' user values.
fn check_multi<const N: usize, F: VarQuorVecFormat>(input: &[u8]) -> bool {
    let layout = reference::multi_fields(input, N, F::INDEX_WIDTH);
    let parsed = MultiFieldsULE::<N, F>::parse_bytes(input);
    assert_eq!(
        parsed.is_ok(),
        layout.is_some(),
        "MultiFieldsULE<{N}, {}>: {:?}",
        F::NAME,
        parsed.as_ref().err()
    );
    let (Ok(multi), Some(ranges)) = (parsed, layout) else {
        return false;
    };
    assert_eq!(multi.as_bytes().as_ptr(), input.as_ptr());
    assert_eq!(multi.as_bytes().len(), input.len());
    let _ = format!("{multi:?}");
    let mut values = Vec::with_capacity(N);
    for (i, range) in ranges.into_iter().enumerate() {
        let field = &input[range];
        // Reads field `i` as `T` when the format of `T` (`valid`) accepts it,
        // checking that the runtime agrees and finds it at its place.
        fn read<'m, T: VarULE + ?Sized, const N: usize, F: VarQuorVecFormat>(
            multi: &'m MultiFieldsULE<N, F>,
            i: usize,
            field: &[u8],
            valid: bool,
        ) -> Option<&'m T> {
            // SAFETY: `i < N`; the field is read only after it validated.
            let result = unsafe { multi.validate_field::<T>(i) };
            assert_eq!(
                result.is_ok(),
                valid,
                "field {i} as {}",
                std::any::type_name::<T>()
            );
            result.ok()?;
            let value = unsafe { multi.get_field::<T>(i) };
            assert_eq!(value.as_bytes().as_ptr(), field.as_ptr());
            assert_eq!(value.as_bytes().len(), field.len());
            Some(value)
        }
        let value = match i % 4 {
            0 => read::<str, N, F>(multi, i, field, reference::utf8(field))
                .map(|s| FieldValue::Str(s.to_owned())),
            1 => read::<[u8], N, F>(multi, i, field, true).map(|b| FieldValue::Bytes(b.to_vec())),
            2 => read::<QuorSlice<u32>, N, F>(multi, i, field, field.len() % 4 == 0)
                .map(|n| FieldValue::Numbers(n.to_vec())),
            _ => read::<VarQuorSlice<str>, N, F>(
                multi,
                i,
                field,
                reference::var_slice(field, 2, &reference::utf8),
            )
            .map(|words| {
                read_slice(words, field, &|_| {});
                FieldValue::Words(words.iter().map(str::to_owned).collect())
            }),
        };
        match value {
            Some(value) => values.push(value),
            None => return false,
        }
    }
    assert_eq!(
        write_fields::<N, F>(&values),
        input,
        "the fields re-encode differently"
    );
    true
}

fn seeds_multi<const N: usize, F: VarQuorVecFormat>() -> Vec<Vec<u8>> {
    let field = |i: usize, variant: usize| match (i % 4, variant) {
        (0, 0) => FieldValue::Str(String::new()),
        (0, _) => FieldValue::Str("dry€".to_owned()),
        (1, 0) => FieldValue::Bytes(Vec::new()),
        (1, _) => FieldValue::Bytes(vec![0, 0x80, 0xff]),
        (2, 0) => FieldValue::Numbers(Vec::new()),
        (2, _) => FieldValue::Numbers(vec![1, 0x0102_0304]),
        (_, 0) => FieldValue::Words(Vec::new()),
        (_, _) => FieldValue::Words(vec!["a".to_owned(), String::new(), "é".to_owned()]),
    };
    // All empty, all full, and alternating.
    (0..3)
        .map(|variant| {
            let values: Vec<FieldValue> = (0..N)
                .map(|i| field(i, if variant == 2 { i % 2 } else { variant }))
                .collect();
            write_fields::<N, F>(&values)
        })
        .collect()
}

// ---------------------------------------------------------------------------
// make_varule companions

/// Reads a `RecordULE` through its fields and accessors, converts it to a
/// `Record` (which borrows every variable-size field from it) and encodes
/// that again.
fn read_record(record: &RecordULE) {
    let bytes = record.as_bytes();
    let (id, flag, mark) = (record.id, record.flag, record.mark);
    assert_eq!(
        u16::from_unaligned(id),
        u16::from_le_bytes([bytes[0], bytes[1]])
    );
    assert_eq!(flag, bytes[2] == 1);
    assert_eq!(
        char::from_unaligned(mark) as u32,
        u32::from_le_bytes([bytes[3], bytes[4], bytes[5], 0])
    );
    let tail = &bytes[6..];
    let fields = reference::multi_fields(tail, 4, 2).expect("a parsed record has a valid layout");
    let at = |i: usize, got: &[u8]| {
        let want = &tail[fields[i].clone()];
        assert_eq!(
            (got.as_ptr(), got.len()),
            (want.as_ptr(), want.len()),
            "field {i}"
        );
    };
    at(0, record.title().as_bytes());
    at(1, record.numbers().as_bytes());
    at(2, record.words().as_bytes());
    at(3, record.blob());
    read_slice(record.words(), record.words().as_bytes(), &|_| {});

    let user = Record::from(record);
    assert_eq!(user.id, u16::from_unaligned(id));
    assert_eq!((user.flag, user.mark), (flag, char::from_unaligned(mark)));
    assert!(matches!(&user.title, Cow::Borrowed(t) if t.as_ptr() == record.title().as_ptr()));
    assert!(matches!(&user.blob, Cow::Borrowed(b) if b.as_ptr() == record.blob().as_ptr()));
    assert!(!user.numbers.is_owned() && user.numbers.as_bytes() == record.numbers().as_bytes());
    assert!(!user.words.is_owned() && user.words.as_bytes() == record.words().as_bytes());
    check_companion(record, &user);
}

/// What every companion offers, checked against its user value `user`.
fn check_companion<U, V>(companion: &U, user: &V)
where
    U: VarULE + ?Sized + Ord + Hash + Debug + ToOwned<Owned = Box<U>>,
    V: EncodeAsVarULE<U> + Debug,
{
    let bytes = companion.as_bytes();
    assert_eq!(user.encode_var_ule_len(), bytes.len());
    let boxed: Box<U> = encode_varule_to_box(user);
    assert_eq!(
        boxed.as_bytes(),
        bytes,
        "the user value re-encodes differently"
    );
    assert!(*boxed == *companion);
    assert_eq!(companion.cmp(&boxed), std::cmp::Ordering::Equal);
    assert_eq!(hash_of(companion), hash_of(&*boxed));
    assert_eq!(format!("{companion:?}"), format!("{user:?}"));
    assert_eq!(companion.to_owned().as_bytes(), bytes);
    assert_eq!(companion.to_boxed().as_bytes(), bytes);
}

/// Parses one companion: accepted exactly when the reference accepts it,
/// borrowed from the input, then read back in full by `read`.
fn check_parsed<U: VarULE + ?Sized>(
    name: &str,
    input: &[u8],
    reference: fn(&[u8]) -> bool,
    read: fn(&U),
) -> bool {
    let parsed = U::parse_bytes(input);
    assert_eq!(
        parsed.is_ok(),
        reference(input),
        "{name}: {:?}",
        parsed.as_ref().err()
    );
    let Ok(value) = parsed else {
        return false;
    };
    assert_eq!(value.as_bytes().as_ptr(), input.as_ptr());
    read(value);
    true
}

fn check_record(input: &[u8]) -> bool {
    check_parsed::<RecordULE>("RecordULE", input, reference::record, read_record)
}

fn read_wide(wide: &WideULE) {
    let bytes = wide.as_bytes();
    let key = wide.key;
    assert_eq!(
        u32::from_unaligned(key),
        u32::from_le_bytes(bytes[..4].try_into().unwrap())
    );
    let tail = &bytes[4..];
    let fields = reference::multi_fields(tail, 2, 4).expect("a parsed record has a valid layout");
    assert_eq!(
        wide.name().as_bytes().as_ptr(),
        tail[fields[0].clone()].as_ptr()
    );
    assert_eq!(wide.name().len(), fields[0].len());
    assert_eq!(
        wide.values().as_bytes().as_ptr(),
        tail[fields[1].clone()].as_ptr()
    );
    assert_eq!(wide.values().as_bytes().len(), fields[1].len());
    let user = Wide::from(wide);
    assert_eq!(user.key, u32::from_unaligned(key));
    assert_eq!(user.name.as_ptr(), wide.name().as_ptr());
    assert!(!user.values.is_owned() && user.values.to_vec() == wide.values().to_vec());
    check_companion(wide, &user);
}

fn check_wide(input: &[u8]) -> bool {
    check_parsed::<WideULE>("WideULE", input, reference::wide, read_wide)
}

fn read_person(person: &PersonULE) {
    let bytes = person.as_bytes();
    assert_eq!(person.age, bytes[0]);
    assert_eq!(person.name.as_ptr(), bytes[1..].as_ptr());
    assert_eq!(person.name.len(), bytes.len() - 1);
    let user = Person::from(person);
    assert_eq!(user.age, bytes[0]);
    assert!(matches!(&user.name, Cow::Borrowed(n) if n.as_ptr() == person.name.as_ptr()));
    check_companion(person, &user);
}

fn check_person(input: &[u8]) -> bool {
    check_parsed::<PersonULE>("PersonULE", input, reference::person, read_person)
}

/// A `VarQuorVec<RecordULE>`: records in a list, each read back in full.
fn check_records(input: &[u8]) -> bool {
    check_var_slice::<RecordULE, Index16>(input, &reference::record, &read_record, &|slice| {
        let users: Vec<Record<'_>> = slice.iter().map(Record::from).collect();
        VarQuorVec::<RecordULE>::from(&users).as_bytes().to_vec()
    })
}

fn sample_records() -> Vec<Record<'static>> {
    vec![
        Record {
            id: 0,
            title: Cow::Borrowed(""),
            flag: false,
            numbers: QuorVec::new(),
            words: VarQuorVec::new(),
            mark: '\0',
            blob: Cow::Borrowed(&[]),
        },
        Record {
            id: 0x0102,
            title: Cow::Borrowed("dry€"),
            flag: true,
            numbers: QuorVec::from_slice(&[1, 0x0102_0304]),
            words: VarQuorVec::from(&["a", "", "é"]),
            mark: '€',
            blob: Cow::Borrowed(&[0, 0x80, 0xff]),
        },
    ]
}

fn record_bytes(record: &Record<'_>) -> Vec<u8> {
    encode_varule_to_box::<_, RecordULE>(record)
        .as_bytes()
        .to_vec()
}

fn seeds_record() -> Vec<Vec<u8>> {
    sample_records().iter().map(record_bytes).collect()
}

fn seeds_records() -> Vec<Vec<u8>> {
    let records = sample_records();
    vec![
        Vec::new(),
        VarQuorVec::<RecordULE>::from(&records[1..])
            .as_bytes()
            .to_vec(),
        VarQuorVec::<RecordULE>::from(&records).as_bytes().to_vec(),
    ]
}

fn seeds_wide() -> Vec<Vec<u8>> {
    let values = [
        Wide {
            key: 0,
            name: "",
            values: QuorVec::new(),
        },
        Wide {
            key: 0x0a0b_0c0d,
            name: "wet",
            values: QuorVec::from_slice(&[7, u32::MAX]),
        },
    ];
    values
        .iter()
        .map(|wide| encode_varule_to_box::<_, WideULE>(wide).as_bytes().to_vec())
        .collect()
}

fn people() -> [Person<'static>; 2] {
    [
        Person {
            age: 0,
            name: Cow::Borrowed(""),
        },
        Person {
            age: 42,
            name: Cow::Borrowed("Zoë"),
        },
    ]
}

fn seeds_person() -> Vec<Vec<u8>> {
    people()
        .iter()
        .map(|person| {
            encode_varule_to_box::<_, PersonULE>(person)
                .as_bytes()
                .to_vec()
        })
        .collect()
}

// ---------------------------------------------------------------------------
// serde (bincode)

/// The payload of the bincode byte string at the start of `input`: a
/// little-endian `u64` length, then that many bytes.
fn bincode_payload(input: &[u8]) -> Option<&[u8]> {
    let len = u64::from_le_bytes(input.get(..8)?.try_into().unwrap());
    input.get(8..8usize.checked_add(usize::try_from(len).ok()?)?)
}

/// A bincode deserialiser that reads `input` as a stream, so nothing can be
/// borrowed from it: byte strings are copied (`visit_bytes`). It has the
/// configuration of `bincode::deserialize`, bounded by the input's length so
/// that a length prefix cannot make it allocate more than that.
fn bincode_reader(
    input: &[u8],
) -> bincode::Deserializer<bincode::de::read::IoReader<&[u8]>, impl bincode::Options> {
    use bincode::Options;
    let options = bincode::DefaultOptions::new()
        .with_fixint_encoding()
        .allow_trailing_bytes()
        .with_limit(input.len() as u64);
    bincode::Deserializer::with_reader(input, options)
}

/// Deserialises a `VarQuorVec<T, F>` from `input`, borrowed (from a slice) and
/// copied (from a reader): both succeed exactly when the payload parses, give
/// the value `parse_bytes` gives for it (which `check` then reads back in
/// full), and serialise to the same bytes, which deserialise to an equal
/// value.
fn check_serde_var_vec<T, F>(input: &[u8], check: fn(&[u8]) -> bool) -> bool
where
    T: VarULE + ?Sized + PartialEq + Debug + Serialize,
    Box<T>: for<'de> Deserialize<'de>,
    F: VarQuorVecFormat,
{
    let payload = bincode_payload(input);
    let expected = payload.is_some_and(|p| VarQuorSlice::<T, F>::parse_bytes(p).is_ok());
    let borrowed: Result<VarQuorVec<'_, T, F>, _> = bincode::deserialize(input);
    assert_eq!(
        borrowed.is_ok(),
        expected,
        "borrowed: {:?}",
        borrowed.as_ref().err()
    );
    let copied = VarQuorVec::<'_, T, F>::deserialize(&mut bincode_reader(input));
    assert_eq!(
        copied.is_ok(),
        expected,
        "copied: {:?}",
        copied.as_ref().err()
    );
    let (Ok(borrowed), Ok(copied), Some(payload)) = (borrowed, copied, payload) else {
        return false;
    };
    assert!(check(payload));
    assert!(!borrowed.is_owned());
    assert_eq!(borrowed.as_bytes().as_ptr(), payload.as_ptr());
    assert!(copied.is_owned());
    assert!(borrowed == copied && copied.as_bytes() == payload);
    let again = bincode::serialize(&borrowed).unwrap();
    assert_eq!(again, input[..8 + payload.len()]);
    let back: VarQuorVec<'_, T, F> = bincode::deserialize(&again).unwrap();
    assert!(back == borrowed);
    true
}

fn check_serde_strs<F: VarQuorVecFormat>(input: &[u8]) -> bool {
    check_serde_var_vec::<str, F>(input, check_strs::<F>)
}

fn check_serde_byte_strings(input: &[u8]) -> bool {
    check_serde_var_vec::<[u8], Index32>(input, check_byte_strings::<Index32>)
}

fn check_serde_records(input: &[u8]) -> bool {
    check_serde_var_vec::<RecordULE, Index16>(input, check_records)
}

fn check_serde_u32s(input: &[u8]) -> bool {
    let payload = bincode_payload(input);
    let expected = payload.is_some_and(|p| p.len() % 4 == 0);
    let borrowed: Result<QuorVec<'_, u32>, _> = bincode::deserialize(input);
    assert_eq!(
        borrowed.is_ok(),
        expected,
        "borrowed: {:?}",
        borrowed.as_ref().err()
    );
    let copied = QuorVec::<'_, u32>::deserialize(&mut bincode_reader(input));
    assert_eq!(
        copied.is_ok(),
        expected,
        "copied: {:?}",
        copied.as_ref().err()
    );
    let (Ok(borrowed), Ok(copied), Some(payload)) = (borrowed, copied, payload) else {
        return false;
    };
    assert!(check_u32s(payload));
    assert!(!borrowed.is_owned() && borrowed.as_bytes().as_ptr() == payload.as_ptr());
    assert!(copied.is_owned() && copied == borrowed);
    let again = bincode::serialize(&borrowed).unwrap();
    assert_eq!(again, input[..8 + payload.len()]);
    let back: QuorVec<'_, u32> = bincode::deserialize(&again).unwrap();
    assert!(back == borrowed);
    true
}

/// Deserialises a `Box<U>` and a `&U` of a companion `U` from `input`: both
/// succeed exactly when the payload parses (then `check` reads it back), the
/// reference borrows the payload, and the box serialises to the same bytes,
/// which deserialise to an equal box.
fn check_serde_companion<U>(input: &[u8], check: fn(&[u8]) -> bool) -> bool
where
    U: VarULE + ?Sized + PartialEq + Debug + Serialize,
    Box<U>: for<'de> Deserialize<'de>,
    for<'a> &'a U: Deserialize<'a>,
{
    let payload = bincode_payload(input);
    let expected = payload.is_some_and(|p| U::parse_bytes(p).is_ok());
    let boxed: Result<Box<U>, _> = bincode::deserialize(input);
    assert_eq!(boxed.is_ok(), expected, "boxed: {:?}", boxed.as_ref().err());
    let borrowed: Result<&U, _> = bincode::deserialize(input);
    assert_eq!(
        borrowed.is_ok(),
        expected,
        "borrowed: {:?}",
        borrowed.as_ref().err()
    );
    let (Ok(boxed), Ok(borrowed), Some(payload)) = (boxed, borrowed, payload) else {
        return false;
    };
    assert!(check(payload));
    assert_eq!(borrowed.as_bytes().as_ptr(), payload.as_ptr());
    assert!(*boxed == *borrowed && boxed.as_bytes() == payload);
    let again = bincode::serialize(&*boxed).unwrap();
    assert_eq!(again, input[..8 + payload.len()]);
    let back: Box<U> = bincode::deserialize(&again).unwrap();
    assert!(back == boxed);
    true
}

fn check_serde_record(input: &[u8]) -> bool {
    check_serde_companion::<RecordULE>(input, check_record)
}

fn check_serde_person(input: &[u8]) -> bool {
    check_serde_companion::<PersonULE>(input, check_person)
}

fn bincode_bytes(bytes: &[u8]) -> Vec<u8> {
    let mut out = (bytes.len() as u64).to_le_bytes().to_vec();
    out.extend_from_slice(bytes);
    out
}

fn seeds_serde_strs<F: VarQuorVecFormat>() -> Vec<Vec<u8>> {
    WORDS
        .iter()
        .map(|words| bincode::serialize(&VarQuorVec::<str, F>::from(*words)).unwrap())
        .collect()
}

fn seeds_serde_byte_strings() -> Vec<Vec<u8>> {
    BYTE_STRINGS
        .iter()
        .map(|strings| bincode::serialize(&VarQuorVec::<[u8], Index32>::from(*strings)).unwrap())
        .collect()
}

fn seeds_serde_u32s() -> Vec<Vec<u8>> {
    seeds_u32s()
        .iter()
        .map(|bytes| bincode_bytes(bytes))
        .collect()
}

fn seeds_serde_records() -> Vec<Vec<u8>> {
    seeds_records()
        .iter()
        .map(|bytes| {
            bincode::serialize(&VarQuorVec::<RecordULE>::parse_bytes(bytes).unwrap()).unwrap()
        })
        .collect()
}

fn seeds_serde_record() -> Vec<Vec<u8>> {
    sample_records()
        .iter()
        .map(|record| bincode::serialize(&*encode_varule_to_box::<_, RecordULE>(record)).unwrap())
        .collect()
}

fn seeds_serde_person() -> Vec<Vec<u8>> {
    people()
        .iter()
        .map(|person| bincode::serialize(&*encode_varule_to_box::<_, PersonULE>(person)).unwrap())
        .collect()
}

// ---------------------------------------------------------------------------
// The dictionary

/// Pieces of valid encodings written by the runtime, for the fuzzer's
/// dictionary: the index headers of short lists in both formats, the index
/// parts of multi-field buffers, the sized prefix of a record, the bincode
/// length prefixes of short buffers, and the multi-byte characters of the
/// seeds' strings.
pub fn dictionary() -> Vec<Vec<u8>> {
    fn headers<F: VarQuorVecFormat>(entries: &mut Vec<Vec<u8>>) {
        for words in [&[""][..], &["a"], &["a", "bc"], &["", "", ""], &["€"]] {
            let bytes = VarQuorVec::<str, F>::from(words).as_bytes().to_vec();
            entries.push(bytes[..(words.len() + 1) * F::INDEX_WIDTH].to_vec());
        }
        for lengths in [[0, 0], [1, 2], [3, 0]] {
            let mut out = vec![0; MultiFieldsULE::<2, F>::compute_encoded_len_for(lengths)];
            MultiFieldsULE::<2, F>::new_from_lengths_partially_initialized(lengths, &mut out);
            entries.push(out[..F::INDEX_WIDTH].to_vec());
        }
    }
    let mut entries = Vec::new();
    headers::<Index16>(&mut entries);
    headers::<Index32>(&mut entries);
    entries.push(record_bytes(&sample_records()[1])[..6].to_vec());
    for len in [0usize, 1, 2, 6, 8] {
        entries.push(bincode_bytes(&vec![0; len])[..8].to_vec());
    }
    let mut chars: Vec<char> = WORDS
        .iter()
        .flat_map(|w| w.iter())
        .flat_map(|s| s.chars())
        .collect();
    chars.retain(|c| !c.is_ascii());
    chars.sort_unstable();
    chars.dedup();
    entries.extend(chars.iter().map(|c| c.to_string().into_bytes()));
    entries.sort();
    entries.dedup();
    entries
}

/// The dictionary in libFuzzer's format: one quoted entry per line, every
/// byte escaped.
pub fn dictionary_text() -> String {
    let mut text = String::from(
        "# Written by the fuzz_runtime binary (QV_WRITE_SEEDS) from encodings of the runtime.\n",
    );
    for entry in dictionary() {
        text.push('"');
        for byte in entry {
            text.push_str(&format!("\\x{byte:02X}"));
        }
        text.push_str("\"\n");
    }
    text
}

/// Writes every seed input into `dir` (one file each, named after its target)
/// and the dictionary into `dir/../runtime.dict`, after checking that the
/// target accepts each seed.
pub fn write_seeds(dir: &std::path::Path) -> std::io::Result<usize> {
    std::fs::create_dir_all(dir)?;
    let inputs = seed_inputs();
    for (i, (name, input)) in inputs.iter().enumerate() {
        let target = &TARGETS[usize::from(input[0])];
        assert!(
            (target.check)(&input[1..]),
            "seed {i} of {name} is rejected"
        );
        std::fs::write(dir.join(format!("{name}-{i:03}")), input)?;
    }
    let dict = dir.parent().unwrap_or(dir).join("runtime.dict");
    std::fs::write(dict, dictionary_text())?;
    Ok(inputs.len())
}

fn hash_of<T: Hash + ?Sized>(value: &T) -> u64 {
    let mut hasher = DefaultHasher::new();
    value.hash(&mut hasher);
    hasher.finish()
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn every_seed_is_accepted_by_its_target() {
        let inputs = seed_inputs();
        assert!(inputs.len() > TARGETS.len());
        for (name, input) in &inputs {
            let target = &TARGETS[usize::from(input[0])];
            assert!(
                (target.check)(&input[1..]),
                "a seed of {name} is rejected: {input:02x?}"
            );
        }
        // Every target has a seed.
        for target in TARGETS {
            assert!(
                inputs.iter().any(|(name, _)| *name == target.name),
                "{}",
                target.name
            );
        }
    }

    /// Each seed with one byte changed, cut or extended: the oracle holds on
    /// every result (accepted or not), and some are rejected.
    #[test]
    fn the_oracle_holds_on_mutated_seeds() {
        let mut rejected = 0;
        for (_, seed) in seed_inputs() {
            for pos in 1..seed.len() {
                for byte in [0x00, 0x01, 0x80, 0xff] {
                    let mut input = seed.clone();
                    input[pos] = byte;
                    run(&input);
                    let target = &TARGETS[usize::from(input[0])];
                    rejected += usize::from(!(target.check)(&input[1..]));
                }
                run(&seed[..pos]);
            }
            let mut longer = seed.clone();
            longer.push(0);
            run(&longer);
        }
        assert!(rejected > 0);
    }

    #[test]
    fn the_dictionary_is_written_escaped() {
        let text = dictionary_text();
        assert!(text
            .lines()
            .skip(1)
            .all(|line| line.starts_with("\"\\x") && line.ends_with('"')));
        // The Index16 header of ["a", "bc"]: count 2, ends 1 and 3.
        assert!(text.contains("\"\\x02\\x00\\x01\\x00\\x03\\x00\"\n"));
    }
}
