//! `MultiFieldsULE`, and companion types written the way `make_varule` and
//! `#[derive(VarULE)]` write them: a sized prefix followed by a
//! `MultiFieldsULE` or a `VarQuorSlice` tail. The end-to-end tests compile the
//! macros' real output; these mirrors check the runtime side of the same
//! calls, with the same paths and argument shapes.

// The mirrors keep the generated code's spelling.
#![allow(
    clippy::needless_lifetimes,
    clippy::needless_borrow,
    clippy::identity_op
)]

use std::borrow::Cow;

use quorvec::ule::{encode_varule_to_box, AsULE, EncodeAsVarULE, MultiFieldsULE, UleError, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorFrom, QuorSlice, QuorVec, VarQuorSlice, VarQuorVec};

/// Writes `fields` (as `[u8]` fields) into a `MultiFieldsULE<N, F>`, checks
/// that they read back, and returns the bytes.
fn multi_round_trip<const N: usize, F: VarQuorVecFormat>(fields: [&[u8]; N]) -> Vec<u8> {
    let lengths = fields.map(<[u8]>::len);
    let len = MultiFieldsULE::<N, F>::compute_encoded_len_for(lengths);
    let mut out = vec![0xEE; len];
    let multi = MultiFieldsULE::<N, F>::new_from_lengths_partially_initialized(lengths, &mut out);
    for (i, field) in fields.iter().enumerate() {
        // SAFETY: `i < N`, and the field has the length given for it.
        unsafe { multi.set_field_at::<[u8], [u8]>(i, field) };
    }
    let parsed = MultiFieldsULE::<N, F>::parse_bytes(&out).unwrap();
    for (i, field) in fields.iter().enumerate() {
        // SAFETY: `i < N`; every byte string is a valid `[u8]`.
        unsafe {
            parsed.validate_field::<[u8]>(i).unwrap();
            assert_eq!(parsed.get_field::<[u8]>(i), *field, "field {i}");
        }
    }
    assert_eq!(parsed.as_bytes(), &out[..]);
    let boxed = parsed.to_boxed();
    assert_eq!(boxed.as_bytes(), &out[..]);
    out
}

#[test]
fn fields_round_trip_for_every_count_and_format() {
    assert!(multi_round_trip::<0, Index16>([]).is_empty());
    assert_eq!(multi_round_trip::<1, Index16>([b"abc"]), b"abc");
    assert_eq!(multi_round_trip::<1, Index32>([b""]), b"");
    // The ends of all fields but the last, then the data.
    assert_eq!(
        multi_round_trip::<2, Index16>([b"ab", b"c"]),
        [2, 0, b'a', b'b', b'c']
    );
    assert_eq!(multi_round_trip::<2, Index16>([b"", b""]), [0, 0]);
    assert_eq!(
        multi_round_trip::<3, Index32>([b"a", b"", b"bc"]),
        [1, 0, 0, 0, 1, 0, 0, 0, b'a', b'b', b'c']
    );
    assert_eq!(
        multi_round_trip::<4, Index16>([b"", b"x", b"", b""]),
        [0, 0, 1, 0, 1, 0, b'x']
    );
    // The last field is not indexed, so it may outgrow the format.
    let big = vec![7u8; 70_000];
    let out = multi_round_trip::<2, Index16>([b"a", &big]);
    assert_eq!(out.len(), 2 + 1 + 70_000);
}

#[test]
#[should_panic(
    expected = "the index format Index16 cannot index 65536 bytes of field data (at most 65535); use a wider index format such as Index32"
)]
fn an_indexed_field_past_the_format_panics() {
    MultiFieldsULE::<3, Index16>::compute_encoded_len_for([65_535, 1, 0]);
}

#[test]
#[should_panic(expected = "the encoded length of a MultiFieldsULE overflows usize")]
fn an_overflowing_length_panics() {
    MultiFieldsULE::<2, Index32>::compute_encoded_len_for([1, usize::MAX]);
}

#[test]
#[should_panic(expected = "must be exactly compute_encoded_len_for(lengths) = 5 bytes long, not 4")]
fn a_wrong_output_length_panics() {
    let mut out = [0; 4];
    MultiFieldsULE::<2, Index16>::new_from_lengths_partially_initialized([1, 2], &mut out);
}

