//! `VarULE` for `str`, `[T]` and `QuorSlice<T>`, and for a struct written the
//! way `#[derive(VarULE)]` writes its impl.

use quorvec::ule::{AsULE, RawBytesULE, UleError, VarULE, ULE};
use quorvec::{QuorSlice, QuorVec, VarQuorCow};

type U16Ule = <u16 as AsULE>::ULE;

#[test]
fn u16_slices_parse_view_and_box() {
    let bytes = [1, 0, 2, 1, 0xFF, 0xFF];
    let slice: &[U16Ule] = <[U16Ule]>::parse_bytes(&bytes).unwrap();
    assert_eq!(slice.len(), 3, "the length is the element count");
    let values: Vec<u16> = slice.iter().copied().map(u16::from_unaligned).collect();
    assert_eq!(values, [1, 0x0102, u16::MAX]);
    assert_eq!(slice.as_bytes(), &bytes);
    assert_eq!(
        slice.as_bytes().as_ptr(),
        bytes.as_ptr(),
        "parsing does not copy"
    );

    let boxed: Box<[U16Ule]> = slice.to_boxed();
    assert_eq!(&*boxed, slice);
    assert_ne!(boxed.as_ptr().cast::<u8>(), bytes.as_ptr());
    assert_eq!(boxed.as_bytes(), &bytes);

    let empty = <[U16Ule]>::parse_bytes(&[]).unwrap();
    assert!(empty.is_empty());
    assert!(empty.to_boxed().is_empty());
}

#[test]
fn slices_reject_bad_lengths_and_bad_elements() {
    assert_eq!(
        <[U16Ule]>::validate_bytes(&[1, 2, 3]),
        Err(UleError::length::<U16Ule>(3))
    );
    assert_eq!(
        <[bool]>::parse_bytes(&[0, 1, 2]).map(|s| s.len()),
        Err(UleError::parse::<bool>())
    );
    assert!(<[<char as AsULE>::ULE]>::parse_bytes(&[0x00, 0xD8, 0x00]).is_err());
    assert_eq!(<[u8]>::parse_bytes(&[9, 8]).unwrap(), &[9, 8]);
}

#[test]
fn str_parses_views_and_boxes_utf8() {
    let text = "héllo, wörld €\u{10FFFF}";
    let parsed: &str = str::parse_bytes(text.as_bytes()).unwrap();
    assert_eq!(parsed, text);
    assert_eq!(parsed.len(), text.len(), "the length is the byte count");
    assert_eq!(VarULE::as_bytes(parsed), text.as_bytes());
    assert_eq!(VarULE::as_bytes(parsed).as_ptr(), text.as_ptr());

    let boxed: Box<str> = VarULE::to_boxed(parsed);
    assert_eq!(&*boxed, text);
    assert_ne!(boxed.as_ptr(), text.as_ptr());

    assert_eq!(str::parse_bytes(b""), Ok(""));
}

#[test]
fn str_rejects_invalid_utf8() {
    let parse_error = UleError::ParseError { ty: "str" };
    for bad in [
        &[0xFF][..],               // never valid
        &[0x61, 0xC3],             // truncated two-byte sequence
        &[0xED, 0xA0, 0x80],       // encoded surrogate U+D800
        &[0xC0, 0x80],             // overlong NUL
        &[0xF4, 0x90, 0x80, 0x80], // above U+10FFFF
    ] {
        assert_eq!(str::validate_bytes(bad), Err(parse_error), "{bad:?}");
        assert_eq!(str::parse_bytes(bad), Err(parse_error), "{bad:?}");
    }
}

/// A zero-sized `ULE` type: only the empty byte string is valid for it.
#[derive(Copy, Clone, Debug, PartialEq)]
struct Nothing;

// SAFETY: zero-sized, alignment 1; only the empty byte string is accepted.
unsafe impl ULE for Nothing {
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        if bytes.is_empty() {
            Ok(())
        } else {
            Err(UleError::length::<Self>(bytes.len()))
        }
    }
}

