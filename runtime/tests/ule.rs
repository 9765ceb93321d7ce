//! `ULE`, `AsULE` and `UleError` for the primitive types.

use quorvec::ule::{AsULE, CharULE, RawBytesULE, UleError, ULE};

/// The bytes of the unaligned form of `value`.
fn ule_bytes<T: AsULE>(value: T) -> Vec<u8> {
    T::ULE::slice_as_bytes(&[value.to_unaligned()]).to_vec()
}

/// Checks that `value` encodes to `expected` and that the bytes parse back to
/// it, both through `from_unaligned` and through `parse_bytes_to_slice`.
fn check<T: AsULE + Copy + PartialEq + core::fmt::Debug>(value: T, expected: &[u8]) {
    assert_eq!(ule_bytes(value), expected, "bytes of {value:?}");
    assert_eq!(T::from_unaligned(value.to_unaligned()), value);
    let parsed = T::ULE::parse_bytes_to_slice(expected).expect("valid bytes");
    assert_eq!(parsed.len(), 1);
    assert_eq!(T::from_unaligned(parsed[0]), value);
}

#[test]
fn integers_are_little_endian_and_round_trip() {
    check(0u8, &[0]);
    check(0xABu8, &[0xAB]);
    check(-1i8, &[0xFF]);
    check(i8::MIN, &[0x80]);
    check(0x0102u16, &[2, 1]);
    check(u16::MAX, &[0xFF, 0xFF]);
    check(-2i16, &[0xFE, 0xFF]);
    check(i16::MIN, &[0x00, 0x80]);
    check(0x0102_0304u32, &[4, 3, 2, 1]);
    check(i32::MIN, &[0, 0, 0, 0x80]);
    check(i32::MAX, &[0xFF, 0xFF, 0xFF, 0x7F]);
    check(-1i32, &[0xFF; 4]);
    check(0x0102_0304_0506_0708u64, &[8, 7, 6, 5, 4, 3, 2, 1]);
    check(i64::MIN, &[0, 0, 0, 0, 0, 0, 0, 0x80]);
    check(u64::MAX, &[0xFF; 8]);
    check(u128::MAX, &[0xFF; 16]);
    check(1u128, &[1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    check(
        i128::MIN,
        &[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80],
    );
    check(-1i128, &[0xFF; 16]);
    check(false, &[0]);
    check(true, &[1]);
}

#[test]
fn unaligned_forms_have_alignment_one_and_the_right_size() {
    fn layout<T: AsULE>() -> (usize, usize) {
        (
            core::mem::size_of::<T::ULE>(),
            core::mem::align_of::<T::ULE>(),
        )
    }
    assert_eq!(layout::<u8>(), (1, 1));
    assert_eq!(layout::<i8>(), (1, 1));
    assert_eq!(layout::<bool>(), (1, 1));
    assert_eq!(layout::<u16>(), (2, 1));
    assert_eq!(layout::<i16>(), (2, 1));
    assert_eq!(layout::<u32>(), (4, 1));
    assert_eq!(layout::<i32>(), (4, 1));
    assert_eq!(layout::<u64>(), (8, 1));
    assert_eq!(layout::<i64>(), (8, 1));
    assert_eq!(layout::<u128>(), (16, 1));
    assert_eq!(layout::<i128>(), (16, 1));
    assert_eq!(layout::<char>(), (3, 1));
}

#[test]
fn slices_parse_at_odd_addresses() {
    // Starting at offset 1 makes the u32 values misaligned for a `u32`.
    let buffer = [0xEE, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF];
    let values = <u32 as AsULE>::ULE::parse_bytes_to_slice(&buffer[1..]).unwrap();
    let values: Vec<u32> = values.iter().copied().map(u32::from_unaligned).collect();
    assert_eq!(values, [1, u32::MAX]);
    assert_eq!(
        RawBytesULE::<4>::slice_as_bytes(&[1u32.to_unaligned(), u32::MAX.to_unaligned()]),
        &buffer[1..]
    );
}

#[test]
fn every_byte_string_is_valid_for_u8_and_i8() {
    let all: Vec<u8> = (0..=255).collect();
    assert_eq!(u8::parse_bytes_to_slice(&all).unwrap(), &all[..]);
    assert_eq!(i8::parse_bytes_to_slice(&all).unwrap().len(), 256);
    assert_eq!(u8::parse_bytes_to_slice(&[]).unwrap(), &[] as &[u8]);
}

#[test]
fn bool_accepts_only_zero_and_one() {
    assert_eq!(
        bool::parse_bytes_to_slice(&[0, 1, 1, 0]).unwrap(),
        [false, true, true, false]
    );
    assert_eq!(bool::parse_bytes_to_slice(&[]).unwrap(), [] as [bool; 0]);
    for byte in 2..=255u8 {
        assert_eq!(
            bool::validate_bytes(&[byte]),
            Err(UleError::ParseError { ty: "bool" }),
            "byte {byte}"
        );
        // An invalid byte anywhere rejects the whole string.
        assert!(bool::validate_bytes(&[0, 1, byte]).is_err(), "byte {byte}");
    }
}

#[test]
fn char_round_trips_scalar_values_in_three_little_endian_bytes() {
    check('\0', &[0, 0, 0]);
    check('a', &[0x61, 0, 0]);
    check('€', &[0xAC, 0x20, 0]);
    check('\u{D7FF}', &[0xFF, 0xD7, 0]);
    check('\u{E000}', &[0x00, 0xE0, 0]);
    check('\u{10FFFF}', &[0xFF, 0xFF, 0x10]);
    assert_eq!(CharULE::from_char('€').as_bytes(), &[0xAC, 0x20, 0]);
    assert_eq!(CharULE::from_char('€').to_char(), '€');

    let text = "a€\u{10FFFF}";
    let bytes: Vec<u8> = text.chars().flat_map(ule_bytes).collect();
    let parsed = CharULE::parse_bytes_to_slice(&bytes).unwrap();
    let back: String = parsed.iter().map(|c| c.to_char()).collect();
    assert_eq!(back, text);
}

#[test]
fn char_rejects_surrogates_and_values_above_the_unicode_range() {
    let parse_error = Err(UleError::parse::<CharULE>());
    for value in [
        0xD800u32, 0xDBFF, 0xDC00, 0xDFFF, 0x11_0000, 0x12_3456, 0xFF_FFFF,
    ] {
        let [b0, b1, b2, _] = value.to_le_bytes();
        assert_eq!(
            CharULE::validate_bytes(&[b0, b1, b2]),
            parse_error,
            "{value:#x}"
        );
        // Also when it is not the first value.
        assert_eq!(
            CharULE::validate_bytes(&[0x61, 0, 0, b0, b1, b2]),
            parse_error,
            "{value:#x}"
        );
    }
    assert!(matches!(parse_error, Err(UleError::ParseError { ty }) if ty.ends_with("CharULE")));
}

#[test]
fn wrong_lengths_give_the_length_error_with_the_byte_count() {
    fn length_of_error<U: ULE>(bytes: &[u8]) -> usize {
        match U::validate_bytes(bytes) {
            Err(UleError::InvalidLength { ty, len }) => {
                assert_eq!(ty, core::any::type_name::<U>());
                len
            }
            other => panic!("expected a length error, got {other:?}"),
        }
    }
    assert_eq!(length_of_error::<RawBytesULE<2>>(&[1]), 1);
    assert_eq!(length_of_error::<RawBytesULE<2>>(&[1, 2, 3]), 3);
    assert_eq!(length_of_error::<RawBytesULE<4>>(&[0; 5]), 5);
    assert_eq!(length_of_error::<RawBytesULE<8>>(&[0; 12]), 12);
    assert_eq!(length_of_error::<RawBytesULE<16>>(&[0; 15]), 15);
    assert_eq!(length_of_error::<CharULE>(&[0x61, 0, 0, 0x62]), 4);
    assert_eq!(length_of_error::<CharULE>(&[0]), 1);
    assert_eq!(RawBytesULE::<0>::validate_bytes(&[]), Ok(()));
    assert_eq!(length_of_error::<RawBytesULE<0>>(&[7]), 1);
    // Multiples of the size are accepted, including the empty string.
    assert_eq!(RawBytesULE::<4>::validate_bytes(&[0; 8]), Ok(()));
    assert_eq!(RawBytesULE::<4>::validate_bytes(&[]), Ok(()));
    assert_eq!(CharULE::validate_bytes(&[]), Ok(()));
}

#[test]
fn errors_name_the_type_and_the_problem() {
    let length = UleError::length::<RawBytesULE<4>>(5);
    assert_eq!(
        length,
        UleError::InvalidLength {
            ty: "quorvec::ule::RawBytesULE<4>",
            len: 5
        }
    );
    assert_eq!(
        length.to_string(),
        "Invalid byte length 5 for type quorvec::ule::RawBytesULE<4>"
    );
    let parse = UleError::parse::<str>();
    assert_eq!(parse, UleError::ParseError { ty: "str" });
    assert_eq!(parse.to_string(), "Could not parse bytes as type str");
    let boxed: Box<dyn std::error::Error> = Box::new(parse);
    assert_eq!(boxed.to_string(), "Could not parse bytes as type str");
    assert_ne!(UleError::length::<str>(1), UleError::length::<str>(2));
}
