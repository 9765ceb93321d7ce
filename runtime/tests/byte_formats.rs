//! The byte formats, pinned: each fixture is a list of values and the bytes
//! its documented format gives them, written out by hand. Every fixture is
//! checked both ways: encoding the values gives exactly those bytes, and the
//! bytes parse back to the values. Stored buffers and other readers rely on
//! these bytes, so a change to any format fails here.
//!
//! In the hex, `|` separates the parts of a buffer (count, ends, data;
//! indices and fields) for the reader; it and spaces are ignored.

use std::fmt::Debug;

use quorvec::ule::{AsULE, MultiFieldsULE, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorSlice, QuorVec, VarQuorSlice, VarQuorVec};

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

/// `values` as a `QuorVec<T>` are exactly `bytes`, and `bytes` parse back to
/// `values`.
fn check_quor_vec<T: AsULE + Copy + PartialEq + Debug + 'static>(values: &[T], bytes: &str) {
    let bytes = hex(bytes);
    let what = std::any::type_name::<T>();
    assert_eq!(
        QuorVec::<T>::from_slice(values).as_bytes(),
        bytes,
        "encoding {values:?} as QuorVec<{what}>"
    );
    assert_eq!(
        QuorVec::<T>::parse_bytes(&bytes).unwrap().to_vec(),
        values,
        "parsing {bytes:02x?} as QuorVec<{what}>"
    );
    assert_eq!(
        QuorSlice::<T>::parse_bytes(&bytes).unwrap().to_vec(),
        values
    );
}

#[test]
fn quor_vecs_of_primitives_are_their_values_little_endian_back_to_back() {
    check_quor_vec::<u32>(&[], "");
    check_quor_vec::<u8>(&[1, 0xff], "01 | ff");
    check_quor_vec::<i8>(&[-1, 2], "ff | 02");
    check_quor_vec::<bool>(&[true, false], "01 | 00");
    check_quor_vec::<u16>(&[1, 0x0102], "01 00 | 02 01");
    check_quor_vec::<i16>(&[-2, i16::MIN], "fe ff | 00 80");
    check_quor_vec::<u32>(&[0x0102_0304, 7], "04 03 02 01 | 07 00 00 00");
    check_quor_vec::<i32>(&[-1], "ff ff ff ff");
    check_quor_vec::<u64>(&[0x0102_0304_0506_0708], "08 07 06 05 04 03 02 01");
    check_quor_vec::<i64>(&[i64::MIN], "00 00 00 00 00 00 00 80");
    check_quor_vec::<u128>(
        &[1 << 120 | 2],
        "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
    );
    check_quor_vec::<i128>(&[-1], "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff");
    // A char is its scalar value in 3 little-endian bytes.
    check_quor_vec::<char>(
        &['a', '€', '𝄞', '\u{10ffff}'],
        "61 00 00 | ac 20 00 | 1e d1 01 | ff ff 10",
    );
}

/// `values` as a `VarQuorVec<T, F>` are exactly `bytes`, and `bytes` parse
/// back to `values`.
fn check_var_vec<T, F, A>(values: &[A], bytes: &str)
where
    T: VarULE + ?Sized + Debug + PartialEq,
    F: VarQuorVecFormat,
    A: quorvec::ule::EncodeAsVarULE<T> + std::borrow::Borrow<T> + Debug,
{
    let bytes = hex(bytes);
    let what = format!("VarQuorVec<{}, {}>", std::any::type_name::<T>(), F::NAME);
    assert_eq!(
        VarQuorVec::<T, F>::from(values).as_bytes(),
        bytes,
        "encoding {values:?} as {what}"
    );
    let parsed = VarQuorSlice::<T, F>::parse_bytes(&bytes)
        .unwrap_or_else(|e| panic!("parsing {bytes:02x?} as {what}: {e}"));
    let expected: Vec<&T> = values.iter().map(|v| v.borrow()).collect();
    assert_eq!(parsed.to_vec(), expected, "parsing {bytes:02x?} as {what}");
}