#[test]
#[should_panic(expected = "field 1 of a MultiFieldsULE has 2 bytes, but the value to write has 3")]
fn a_value_of_the_wrong_length_panics() {
    let mut out = [0; 5];
    let multi =
        MultiFieldsULE::<2, Index16>::new_from_lengths_partially_initialized([1, 2], &mut out);
    // SAFETY: deliberately wrong length, which is checked.
    unsafe { multi.set_field_at::<str, str>(1, "abc") };
}

#[test]
fn fields_are_validated_as_their_types() {
    // Field 0 is valid UTF-8, field 1 is not.
    let bytes = [1, 0, b'a', 0xFF];
    let multi = MultiFieldsULE::<2, Index16>::parse_bytes(&bytes).unwrap();
    // SAFETY: indices in range.
    unsafe {
        assert_eq!(multi.validate_field::<str>(0), Ok(()));
        assert_eq!(
            multi.validate_field::<str>(1),
            Err(UleError::parse::<str>())
        );
        assert_eq!(multi.validate_field::<[u8]>(1), Ok(()));
    }
    assert_eq!(format!("{multi:?}"), "[[97], [255]]");
}

// ---------------------------------------------------------------------------
// A mirror of the output of `#[make_varule(PersonULE)]` on
// `struct Person<'a> { age: u8, name: Cow<'a, str>, nums: QuorVec<'a, u32>, tags: VarQuorVec<'a, str> }`.

#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Person<'a> {
    age: u8,
    name: Cow<'a, str>,
    nums: QuorVec<'a, u32>,
    tags: VarQuorVec<'a, str>,
}

#[repr(C, packed)]
struct PersonULE {
    age: <u8 as quorvec::ule::AsULE>::ULE,
    unsized_fields: quorvec::ule::MultiFieldsULE<3usize, quorvec::vecs::Index16>,
}

impl PersonULE {
    pub fn name<'a>(&'a self) -> &'a str {
        unsafe { self.unsized_fields.get_field::<str>(0usize) }
    }
    pub fn nums<'a>(&'a self) -> &'a quorvec::QuorSlice<u32> {
        unsafe {
            self.unsized_fields
                .get_field::<quorvec::QuorSlice<u32>>(1usize)
        }
    }
    pub fn tags<'a>(&'a self) -> &'a quorvec::VarQuorSlice<str> {
        unsafe {
            self.unsized_fields
                .get_field::<quorvec::VarQuorSlice<str>>(2usize)
        }
    }
}

unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for Person<'a> {
    fn encode_var_ule_as_slices<R>(&self, _cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        unreachable!("other two methods implemented")
    }
    fn encode_var_ule_len(&self) -> usize {
        ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>()
            + quorvec::ule::MultiFieldsULE::<3usize, quorvec::vecs::Index16>::compute_encoded_len_for([
                <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name),
                <quorvec::QuorSlice<u32> as quorvec::ule::EncodeAsVarULE<quorvec::QuorSlice<u32>>>::encode_var_ule_len(&*self.nums),
                <quorvec::VarQuorSlice<str> as quorvec::ule::EncodeAsVarULE<quorvec::VarQuorSlice<str>>>::encode_var_ule_len(&*self.tags),
            ])
    }
    #[allow(unused_mut)]
    fn encode_var_ule_write(&self, mut dst: &mut [u8]) {
        debug_assert_eq!(self.encode_var_ule_len(), dst.len());
        const QUOR: usize = 0;
        const SIZE_0: usize = ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        let out = &mut dst[QUOR..QUOR + SIZE_0];
        let unaligned = quorvec::ule::AsULE::to_unaligned(self.age);
        let unaligned_slice = &[unaligned];
        let src = <<u8 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::slice_as_bytes(
            unaligned_slice,
        );
        out.copy_from_slice(src);
        let out = &mut dst[OFFSET_0..];
        let lengths =
            [
                <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name),
                <quorvec::QuorSlice<u32> as quorvec::ule::EncodeAsVarULE<
                    quorvec::QuorSlice<u32>,
                >>::encode_var_ule_len(&*self.nums),
                <quorvec::VarQuorSlice<str> as quorvec::ule::EncodeAsVarULE<
                    quorvec::VarQuorSlice<str>,
                >>::encode_var_ule_len(&*self.tags),
            ];
        let mut multi =
            quorvec::ule::MultiFieldsULE::<3usize, quorvec::vecs::Index16>::new_from_lengths_partially_initialized(lengths, out);
        unsafe {
            multi.set_field_at::<str, str>(0usize, &*self.name);
            multi.set_field_at::<quorvec::QuorSlice<u32>, quorvec::QuorSlice<u32>>(
                1usize,
                &*self.nums,
            );
            multi.set_field_at::<quorvec::VarQuorSlice<str>, quorvec::VarQuorSlice<str>>(
                2usize,
                &*self.tags,
            );
        }
    }
}

unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PersonULE> for &'_ Person<'a> {
    fn encode_var_ule_as_slices<R>(&self, _cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        unreachable!("other two methods implemented")
    }
    fn encode_var_ule_len(&self) -> usize {
        (**self).encode_var_ule_len()
    }
    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        (**self).encode_var_ule_write(dst)
    }
}

impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, PersonULE> for Person<'a> {
    fn quor_from(other: &'a PersonULE) -> Self {
        Self {
            age: <u8 as quorvec::ule::AsULE>::from_unaligned(other.age),
            name:
                <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(
                    &other.name(),
                ),
            nums: <QuorVec<'a, u32> as quorvec::__quorvec_internal_reexport::QuorFrom<
                'a,
                quorvec::QuorSlice<u32>,
            >>::quor_from(&other.nums()),
            tags: <VarQuorVec<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<
                'a,
                quorvec::VarQuorSlice<str>,
            >>::quor_from(&other.tags()),
        }
    }
}

impl<'a> From<&'a PersonULE> for Person<'a> {
    fn from(other: &'a PersonULE) -> Self {
        <Self as quorvec::__quorvec_internal_reexport::QuorFrom<'a, PersonULE>>::quor_from(other)
    }
}

#[allow(non_upper_case_globals)]
const __IMPL_VarULE_FOR_PersonULE_ULE_SIZE: usize =
    0 + ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();

unsafe impl quorvec::ule::VarULE for PersonULE {
    #[inline]
    fn validate_bytes(bytes_one: &[u8]) -> Result<(), quorvec::ule::UleError> {
        debug_assert_eq!(OFFSET_0, __IMPL_VarULE_FOR_PersonULE_ULE_SIZE);
        let Some(last_field_bytes) = bytes_one.get(OFFSET_0..) else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        const QUOR: usize = 0;
        const SIZE_0: usize = ::core::mem::size_of::<<u8 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        if let Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
            <<u8 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        let multi = quorvec::ule::MultiFieldsULE::<3usize, quorvec::vecs::Index16>::parse_bytes(
            last_field_bytes,
        )?;
        unsafe {
            multi.validate_field::<str>(0usize)?;
            multi.validate_field::<quorvec::QuorSlice<u32>>(1usize)?;
            multi.validate_field::<quorvec::VarQuorSlice<str>>(2usize)?;
        }
        Ok(())
    }
    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        unsafe {
            let unsized_bytes = bytes.get_unchecked(__IMPL_VarULE_FOR_PersonULE_ULE_SIZE..);
            let unsized_ref = <quorvec::ule::MultiFieldsULE<3usize, quorvec::vecs::Index16> as quorvec::ule::VarULE>::from_bytes_unchecked(unsized_bytes);
            let metadata = (unsized_ref
                as *const quorvec::ule::MultiFieldsULE<3usize, quorvec::vecs::Index16>
                as *const [u8])
                .len();
            let entire_struct_as_slice: *const [u8] =
                ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);
            &*(entire_struct_as_slice as *const Self)
        }
    }
}

