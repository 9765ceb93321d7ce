//! The index checks of `VarQuorSlice` and `MultiFieldsULE` against a
//! reference that checks one index at a time and stops at the first fault:
//! on every buffer, both accept the same and return the same error.

use quorvec::ule::{MultiFieldsULE, UleError, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorSlice, QuorVec, VarQuorSlice, VarQuorVec};

mod common;
use common::Rng;

/// The index at position `pos` of `bytes`, if it is there.
fn index<F: VarQuorVecFormat>(bytes: &[u8], pos: usize) -> Option<usize> {
    let start = pos.checked_mul(F::INDEX_WIDTH)?;
    let le = bytes.get(start..start.checked_add(F::INDEX_WIDTH)?)?;
    Some(
        le.iter()
            .rev()
            .fold(0, |value, &byte| (value << 8) | usize::from(byte)),
    )
}

/// `VarQuorSlice<T, F>` validation, one index at a time: the string data
/// first as a whole (for `str`), then each end in turn, each element
/// checked with `element` as soon as its range is known.
fn reference<T: VarULE + ?Sized, F: VarQuorVecFormat>(
    bytes: &[u8],
    is_str: bool,
    element: &dyn Fn(&[u8]) -> Result<(), UleError>,
) -> Result<(), UleError> {
    let error = UleError::parse::<VarQuorSlice<T, F>>;
    if bytes.is_empty() {
        return Ok(());
    }
    let len = index::<F>(bytes, 0).ok_or(UleError::length::<VarQuorSlice<T, F>>(bytes.len()))?;
    let header = (len + 1) * F::INDEX_WIDTH;
    if len == 0 || header > bytes.len() {
        return Err(error());
    }
    let data = &bytes[header..];
    if is_str && core::str::from_utf8(data).is_err() {
        return Err(UleError::parse::<str>());
    }
    let mut start = 0;
    for i in 1..=len {
        let end = index::<F>(bytes, i).unwrap();
        if end < start || end > data.len() {
            return Err(error());
        }
        if is_str {
            if end < data.len() && data[end] & 0xC0 == 0x80 {
                return Err(error());
            }
        } else {
            element(&data[start..end])?;
        }
        start = end;
    }
    if start == data.len() {
        Ok(())
    } else {
        Err(error())
    }
}

/// `MultiFieldsULE<N, F>` validation, one index at a time.
fn reference_multi<const N: usize, F: VarQuorVecFormat>(bytes: &[u8]) -> Result<(), UleError> {
    let header = N.saturating_sub(1) * F::INDEX_WIDTH;
    if N == 0 && !bytes.is_empty() || bytes.len() < header {
        return Err(UleError::length::<MultiFieldsULE<N, F>>(bytes.len()));
    }
    let mut previous = 0;
    for i in 0..N.saturating_sub(1) {
        let end = index::<F>(bytes, i).unwrap();
        if end < previous || end > bytes.len() - header {
            return Err(UleError::parse::<MultiFieldsULE<N, F>>());
        }
        previous = end;
    }
    Ok(())
}


/// `valid` and many buffers made from it: each index set in turn to values
/// that break it in every way (below its neighbour, past the data, into a
/// character, at the end), and random changes of a few bytes anywhere.
fn variants<F: VarQuorVecFormat>(valid: &[u8], seed: u64) -> Vec<Vec<u8>> {
    let mut out = vec![valid.to_vec()];
    let indices = valid.len().min(64 * F::INDEX_WIDTH) / F::INDEX_WIDTH;
    let data_len = valid.len().saturating_sub(indices * F::INDEX_WIDTH);
    for pos in 0..indices {
        let current = index::<F>(valid, pos).unwrap();
        let values = [
            0,
            1,
            current.wrapping_sub(1),
            current + 1,
            current + 2,
            data_len,
            data_len + 1,
            F::MAX_INDEX,
        ];
        for value in values {
            let mut bytes = valid.to_vec();
            let le = value.to_le_bytes();
            bytes[pos * F::INDEX_WIDTH..][..F::INDEX_WIDTH].copy_from_slice(&le[..F::INDEX_WIDTH]);
            out.push(bytes);
        }
    }
    let mut rng = Rng(seed);
    for _ in 0..2000 {
        let mut bytes = valid.to_vec();
        for _ in 0..=rng.below(3) {
            if bytes.is_empty() {
                break;
            }
            let pos = rng.below(bytes.len());
            match rng.below(4) {
                0 => bytes[pos] ^= 1 << rng.below(8),
                1 => bytes[pos] = rng.next() as u8,
                2 => bytes.truncate(pos),
                _ => bytes.insert(pos, rng.next() as u8),
            }
        }
        out.push(bytes);
    }
    out
}

