//! Hostile input: hand-made malformed buffers for each index format, and a
//! deterministic mutation loop over valid buffers. Parsing never panics; what
//! parses reads back completely and re-encodes to the same bytes.

use std::fmt::Debug;

use quorvec::ule::{MultiFieldsULE, UleError, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorSlice, QuorVec, VarQuorSlice, VarQuorVec};

mod common;
use common::Rng;

/// The indices `values` in the format `F`, followed by `data`.
fn buffer<F: VarQuorVecFormat>(values: &[u64], data: &[u8]) -> Vec<u8> {
    let mut out = Vec::new();
    for &value in values {
        out.extend_from_slice(&value.to_le_bytes()[..F::INDEX_WIDTH]);
    }
    out.extend_from_slice(data);
    out
}

/// Malformed `VarQuorSlice` buffers as (what is wrong, indices, data).
const MALFORMED_SLICES: &[(&str, &[u64], &[u8])] = &[
    (
        "a count of 0 (the empty slice is the empty buffer)",
        &[0],
        b"",
    ),
    ("a count of 0 with data", &[0], b"ab"),
    ("the ends are missing", &[1], b""),
    ("one of two ends is missing", &[2, 1], b""),
    ("the end lies past the data", &[1, 3], b"ab"),
    ("the end lies far past the data", &[1, 0xFFFF], b"ab"),
    ("trailing data after the last end", &[1, 1], b"ab"),
    ("the ends decrease", &[2, 2, 1], b"ab"),
    ("the last end is short of the data", &[2, 1, 1], b"ab"),
    ("a count past the buffer", &[0xFFFF, 0], b"ab"),
    ("a huge count", &[0xFFFF_FFFF], b""),
];

fn check_malformed_slices<F: VarQuorVecFormat>() {
    for &(what, indices, data) in MALFORMED_SLICES {
        let bytes = buffer::<F>(indices, data);
        assert!(
            VarQuorSlice::<str, F>::parse_bytes(&bytes).is_err(),
            "{}: {what}: {bytes:?}",
            F::NAME
        );
        assert!(
            VarQuorSlice::<[u8], F>::parse_bytes(&bytes).is_err(),
            "{}: {what}",
            F::NAME
        );
        assert!(
            VarQuorVec::<str, F>::parse_bytes(&bytes).is_err(),
            "{}: {what}",
            F::NAME
        );
    }
    // Shorter than one index.
    for len in 1..F::INDEX_WIDTH {
        let bytes = vec![1; len];
        assert_eq!(
            VarQuorSlice::<str, F>::parse_bytes(&bytes),
            Err(UleError::length::<VarQuorSlice<str, F>>(len))
        );
    }
    // Elements that are invalid for the element type, where the whole data
    // would be valid: "é" cut in the middle, and a `u32` slice of 3 bytes.
    let split_char = buffer::<F>(&[2, 1, 2], "é".as_bytes());
    assert!(
        VarQuorSlice::<str, F>::parse_bytes(&split_char).is_err(),
        "{}",
        F::NAME
    );
    assert!(VarQuorSlice::<[u8], F>::parse_bytes(&split_char).is_ok());
    let bad_utf8 = buffer::<F>(&[1, 2], &[0xC3, 0x28]);
    assert!(VarQuorSlice::<str, F>::parse_bytes(&bad_utf8).is_err());
    let odd_u32 = buffer::<F>(&[2, 3, 4], &[1, 2, 3, 4]);
    assert!(VarQuorSlice::<QuorSlice<u32>, F>::parse_bytes(&odd_u32).is_err());
    let good_u32 = buffer::<F>(&[2, 0, 4], &[1, 2, 3, 4]);
    let parsed = VarQuorSlice::<QuorSlice<u32>, F>::parse_bytes(&good_u32).unwrap();
    assert_eq!(parsed.get(1).unwrap().to_vec(), [0x0403_0201]);
}