impl core::cmp::PartialOrd for PersonULE {
    fn partial_cmp(&self, other: &Self) -> Option<core::cmp::Ordering> {
        Some(self.cmp(other))
    }
}
impl core::cmp::Ord for PersonULE {
    fn cmp(&self, other: &Self) -> core::cmp::Ordering {
        let this =
            <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(self);
        let other =
            <Person as quorvec::__quorvec_internal_reexport::QuorFrom<PersonULE>>::quor_from(other);
        <Person as core::cmp::Ord>::cmp(&this, &other)
    }
}
impl core::cmp::PartialEq for PersonULE {
    fn eq(&self, other: &Self) -> bool {
        <Self as quorvec::ule::VarULE>::as_bytes(&self)
            == <Self as quorvec::ule::VarULE>::as_bytes(&other)
    }
}
impl core::cmp::Eq for PersonULE {}
impl<'a> quorvec::maps::QuorMapKV<'a> for PersonULE {
    type Container = quorvec::VarQuorVec<'a, PersonULE>;
    type Slice = quorvec::VarQuorSlice<PersonULE>;
    type GetType = PersonULE;
    type OwnedType = quorvec::__quorvec_internal_reexport::boxed::Box<PersonULE>;
}
impl quorvec::__quorvec_internal_reexport::borrow::ToOwned for PersonULE {
    type Owned = quorvec::__quorvec_internal_reexport::boxed::Box<Self>;
    fn to_owned(&self) -> Self::Owned {
        quorvec::ule::encode_varule_to_box(self)
    }
}

fn people() -> Vec<Person<'static>> {
    vec![
        Person {
            age: 30,
            name: "Ada".into(),
            nums: QuorVec::from_slice(&[1, 2, u32::MAX]),
            tags: VarQuorVec::from(&["a", "bc"][..]),
        },
        Person {
            age: 0,
            name: "".into(),
            nums: QuorVec::new(),
            tags: VarQuorVec::new(),
        },
        Person {
            age: 255,
            name: "Grace Hopper €".into(),
            nums: QuorVec::from_slice(&[7]),
            tags: VarQuorVec::from(&[""][..]),
        },
    ]
}

#[test]
fn a_companion_with_several_unsized_fields_encodes_validates_and_reads_back() {
    for person in people() {
        let boxed: Box<PersonULE> = encode_varule_to_box(&person);
        let bytes = boxed.as_bytes().to_vec();
        assert_eq!(bytes.len(), person.encode_var_ule_len());
        let parsed = PersonULE::parse_bytes(&bytes).unwrap();
        assert_eq!(VarULE::as_bytes(parsed).as_ptr(), bytes.as_ptr());
        assert_eq!(core::mem::size_of_val(parsed), bytes.len());
        let back = Person::from(parsed);
        assert_eq!(back, person);
        assert!(
            matches!(back.name, Cow::Borrowed(_)) && !back.nums.is_owned() && !back.tags.is_owned()
        );
        assert_eq!(
            back.name.as_ptr(),
            parsed.name().as_ptr(),
            "the fields borrow from the buffer"
        );

        let owned: Box<PersonULE> = parsed.to_owned();
        assert!(*owned == *parsed);
        let boxed_again: Box<PersonULE> = parsed.to_boxed();
        assert!(*boxed_again == *parsed);
        // Through a reference, as generated code encodes borrowed values.
        let by_ref: Box<PersonULE> = encode_varule_to_box(&&person);
        assert!(*by_ref == *parsed);
        // No prefix of a valid buffer panics, and none reads back as the
        // same person: the encoding of a value is unique. (A prefix can be
        // valid: cutting off the whole last field leaves it an empty vector.)
        for cut in 0..bytes.len() {
            if let Ok(prefix) = PersonULE::parse_bytes(&bytes[..cut]) {
                assert_ne!(Person::from(prefix), person, "prefix of {cut} bytes");
            }
        }
    }
}

#[test]
fn a_vector_of_companions_reads_people_in_place() {
    let people = people();
    let vec = VarQuorVec::<PersonULE>::from(&people[..]);
    assert_eq!(vec.len(), 3);
    let bytes = vec.as_bytes().to_vec();
    let parsed = VarQuorVec::<PersonULE>::parse_bytes(&bytes).unwrap();
    let back: Vec<Person<'_>> = parsed.iter().map(Person::from).collect();
    assert_eq!(back, people);
    let mut sorted: Vec<&PersonULE> = parsed.iter().collect();
    sorted.sort();
    assert_eq!(Person::from(sorted[0]).age, 0);
    assert_eq!(Person::from(sorted[2]).name, "Grace Hopper €");
    // A vector of references encodes through the generated `&Person` impl.
    let refs: Vec<&Person<'_>> = people.iter().collect();
    assert_eq!(
        VarQuorVec::<PersonULE>::from(&refs[..]).as_bytes(),
        &bytes[..]
    );
}

