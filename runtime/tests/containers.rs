//! `QuorVec` and `QuorSlice`.

use quorvec::ule::{AsULE, UleError, ULE};
use quorvec::{QuorSlice, QuorVec};

#[test]
fn built_from_values_read_back_by_index_and_iterated() {
    let values = [1u32, 0x0102_0304, u32::MAX, 0];
    let vec = QuorVec::from_slice(&values);
    assert!(vec.is_owned());
    assert_eq!(vec.len(), 4);
    assert!(!vec.is_empty());
    for (i, &value) in values.iter().enumerate() {
        assert_eq!(vec.get(i), Some(value), "index {i}");
    }
    assert_eq!(vec.get(4), None);
    assert_eq!(vec.get(usize::MAX), None);
    assert_eq!(vec.first(), Some(1));
    assert_eq!(vec.last(), Some(0));
    assert_eq!(vec.iter().collect::<Vec<_>>(), values);
    assert_eq!(
        vec.iter().rev().collect::<Vec<_>>(),
        [0, u32::MAX, 0x0102_0304, 1]
    );
    assert_eq!(vec.iter().len(), 4);
    assert_eq!(vec.to_vec(), values);
    assert_eq!(
        vec.as_bytes(),
        &[1, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0]
    );
    assert_eq!(vec.as_ule_slice().len(), 4);
    assert_eq!(vec.as_slice().get(1), Some(0x0102_0304));

    let collected: QuorVec<'_, char> = "a€\u{10FFFF}".chars().collect();
    assert_eq!(collected.iter().collect::<String>(), "a€\u{10FFFF}");
    let from_values = QuorVec::from_values(vec![true, false, true]);
    assert_eq!(from_values.as_bytes(), &[1, 0, 1]);
    let signed = QuorVec::from_slice(&[i64::MIN, -1, i64::MAX]);
    assert_eq!(signed.to_vec(), [i64::MIN, -1, i64::MAX]);
}

#[test]
fn parsed_from_bytes_borrows_them() {
    let bytes = [0x02, 0x01, 0xFF, 0xFF, 0x00, 0x00];
    let vec = QuorVec::<u16>::parse_bytes(&bytes).unwrap();
    assert!(!vec.is_owned());
    assert_eq!(vec.len(), 3);
    assert_eq!(vec.to_vec(), [0x0102, u16::MAX, 0]);
    assert_eq!(vec.as_bytes().as_ptr(), bytes.as_ptr(), "no copy");
    assert_eq!(vec, QuorVec::from_slice(&[0x0102, u16::MAX, 0]));

    let slice = QuorSlice::<u16>::parse_bytes(&bytes).unwrap();
    assert_eq!(slice, vec.as_slice());
    assert_eq!(QuorVec::from(slice).as_bytes().as_ptr(), bytes.as_ptr());

    let empty = QuorVec::<u128>::parse_bytes(&[]).unwrap();
    assert!(empty.is_empty());
    assert_eq!(empty.get(0), None);
}

#[test]
fn rejected_byte_strings() {
    assert_eq!(
        QuorVec::<u16>::parse_bytes(&[1, 2, 3]).err(),
        Some(UleError::InvalidLength {
            ty: "quorvec::ule::RawBytesULE<2>",
            len: 3
        })
    );
    assert!(matches!(
        QuorVec::<u64>::parse_bytes(&[0; 7]),
        Err(UleError::InvalidLength { len: 7, .. })
    ));
    assert_eq!(
        QuorVec::<bool>::parse_bytes(&[1, 0, 2]).err(),
        Some(UleError::parse::<bool>())
    );
    assert!(matches!(
        QuorVec::<char>::parse_bytes(&[0x61, 0, 0, 0x00, 0xD8, 0x00]),
        Err(UleError::ParseError { .. })
    ));
    assert!(QuorSlice::<char>::parse_bytes(&[0, 0, 0x11]).is_err());
}

#[test]
fn push_copies_borrowed_values_first() {
    let bytes = [5, 0, 6, 0];
    let mut vec = QuorVec::<u16>::parse_bytes(&bytes).unwrap();
    vec.push(7);
    assert!(vec.is_owned());
    assert_eq!(vec.to_vec(), [5, 6, 7]);
    assert_eq!(bytes, [5, 0, 6, 0], "the source is untouched");

    let mut grown = QuorVec::new();
    assert!(grown.is_empty());
    for c in ['x', 'ÿ', '😀'] {
        grown.push(c);
    }
    assert_eq!(grown.iter().collect::<String>(), "xÿ😀");
}

#[test]
fn clone_debug_default_and_into_owned() {
    let bytes = [1, 2, 3];
    let borrowed = QuorVec::<u8>::parse_bytes(&bytes).unwrap();
    let copy = borrowed.clone();
    assert!(!copy.is_owned(), "a clone of a borrowed vector borrows");
    assert_eq!(copy, borrowed);
    assert_eq!(format!("{borrowed:?}"), "[1, 2, 3]");
    assert_eq!(format!("{:?}", QuorVec::from_slice(&[-1i16, 2])), "[-1, 2]");
    assert_eq!(format!("{:?}", borrowed.as_slice()), "[1, 2, 3]");
    assert_eq!(QuorVec::<u32>::default(), QuorVec::new());
    assert!(<&QuorSlice<u32>>::default().is_empty());

    let owned: QuorVec<'static, u8> = borrowed.into_owned();
    assert!(owned.is_owned());
    assert_eq!(owned.to_vec(), [1, 2, 3]);
}

#[test]
fn slices_view_ule_slices_without_copying() {
    let ule: Vec<<u32 as AsULE>::ULE> = [10u32, 20].into_iter().map(u32::to_unaligned).collect();
    let slice = QuorSlice::<u32>::from_ule_slice(&ule);
    assert_eq!(slice.len(), 2);
    assert_eq!(slice.as_ule_slice().as_ptr(), ule.as_ptr());
    assert_eq!(slice.as_bytes(), <u32 as AsULE>::ULE::slice_as_bytes(&ule));
    assert_eq!(slice.iter().sum::<u32>(), 30);
    assert_ne!(slice, QuorSlice::<u32>::from_ule_slice(&ule[..1]));
}