#[test]
fn var_quor_vecs_of_strings_are_count_ends_then_data() {
    let cases: &[(&[&str], &str, &str)] = &[
        // (values, Index16, Index32)
        (&[], "", ""),
        (&[""], "01 00 | 00 00", "01 00 00 00 | 00 00 00 00"),
        (
            &["dry"],
            "01 00 | 03 00 | 64 72 79",
            "01 00 00 00 | 03 00 00 00 | 64 72 79",
        ),
        (
            &["dry", "we"],
            "02 00 | 03 00 05 00 | 64 72 79 77 65",
            "02 00 00 00 | 03 00 00 00 05 00 00 00 | 64 72 79 77 65",
        ),
        (
            &["", "a", ""],
            "03 00 | 00 00 01 00 01 00 | 61",
            "03 00 00 00 | 00 00 00 00 01 00 00 00 01 00 00 00 | 61",
        ),
        // Ends count bytes, not characters: é is c3 a9, € is e2 82 ac.
        (
            &["é", "€"],
            "02 00 | 02 00 05 00 | c3 a9 e2 82 ac",
            "02 00 00 00 | 02 00 00 00 05 00 00 00 | c3 a9 e2 82 ac",
        ),
    ];
    for &(values, index16, index32) in cases {
        check_var_vec::<str, Index16, &str>(values, index16);
        check_var_vec::<str, Index32, &str>(values, index32);
    }
}

#[test]
fn var_quor_vecs_of_byte_strings_are_count_ends_then_data() {
    let cases: &[(&[&[u8]], &str, &str)] = &[
        (&[], "", ""),
        (&[&[]], "01 00 | 00 00", "01 00 00 00 | 00 00 00 00"),
        (
            &[&[0xab]],
            "01 00 | 01 00 | ab",
            "01 00 00 00 | 01 00 00 00 | ab",
        ),
        (
            &[&[1, 2], &[], &[0xff]],
            "03 00 | 02 00 02 00 03 00 | 01 02 ff",
            "03 00 00 00 | 02 00 00 00 02 00 00 00 03 00 00 00 | 01 02 ff",
        ),
        (
            &[&[], &[]],
            "02 00 | 00 00 00 00",
            "02 00 00 00 | 00 00 00 00 00 00 00 00",
        ),
    ];
    for &(values, index16, index32) in cases {
        check_var_vec::<[u8], Index16, &[u8]>(values, index16);
        check_var_vec::<[u8], Index32, &[u8]>(values, index32);
    }
}

#[test]
fn nested_var_quor_vecs_hold_each_inner_slice_as_an_element() {
    // [["a", "bc"], [], ["d"]]: the inner slices are
    //   02 00 | 01 00 03 00 | 61 62 63   (9 bytes)
    //   (nothing)                        (0 bytes)
    //   01 00 | 01 00 | 64               (5 bytes)
    // so the outer ends are 9, 9 and 14.
    let values: Vec<Vec<&str>> = vec![vec!["a", "bc"], vec![], vec!["d"]];
    let bytes = hex("03 00 | 09 00 09 00 0e 00 | 02 00 01 00 03 00 61 62 63 | 01 00 01 00 64");
    let encoded = VarQuorVec::<VarQuorSlice<str>>::from(&values);
    assert_eq!(encoded.as_bytes(), bytes);
    let parsed = VarQuorVec::<VarQuorSlice<str>>::parse_bytes(&bytes).unwrap();
    let back: Vec<Vec<&str>> = parsed.iter().map(|inner| inner.to_vec()).collect();
    assert_eq!(back, values);

    // Each level has its own index format: Index32 outside, Index16 inside.
    let values: Vec<Vec<&str>> = vec![vec!["a"]];
    let bytes = hex("01 00 00 00 | 05 00 00 00 | 01 00 01 00 61");
    let encoded = VarQuorVec::<VarQuorSlice<str, Index16>, Index32>::from(&values);
    assert_eq!(encoded.as_bytes(), bytes);
    let parsed = VarQuorVec::<VarQuorSlice<str, Index16>, Index32>::parse_bytes(&bytes).unwrap();
    assert_eq!(parsed.get(0).unwrap().to_vec(), ["a"]);
}

/// The four fields of the multi-field fixtures, as their user values.
struct Four<'a> {
    title: &'a str,
    numbers: &'a [u32],
    blob: &'a [u8],
    words: &'a [&'a str],
}