#[test]
fn slices_of_a_zero_sized_type_are_handled() {
    assert_eq!(
        Nothing::parse_bytes_to_slice(&[]).unwrap(),
        &[] as &[Nothing]
    );
    assert_eq!(<[Nothing]>::parse_bytes(&[]).unwrap().len(), 0);
    assert_eq!(
        <[Nothing]>::validate_bytes(&[1, 2]),
        Err(UleError::length::<[Nothing]>(2))
    );
    let three = &[Nothing; 3][..];
    assert!(three.as_bytes().is_empty());
    assert_eq!(VarULE::to_boxed(three).len(), 3);

    // The same for a `QuorSlice` of them: a copy keeps the length, whether
    // made by `to_boxed` or by cloning or owning a `VarQuorCow`.
    let vec = QuorVec::<Nothing>::from_values([Nothing; 3]);
    let slice: &QuorSlice<Nothing> = &vec;
    assert_eq!(VarULE::to_boxed(slice).len(), 3);
    let cow = VarQuorCow::new_borrowed(slice).into_owned();
    assert_eq!(cow.len(), 3);
    assert_eq!(cow.clone().len(), 3);
}

impl AsULE for Nothing {
    type ULE = Nothing;
    fn to_unaligned(self) -> Nothing {
        self
    }
    fn from_unaligned(unaligned: Nothing) -> Self {
        unaligned
    }
}

#[test]
fn quor_slices_are_var_ule_and_box_a_copy() {
    let bytes = [4, 3, 2, 1, 0, 0, 0, 0x80];
    let slice = QuorSlice::<i32>::parse_bytes(&bytes).unwrap();
    let via_trait = <QuorSlice<i32> as VarULE>::parse_bytes(&bytes).unwrap();
    assert_eq!(slice, via_trait);
    assert_eq!(via_trait.len(), 2);
    assert_eq!(via_trait.to_vec(), [0x0102_0304, i32::MIN]);
    assert_eq!(VarULE::as_bytes(via_trait), &bytes);

    let boxed: Box<QuorSlice<i32>> = VarULE::to_boxed(via_trait);
    assert_eq!(&*boxed, slice);
    assert_eq!(boxed.len(), 2);
    assert_eq!(boxed.as_bytes(), &bytes);
    assert_ne!(boxed.as_bytes().as_ptr(), bytes.as_ptr());
    drop(boxed);

    let empty: Box<QuorSlice<i32>> = VarULE::to_boxed(QuorSlice::<i32>::parse_bytes(&[]).unwrap());
    assert!(empty.is_empty());

    assert_eq!(
        <QuorSlice<u16> as VarULE>::validate_bytes(&[1]),
        Err(UleError::length::<U16Ule>(1))
    );
}

/// A struct shaped as a `make_varule` companion: a sized prefix and an
/// unsized tail. Its `VarULE` impl follows the code that `#[derive(VarULE)]`
/// generates, so this checks that the runtime supports
/// that code: the transmute of the tail reference to `(usize, usize)` and the
/// use of its metadata as the metadata of the whole struct.
#[repr(C, packed)]
struct PersonULE {
    age: <u8 as AsULE>::ULE,
    height: <u16 as AsULE>::ULE,
    name: str,
}

// The generated sum starts with `0 +`.
#[allow(clippy::identity_op)]
const __IMPL_VARULE_FOR_PERSONULE_ULE_SIZE: usize = 0
    + ::core::mem::size_of::<<u8 as AsULE>::ULE>()
    + ::core::mem::size_of::<<u16 as AsULE>::ULE>();

// SAFETY: as for a derived impl: packed, alignment 1, every field validated.
unsafe impl quorvec::ule::VarULE for PersonULE {
    #[inline]
    fn validate_bytes(bytes_one: &[u8]) -> Result<(), quorvec::ule::UleError> {
        debug_assert_eq!(OFFSET_1, __IMPL_VARULE_FOR_PERSONULE_ULE_SIZE);
        let Some(last_field_bytes) = bytes_one.get(OFFSET_1..) else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        const QUOR: usize = 0;
        const SIZE_0: usize = ::core::mem::size_of::<<u8 as AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        if let Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
            <<u8 as AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        const SIZE_1: usize = ::core::mem::size_of::<<u16 as AsULE>::ULE>();
        const OFFSET_1: usize = OFFSET_0 + SIZE_1;
        if let Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {
            <<u16 as AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        <str as quorvec::ule::VarULE>::validate_bytes(last_field_bytes)?;
        Ok(())
    }

    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: the generated code's argument: `bytes` was validated.
        unsafe {
            let unsized_bytes = bytes.get_unchecked(__IMPL_VARULE_FOR_PERSONULE_ULE_SIZE..);
            let unsized_ref = <str as quorvec::ule::VarULE>::from_bytes_unchecked(unsized_bytes);
            let (_ptr, metadata) = ::core::mem::transmute::<&str, (usize, usize)>(unsized_ref);
            let entire_struct_as_slice: *const [u8] =
                ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);
            &*(entire_struct_as_slice as *const Self)
        }
    }
}