#[test]
fn malformed_var_quor_slices_are_rejected_in_every_format() {
    check_malformed_slices::<Index16>();
    check_malformed_slices::<Index32>();
    // The same bytes mean different things in the two formats: a valid
    // Index16 buffer is not a valid Index32 one.
    let bytes = buffer::<Index16>(&[1, 2], b"ab");
    assert!(VarQuorSlice::<str, Index16>::parse_bytes(&bytes).is_ok());
    assert!(VarQuorSlice::<str, Index32>::parse_bytes(&bytes).is_err());
}

fn check_malformed_multi<F: VarQuorVecFormat>() {
    let malformed: &[(&str, &[u64], &[u8])] = &[
        ("no indices", &[], b""),
        ("one of two indices", &[0], b""),
        ("an end past the data", &[0, 3], b"ab"),
        ("ends that decrease", &[2, 1], b"ab"),
        ("a huge end", &[0, 0xFFFF_FFFF], b"ab"),
    ];
    for &(what, indices, data) in malformed {
        let bytes = buffer::<F>(indices, data);
        assert!(
            MultiFieldsULE::<3, F>::parse_bytes(&bytes).is_err(),
            "{}: {what}",
            F::NAME
        );
    }
    for len in 0..2 * F::INDEX_WIDTH {
        assert_eq!(
            MultiFieldsULE::<3, F>::parse_bytes(&vec![0; len]),
            Err(UleError::length::<MultiFieldsULE<3, F>>(len))
        );
    }
    // Valid: all fields empty; the last field taking all the data.
    assert!(MultiFieldsULE::<3, F>::parse_bytes(&buffer::<F>(&[0, 0], b"")).is_ok());
    assert!(MultiFieldsULE::<3, F>::parse_bytes(&buffer::<F>(&[0, 0], b"xyz")).is_ok());
    assert!(MultiFieldsULE::<3, F>::parse_bytes(&buffer::<F>(&[1, 2], b"ab")).is_ok());
    assert_eq!(
        MultiFieldsULE::<0, F>::parse_bytes(&[1]),
        Err(UleError::length::<MultiFieldsULE<0, F>>(1))
    );
}

#[test]
fn malformed_multi_fields_are_rejected_in_every_format() {
    check_malformed_multi::<Index16>();
    check_malformed_multi::<Index32>();
}


/// Changes `bytes` in one of several ways: a bit flip, a random or an
/// extreme byte, a cut, an insertion, a removal.
fn mutate(rng: &mut Rng, bytes: &mut Vec<u8>) {
    let pos = if bytes.is_empty() {
        0
    } else {
        rng.below(bytes.len())
    };
    match rng.below(7) {
        0 if !bytes.is_empty() => bytes[pos] ^= 1 << rng.below(8),
        1 if !bytes.is_empty() => bytes[pos] = rng.next() as u8,
        2 if !bytes.is_empty() => bytes[pos] = [0, 0xFF, 0x80, 1][rng.below(4)],
        3 => bytes.truncate(pos),
        4 => bytes.insert(pos, rng.next() as u8),
        5 if !bytes.is_empty() => {
            bytes.remove(pos);
        }
        _ => {
            let other = if bytes.is_empty() {
                0
            } else {
                rng.below(bytes.len())
            };
            if !bytes.is_empty() {
                bytes.swap(pos, other);
            }
        }
    }
}

#[cfg(not(miri))]
const ROUNDS: usize = 4000;
#[cfg(miri)]
const ROUNDS: usize = 40;

/// Mutates `valid` many times; every result that parses as a
/// `VarQuorSlice<T, F>` must read back in full and re-encode to exactly its
/// bytes. Returns how many mutated buffers parsed.
fn mutation_loop<T, F>(seed: u64, valid: &[u8], check_element: impl Fn(&T)) -> usize
where
    T: VarULE + ?Sized + PartialEq + Debug,
    F: VarQuorVecFormat,
{
    let mut rng = Rng(seed);
    let mut parsed_count = 0;
    for _ in 0..ROUNDS {
        let mut bytes = valid.to_vec();
        for _ in 0..=rng.below(3) {
            mutate(&mut rng, &mut bytes);
        }
        let Ok(slice) = VarQuorSlice::<T, F>::parse_bytes(&bytes) else {
            continue;
        };
        parsed_count += 1;
        let elements: Vec<&T> = slice.iter().collect();
        assert_eq!(elements.len(), slice.len());
        for (i, element) in elements.iter().enumerate() {
            check_element(element);
            assert_eq!(slice.get(i), Some(*element));
        }
        let reencoded = VarQuorVec::<T, F>::from(&elements[..]);
        assert_eq!(reencoded.as_bytes(), &bytes[..], "the encoding is unique");
        assert_eq!(reencoded.iter().collect::<Vec<_>>(), elements);
    }
    parsed_count
}