/// `four` as a `MultiFieldsULE<4, F>` (fields `str`, `QuorSlice<u32>`, `[u8]`,
/// `VarQuorSlice<str>`) is exactly `bytes`, and `bytes` read back as `four`.
fn check_four<F: VarQuorVecFormat>(four: &Four<'_>, bytes: &str) {
    let bytes = hex(bytes);
    let numbers = QuorVec::<u32>::from_slice(four.numbers);
    let words = VarQuorVec::<str>::from(four.words);
    let lengths = [
        four.title.len(),
        numbers.as_bytes().len(),
        four.blob.len(),
        words.as_bytes().len(),
    ];
    let mut out = vec![0; MultiFieldsULE::<4, F>::compute_encoded_len_for(lengths)];
    let multi = MultiFieldsULE::<4, F>::new_from_lengths_partially_initialized(lengths, &mut out);
    // SAFETY: the indices are below 4 and each value has its field's length.
    unsafe {
        multi.set_field_at::<str, str>(0, four.title);
        multi.set_field_at::<QuorSlice<u32>, QuorVec<u32>>(1, &numbers);
        multi.set_field_at::<[u8], [u8]>(2, four.blob);
        multi.set_field_at::<VarQuorSlice<str>, VarQuorVec<str>>(3, &words);
    }
    assert_eq!(out, bytes, "encoding as MultiFieldsULE<4, {}>", F::NAME);

    let multi = MultiFieldsULE::<4, F>::parse_bytes(&bytes).unwrap();
    // SAFETY: each field is read as the type it was validated as.
    unsafe {
        multi.validate_field::<str>(0).unwrap();
        multi.validate_field::<QuorSlice<u32>>(1).unwrap();
        multi.validate_field::<[u8]>(2).unwrap();
        multi.validate_field::<VarQuorSlice<str>>(3).unwrap();
        assert_eq!(multi.get_field::<str>(0), four.title);
        assert_eq!(multi.get_field::<QuorSlice<u32>>(1).to_vec(), four.numbers);
        assert_eq!(multi.get_field::<[u8]>(2), four.blob);
        assert_eq!(multi.get_field::<VarQuorSlice<str>>(3).to_vec(), four.words);
    }
}

#[test]
fn multi_fields_are_the_ends_of_all_fields_but_the_last_then_the_fields() {
    // Two fields: the one end, then the fields; the last runs to the end.
    let two: &[(&str, &[u8], &str, &str)] = &[
        // (field 0 as str, field 1 as [u8], Index16, Index32)
        (
            "dry",
            &[7, 8],
            "03 00 | 64 72 79 07 08",
            "03 00 00 00 | 64 72 79 07 08",
        ),
        ("", &[7], "00 00 | 07", "00 00 00 00 | 07"),
        ("ab", &[], "02 00 | 61 62", "02 00 00 00 | 61 62"),
        ("", &[], "00 00", "00 00 00 00"),
    ];
    fn check_two<F: VarQuorVecFormat>(title: &str, blob: &[u8], bytes: &str) {
        let bytes = hex(bytes);
        let lengths = [title.len(), blob.len()];
        let mut out = vec![0; MultiFieldsULE::<2, F>::compute_encoded_len_for(lengths)];
        let multi =
            MultiFieldsULE::<2, F>::new_from_lengths_partially_initialized(lengths, &mut out);
        // SAFETY: the indices are below 2 and each value has its field's length.
        unsafe {
            multi.set_field_at::<str, str>(0, title);
            multi.set_field_at::<[u8], [u8]>(1, blob);
        }
        assert_eq!(
            out,
            bytes,
            "encoding {title:?}, {blob:?} as MultiFieldsULE<2, {}>",
            F::NAME
        );
        let multi = MultiFieldsULE::<2, F>::parse_bytes(&bytes).unwrap();
        // SAFETY: each field is read as the type it was validated as.
        unsafe {
            multi.validate_field::<str>(0).unwrap();
            multi.validate_field::<[u8]>(1).unwrap();
            assert_eq!(multi.get_field::<str>(0), title);
            assert_eq!(multi.get_field::<[u8]>(1), blob);
        }
    }
    for &(title, blob, index16, index32) in two {
        check_two::<Index16>(title, blob, index16);
        check_two::<Index32>(title, blob, index32);
    }

    // Four fields, the third empty: "ab" (2 bytes), [0x0102] (4), [] (0),
    // ["x"] (01 00 | 01 00 | 78, 5 bytes), so the ends are 2, 6 and 6.
    let four = Four {
        title: "ab",
        numbers: &[0x0102],
        blob: &[],
        words: &["x"],
    };
    check_four::<Index16>(
        &four,
        "02 00 06 00 06 00 | 61 62 | 02 01 00 00 | 01 00 01 00 78",
    );
    check_four::<Index32>(
        &four,
        "02 00 00 00 06 00 00 00 06 00 00 00 | 61 62 | 02 01 00 00 | 01 00 01 00 78",
    );
    // All four empty: three zero ends and no data.
    let empty = Four {
        title: "",
        numbers: &[],
        blob: &[],
        words: &[],
    };
    check_four::<Index16>(&empty, "00 00 00 00 00 00");
    check_four::<Index32>(&empty, "00 00 00 00 00 00 00 00 00 00 00 00");
}