/// The same with a slice tail, whose metadata is an element count.
#[repr(C, packed)]
struct ScoresULE {
    id: <u32 as AsULE>::ULE,
    scores: [RawBytesULE<2>],
}

// SAFETY: packed, alignment 1, both fields validated.
unsafe impl VarULE for ScoresULE {
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        let Some(last_field_bytes) = bytes.get(4..) else {
            return Err(UleError::parse::<Self>());
        };
        <[RawBytesULE<2>] as VarULE>::validate_bytes(last_field_bytes)
    }

    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: as in the generated code; `bytes` was validated.
        unsafe {
            let unsized_ref =
                <[RawBytesULE<2>] as VarULE>::from_bytes_unchecked(bytes.get_unchecked(4..));
            let (_ptr, metadata) =
                ::core::mem::transmute::<&[RawBytesULE<2>], (usize, usize)>(unsized_ref);
            &*(::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata) as *const Self)
        }
    }
}

#[test]
fn derived_style_struct_parses_and_boxes() {
    let mut bytes = vec![42u8, 0x02, 0x01];
    bytes.extend_from_slice("Zoë".as_bytes());
    let person = PersonULE::parse_bytes(&bytes).unwrap();
    assert_eq!(core::mem::size_of_val(person), bytes.len());
    assert_eq!(person.age, 42);
    assert_eq!(u16::from_unaligned(person.height), 0x0102);
    assert_eq!(&person.name, "Zoë");
    assert_eq!(person.as_bytes(), &bytes[..]);

    // The default `to_boxed`: a copy that is freed with the right layout.
    let boxed: Box<PersonULE> = person.to_boxed();
    assert_eq!(boxed.as_bytes(), &bytes[..]);
    assert_ne!(boxed.as_bytes().as_ptr(), bytes.as_ptr());
    assert_eq!(&boxed.name, "Zoë");
    let boxed_again = boxed.to_boxed();
    drop(boxed);
    assert_eq!(boxed_again.age, 42);

    // Too short for the prefix, or a bad tail.
    assert_eq!(
        PersonULE::parse_bytes(&[42, 0]).err(),
        Some(UleError::parse::<PersonULE>())
    );
    assert_eq!(
        PersonULE::parse_bytes(&[42, 0, 0, 0xFF]).err(),
        Some(UleError::parse::<str>())
    );
    // An empty tail is fine.
    let nameless = PersonULE::parse_bytes(&[1, 2, 3]).unwrap();
    assert_eq!(&nameless.name, "");
    assert_eq!(nameless.to_boxed().as_bytes(), &[1, 2, 3]);
}

#[test]
fn derived_style_struct_with_a_slice_tail_uses_the_element_count() {
    let bytes = [7, 0, 0, 0, 1, 0, 2, 0, 3, 0];
    let scores = ScoresULE::parse_bytes(&bytes).unwrap();
    assert_eq!(scores.scores.len(), 3);
    assert_eq!(core::mem::size_of_val(scores), bytes.len());
    assert_eq!(u32::from_unaligned(scores.id), 7);
    let boxed = scores.to_boxed();
    let tail: Vec<u16> = boxed
        .scores
        .iter()
        .copied()
        .map(u16::from_unaligned)
        .collect();
    assert_eq!(tail, [1, 2, 3]);
    assert_eq!(boxed.as_bytes(), &bytes);
    assert_eq!(
        ScoresULE::parse_bytes(&bytes[..9]).err(),
        Some(UleError::length::<RawBytesULE<2>>(5))
    );
}