#[test]
fn mutated_buffers_never_panic_and_what_parses_reads_back() {
    let words = ["dry", "", "wet", "héllo €", "\u{10FFFF}", "a"];
    let number_lists = [
        QuorVec::<u32>::from_slice(&[1, 2]),
        QuorVec::new(),
        QuorVec::from_slice(&[u32::MAX]),
    ];

    fn run<F: VarQuorVecFormat>(seed: u64, words: &[&str], numbers: &[QuorVec<'_, u32>]) {
        let strings = VarQuorVec::<str, F>::from(words);
        let parsed = mutation_loop::<str, F>(seed, strings.as_bytes(), |s| assert!(s.len() <= 64));
        assert!(parsed > 0, "some mutations stay valid");

        let byte_lists: Vec<&[u8]> = words.iter().map(|w| w.as_bytes()).collect();
        let bytes = VarQuorVec::<[u8], F>::from(&byte_lists[..]);
        mutation_loop::<[u8], F>(seed + 1, bytes.as_bytes(), |_| {});

        let lists = VarQuorVec::<QuorSlice<u32>, F>::from(numbers);
        mutation_loop::<QuorSlice<u32>, F>(seed + 2, lists.as_bytes(), |list| {
            assert_eq!(list.iter().count(), list.len());
        });

        let nested_source = [vec!["a", "bc"], vec![], vec!["", "é"]];
        let nested = VarQuorVec::<VarQuorSlice<str, F>, F>::from(&nested_source[..]);
        mutation_loop::<VarQuorSlice<str, F>, F>(seed + 3, nested.as_bytes(), |inner| {
            assert_eq!(inner.iter().count(), inner.len());
        });

        // Typed fields of a `MultiFieldsULE`: the layout and then every field
        // is validated, and every valid field reads back.
        let lengths = [3, 0, 4];
        let mut valid = vec![0; MultiFieldsULE::<3, F>::compute_encoded_len_for(lengths)];
        let multi =
            MultiFieldsULE::<3, F>::new_from_lengths_partially_initialized(lengths, &mut valid);
        // SAFETY: indices in range, lengths as given.
        unsafe {
            multi.set_field_at::<str, str>(0, "dry");
            multi.set_field_at::<[u8], [u8]>(1, &[]);
            multi.set_field_at::<QuorSlice<u32>, QuorSlice<u32>>(
                2,
                &QuorVec::<u32>::from_slice(&[9]),
            );
        }
        let mut rng = Rng(seed + 4);
        for _ in 0..ROUNDS {
            let mut bytes = valid.clone();
            mutate(&mut rng, &mut bytes);
            let Ok(multi) = MultiFieldsULE::<3, F>::parse_bytes(&bytes) else {
                continue;
            };
            // SAFETY: indices in range; each field is read as the type it was
            // validated as.
            unsafe {
                if multi.validate_field::<str>(0).is_ok() {
                    assert!(multi.get_field::<str>(0).len() <= bytes.len());
                }
                multi.validate_field::<[u8]>(1).unwrap();
                let _ = multi
                    .get_field::<[u8]>(1)
                    .iter()
                    .map(|&b| u64::from(b))
                    .sum::<u64>();
                if multi.validate_field::<QuorSlice<u32>>(2).is_ok() {
                    let _ = multi.get_field::<QuorSlice<u32>>(2).iter().max();
                }
            }
        }
    }

    run::<Index16>(0x9E37_79B9_7F4A_7C15, &words, &number_lists);
    run::<Index32>(0xD1B5_4A32_D192_ED03, &words, &number_lists);
}