/// Checks `VarQuorSlice<T, F>::parse_bytes` against the reference on all
/// variants of `valid`.
fn check_slices<T, F>(
    valid: &[u8],
    seed: u64,
    is_str: bool,
    element: &dyn Fn(&[u8]) -> Result<(), UleError>,
) where
    T: VarULE + ?Sized,
    F: VarQuorVecFormat,
{
    let mut accepted = 0;
    let mut rejected = 0;
    for bytes in variants::<F>(valid, seed) {
        let result = VarQuorSlice::<T, F>::parse_bytes(&bytes).map(|_| ());
        assert_eq!(
            result,
            reference::<T, F>(&bytes, is_str, element),
            "{}: {bytes:02X?}",
            F::NAME
        );
        if result.is_ok() {
            accepted += 1;
        } else {
            rejected += 1;
        }
    }
    assert!(
        accepted > 1 && rejected > 1,
        "{accepted} accepted, {rejected} rejected"
    );
}

fn strings(count: usize, text: &str) -> Vec<String> {
    let chars: Vec<char> = text.chars().collect();
    let mut rng = Rng(count as u64 + 1);
    (0..count)
        .map(|_| {
            (0..rng.below(5))
                .map(|_| chars[rng.below(chars.len())])
                .collect()
        })
        .collect()
}

fn check_format<F: VarQuorVecFormat>(seed: u64) {
    // Few and many elements (the index loops run several indices per
    // step), ASCII (where every position is a character boundary) and
    // mixed text, with empty strings also at the end.
    for count in [1, 2, 3, 17, 40, 70] {
        for text in ["ab cd", "aé€🦀"] {
            let mut words = strings(count, text);
            words.push(String::new());
            let vec = VarQuorVec::<str, F>::from(&words[..]);
            check_slices::<str, F>(vec.as_bytes(), seed + count as u64, true, &|_| Ok(()));

            let lists: Vec<&[u8]> = words.iter().map(|w| w.as_bytes()).collect();
            let bytes = VarQuorVec::<[u8], F>::from(&lists[..]);
            check_slices::<[u8], F>(bytes.as_bytes(), seed + 1, false, &|_| Ok(()));
        }
        // Elements that can be invalid themselves: their error comes first
        // when it is found before a fault in the indices.
        let numbers: Vec<QuorVec<u32>> = (0..count)
            .map(|i| QuorVec::from_slice(&vec![i as u32; i % 3]))
            .collect();
        let lists = VarQuorVec::<QuorSlice<u32>, F>::from(&numbers[..]);
        check_slices::<QuorSlice<u32>, F>(lists.as_bytes(), seed + 2, false, &|element| {
            QuorSlice::<u32>::validate_bytes(element)
        });
        // Nested slices of strings, each inner slice checked by the
        // reference too.
        let nested: Vec<Vec<String>> = (0..count).map(|i| strings(i % 4, "xé")).collect();
        let vec = VarQuorVec::<VarQuorSlice<str, F>, F>::from(&nested[..]);
        check_slices::<VarQuorSlice<str, F>, F>(vec.as_bytes(), seed + 3, false, &|inner| {
            reference::<str, F>(inner, true, &|_| Ok(()))
        });
    }
}

#[test]
fn var_quor_slices_accept_and_reject_as_one_index_at_a_time() {
    check_format::<Index16>(0x9E37_79B9_7F4A_7C15);
    check_format::<Index32>(0xD1B5_4A32_D192_ED03);
}

fn check_multi<const N: usize, F: VarQuorVecFormat>(lengths: [usize; N], seed: u64) {
    let mut valid = vec![b'f'; MultiFieldsULE::<N, F>::compute_encoded_len_for(lengths)];
    MultiFieldsULE::<N, F>::new_from_lengths_partially_initialized(lengths, &mut valid);
    for bytes in variants::<F>(&valid, seed) {
        assert_eq!(
            MultiFieldsULE::<N, F>::parse_bytes(&bytes).map(|_| ()),
            reference_multi::<N, F>(&bytes),
            "{N} fields, {}: {bytes:02X?}",
            F::NAME
        );
    }
}

#[test]
fn multi_fields_accept_and_reject_as_one_index_at_a_time() {
    fn run<F: VarQuorVecFormat>(seed: u64) {
        check_multi::<1, F>([3], seed);
        check_multi::<2, F>([0, 2], seed + 1);
        check_multi::<3, F>([2, 0, 1], seed + 2);
        check_multi::<4, F>([1, 2, 0, 3], seed + 3);
        check_multi::<4, F>([0, 0, 0, 0], seed + 4);
    }
    run::<Index16>(7);
    run::<Index32>(8);
}