// ---------------------------------------------------------------------------
// A mirror of the single-unsized-field form with a `VarQuorSlice` tail:
// `struct Bag<'a> { id: u32, words: VarQuorVec<'a, str, Index32> }`.

#[repr(C, packed)]
struct BagULE {
    id: <u32 as quorvec::ule::AsULE>::ULE,
    words: quorvec::VarQuorSlice<str, Index32>,
}

#[allow(non_upper_case_globals)]
const __IMPL_VarULE_FOR_BagULE_ULE_SIZE: usize =
    0 + ::core::mem::size_of::<<u32 as quorvec::ule::AsULE>::ULE>();

unsafe impl quorvec::ule::VarULE for BagULE {
    #[inline]
    fn validate_bytes(bytes_one: &[u8]) -> Result<(), quorvec::ule::UleError> {
        debug_assert_eq!(OFFSET_0, __IMPL_VarULE_FOR_BagULE_ULE_SIZE);
        let Some(last_field_bytes) = bytes_one.get(OFFSET_0..) else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        const QUOR: usize = 0;
        const SIZE_0: usize = ::core::mem::size_of::<<u32 as quorvec::ule::AsULE>::ULE>();
        const OFFSET_0: usize = QUOR + SIZE_0;
        if let Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
            <<u32 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
        } else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        <quorvec::VarQuorSlice<str, Index32> as quorvec::ule::VarULE>::validate_bytes(
            last_field_bytes,
        )?;
        Ok(())
    }
    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        unsafe {
            let unsized_bytes = bytes.get_unchecked(__IMPL_VarULE_FOR_BagULE_ULE_SIZE..);
            let unsized_ref =
                <quorvec::VarQuorSlice<str, Index32> as quorvec::ule::VarULE>::from_bytes_unchecked(
                    unsized_bytes,
                );
            let metadata =
                (unsized_ref as *const quorvec::VarQuorSlice<str, Index32> as *const [u8]).len();
            let entire_struct_as_slice: *const [u8] =
                ::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata);
            &*(entire_struct_as_slice as *const Self)
        }
    }
}

#[test]
fn a_companion_with_a_var_quor_slice_tail_reads_in_place_and_boxes() {
    let words = VarQuorVec::<str, Index32>::from(&["dry", "", "wet"][..]);
    let mut bytes = 0x0102_0304u32.to_le_bytes().to_vec();
    bytes.extend_from_slice(words.as_bytes());
    let bag = BagULE::parse_bytes(&bytes).unwrap();
    assert_eq!(core::mem::size_of_val(bag), bytes.len());
    assert_eq!(u32::from_unaligned(bag.id), 0x0102_0304);
    // The tail of a packed struct is reached through a raw pointer.
    let tail: &VarQuorSlice<str, Index32> = unsafe { &*core::ptr::addr_of!(bag.words) };
    assert_eq!(tail.iter().collect::<Vec<_>>(), ["dry", "", "wet"]);
    assert_eq!(
        tail.get(2).unwrap().as_ptr(),
        bytes[bytes.len() - 3..].as_ptr()
    );
    let boxed = bag.to_boxed();
    assert_eq!(boxed.as_bytes(), &bytes[..]);
    let words_of_box: &VarQuorSlice<str, Index32> = unsafe { &*core::ptr::addr_of!(boxed.words) };
    assert_eq!(words_of_box.get(0), Some("dry"));
    assert!(BagULE::parse_bytes(&bytes[..bytes.len() - 1]).is_err());
    assert!(
        BagULE::parse_bytes(&bytes[..4]).is_ok(),
        "an empty tail is the empty vector"
    );
    assert!(BagULE::parse_bytes(&bytes[..3]).is_err());
}

// Keep the unused trait imports honest: they are what user code names.
#[test]
fn quor_from_and_encode_traits_are_nameable_at_their_public_paths() {
    let s: &str = <&str as QuorFrom<'_, str>>::quor_from("x");
    assert_eq!(<str as EncodeAsVarULE<str>>::encode_var_ule_len(s), 1);
    let _: &QuorSlice<u8> = QuorSlice::from_ule_slice(&[1]);
}
