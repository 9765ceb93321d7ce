//! `VarQuorVec`, `VarQuorSlice`, `VarQuorCow`, the `EncodeAsVarULE` impls and
//! the `QuorFrom` impls.

use std::borrow::Cow;
use std::collections::hash_map::DefaultHasher;
use std::collections::BTreeSet;
use std::hash::{Hash, Hasher};

use quorvec::ule::{encode_varule_to_box, AsULE, EncodeAsVarULE, UleError, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorFrom, QuorSlice, QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};

/// Encodes `elements`, checks that every way of reading them gives them back
/// (by index, forwards, backwards, after parsing the bytes, after boxing),
/// and returns the bytes.
fn round_trip<T, F>(elements: &[&T]) -> Vec<u8>
where
    T: VarULE + ?Sized + PartialEq + std::fmt::Debug,
    F: VarQuorVecFormat,
{
    let vec = VarQuorVec::<T, F>::from(elements);
    assert!(vec.is_owned());
    assert_eq!(vec.len(), elements.len());
    assert_eq!(vec.is_empty(), elements.is_empty());
    for (i, element) in elements.iter().enumerate() {
        assert_eq!(vec.get(i), Some(*element), "element {i}");
    }
    assert_eq!(vec.get(elements.len()), None);
    assert_eq!(vec.get(usize::MAX), None);
    assert_eq!(vec.iter().collect::<Vec<_>>(), elements);
    assert_eq!(
        vec.iter().rev().collect::<Vec<_>>(),
        elements.iter().rev().copied().collect::<Vec<_>>()
    );
    assert_eq!(vec.iter().len(), elements.len());
    assert_eq!(vec.first(), elements.first().copied());
    assert_eq!(vec.last(), elements.last().copied());

    let bytes = vec.as_bytes().to_vec();
    let parsed = VarQuorVec::<T, F>::parse_bytes(&bytes).unwrap();
    assert!(!parsed.is_owned());
    assert_eq!(
        parsed.as_bytes().as_ptr(),
        bytes.as_ptr(),
        "parsing does not copy"
    );
    assert_eq!(parsed, vec);
    assert_eq!(parsed.to_vec(), elements);

    let slice = VarQuorSlice::<T, F>::parse_bytes(&bytes).unwrap();
    let boxed: Box<VarQuorSlice<T, F>> = slice.to_boxed();
    assert_eq!(boxed.as_bytes(), &bytes[..]);
    assert_eq!(&*boxed, slice);
    let owned = parsed.clone().into_owned();
    assert!(owned.is_owned());
    assert_eq!(owned, vec);
    bytes
}

#[test]
fn strings_round_trip_in_both_formats_with_the_documented_bytes() {
    let words = ["dry", "", "wet", "héllo €", ""];
    let bytes16 = round_trip::<str, Index16>(&words);
    let bytes32 = round_trip::<str, Index32>(&words);
    // Count, the end of every element, then the data.
    let data = "drywethéllo €".as_bytes();
    let mut expected16 = vec![5, 0, 3, 0, 3, 0, 6, 0, 16, 0, 16, 0];
    expected16.extend_from_slice(data);
    assert_eq!(bytes16, expected16);
    let mut expected32 = vec![
        5, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0,
    ];
    expected32.extend_from_slice(data);
    assert_eq!(bytes32, expected32);

    // The empty vector is the empty buffer, in every format.
    assert!(round_trip::<str, Index16>(&[]).is_empty());
    assert!(round_trip::<str, Index32>(&[]).is_empty());
    assert_eq!(round_trip::<str, Index16>(&[""]), [1, 0, 0, 0]);

    let from_literal = VarQuorVec::<str>::from(&["dry", "wet"][..]);
    assert_eq!(from_literal.get(1), Some("wet"));
    let owned = vec!["dry".to_string(), "wet".to_string()];
    assert_eq!(VarQuorVec::<str>::from(&owned), from_literal);
    assert_eq!(VarQuorVec::<str>::from(&["dry", "wet"]), from_literal);
    let collected: VarQuorVec<'_, str> = owned.iter().map(String::as_str).collect();
    assert_eq!(collected, from_literal);
}

#[test]
fn slices_quor_slices_and_nested_vectors_round_trip() {
    round_trip::<[u8], Index16>(&[&[1, 2, 3][..], &[], &[255]]);
    round_trip::<[u8], Index32>(&[&[], &[]]);

    let a = QuorVec::<u32>::from_slice(&[1, u32::MAX]);
    let b = QuorVec::<u32>::new();
    let c = QuorVec::<u32>::from_slice(&[7]);
    let bytes = round_trip::<QuorSlice<u32>, Index16>(&[&a, &b, &c]);
    let parsed = VarQuorSlice::<QuorSlice<u32>>::parse_bytes(&bytes).unwrap();
    assert_eq!(parsed.get(0).unwrap().to_vec(), [1, u32::MAX]);

    // A vector of vectors of strings: each inner vector is one element.
    let inner: Vec<VarQuorVec<'_, str>> = vec![
        VarQuorVec::from(&["a", "bc"][..]),
        VarQuorVec::new(),
        VarQuorVec::from(&[""][..]),
    ];
    let outer = VarQuorVec::<VarQuorSlice<str>, Index32>::from(&inner[..]);
    assert_eq!(outer.len(), 3);
    assert_eq!(outer.get(0).unwrap().get(1), Some("bc"));
    assert!(outer.get(1).unwrap().is_empty());
    let refs: Vec<&VarQuorSlice<str>> = inner.iter().map(|v| v.as_slice()).collect();
    round_trip::<VarQuorSlice<str>, Index32>(&refs);

    // The same nesting, encoded from plain lists.
    let lists = [vec!["x"], vec![], vec!["y", "zz"]];
    let nested = VarQuorVec::<VarQuorSlice<str>>::from(&lists[..]);
    assert_eq!(nested.get(2).unwrap().get(1), Some("zz"));
}

#[test]
fn many_elements_fill_the_narrow_format_to_its_limit() {
    // 65 535 one-byte strings: exactly the most that Index16 can index.
    let texts: Vec<String> = (0..65_535u32)
        .map(|i| ((b'a' + (i % 26) as u8) as char).to_string())
        .collect();
    let vec = VarQuorVec::<str>::from(&texts[..]);
    assert_eq!(vec.len(), 65_535);
    assert_eq!(vec.get(65_534), Some(texts[65_534].as_str()));
    assert!(vec.iter().map(str::len).all(|len| len == 1));
    let wide = VarQuorVec::<str, Index32>::from(&texts[..]);
    assert_eq!(
        wide.iter().collect::<Vec<_>>(),
        vec.iter().collect::<Vec<_>>()
    );
    // Index32 holds what Index16 cannot.
    let more: Vec<&str> = vec!["xy"; 70_000];
    let wide = VarQuorVec::<str, Index32>::from(&more[..]);
    assert_eq!(wide.len(), 70_000);
    assert_eq!(
        VarQuorSlice::<str, Index32>::parse_bytes(wide.as_bytes())
            .unwrap()
            .get(69_999),
        Some("xy")
    );
}

#[test]
#[should_panic(
    expected = "the index format Index16 cannot index 65536 elements (at most 65535); use a wider index format such as Index32"
)]
fn too_many_elements_for_index16_panic() {
    let empty: Vec<&str> = vec![""; 65_536];
    let _ = VarQuorVec::<str>::from(&empty[..]);
}

#[test]
#[should_panic(
    expected = "the index format Index16 cannot index 65536 bytes of element data (at most 65535); use a wider index format such as Index32"
)]
fn too_much_data_for_index16_panics() {
    let big = "x".repeat(65_536);
    let _ = VarQuorVec::<str>::from(&[big.as_str()][..]);
}

/// A user struct deriving every comparison trait over the containers.
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, Default)]
struct Record<'a> {
    names: VarQuorVec<'a, str>,
    label: VarQuorCow<'a, str>,
    bytes: VarQuorCow<'a, [u8]>,
    numbers: QuorVec<'a, u32>,
    wide: VarQuorVec<'a, [u8], Index32>,
}

fn hash_of<T: Hash>(value: &T) -> u64 {
    let mut hasher = DefaultHasher::new();
    value.hash(&mut hasher);
    hasher.finish()
}

#[test]
fn containers_compare_print_and_hash_element_by_element() {
    let a = VarQuorVec::<str>::from(&["apple", "pear"][..]);
    let b = VarQuorVec::<str>::from(&["apple", "plum"][..]);
    let prefix = VarQuorVec::<str>::from(&["apple"][..]);
    assert!(a < b && prefix < a && VarQuorVec::<str>::new() < prefix);
    assert_eq!(a.cmp(&a.clone()), std::cmp::Ordering::Equal);
    assert_eq!(format!("{a:?}"), r#"["apple", "pear"]"#);
    assert_eq!(
        format!("{:?}", VarQuorVec::<[u8]>::from(&[&[1u8, 2][..]][..])),
        "[[1, 2]]"
    );

    let bytes = a.as_bytes().to_vec();
    let borrowed = VarQuorVec::<str>::parse_bytes(&bytes).unwrap();
    assert_eq!(borrowed, a);
    assert_eq!(
        hash_of(&borrowed),
        hash_of(&a),
        "borrowed and owned hash alike"
    );
    assert_ne!(hash_of(&a), hash_of(&b));

    let q1 = QuorVec::<u32>::from_slice(&[1, 2]);
    let q2 = QuorVec::<u32>::from_slice(&[1, 10]);
    assert!(q1 < q2, "numeric, not byte, order");
    assert_eq!(hash_of(&q1), hash_of(&QuorVec::<u32>::from_slice(&[1, 2])));

    let c1 = VarQuorCow::<str>::new_borrowed("b");
    let c2 = VarQuorCow::<str>::new_owned(Box::from("a"));
    assert!(c2 < c1);
    assert_eq!(format!("{c1:?} {c1}"), r#""b" b"#);
    assert_eq!(
        hash_of(&c1),
        hash_of(&VarQuorCow::<str>::new_owned(Box::from("b")))
    );

    let record = Record {
        names: a.clone(),
        label: "x".into(),
        bytes: VarQuorCow::new_borrowed(&[1, 2][..]),
        numbers: q1.clone(),
        wide: VarQuorVec::from(&[&[9u8][..]][..]),
    };
    let default = Record::default();
    assert!(default.names.is_empty() && default.label.is_empty() && default.numbers.is_empty());
    assert!(!default.names.is_owned() && !default.label.is_owned());
    let set: BTreeSet<Record<'_>> = [record.clone(), default.clone(), record.clone()]
        .into_iter()
        .collect();
    assert_eq!(
        set.into_iter().collect::<Vec<_>>(),
        [default, record.clone()]
    );
    assert_eq!(hash_of(&record), hash_of(&record.clone()));
    assert!(format!("{record:?}").contains(r#"names: ["apple", "pear"], label: "x""#));
}

#[test]
fn var_quor_cow_borrows_or_owns() {
    let text = String::from("wet");
    let borrowed = VarQuorCow::<str>::from(text.as_str());
    assert!(!borrowed.is_owned());
    assert_eq!(borrowed.as_ptr(), text.as_ptr());
    let clone = borrowed.clone();
    assert!(
        !clone.is_owned() && clone.as_ptr() == text.as_ptr(),
        "a borrowed clone stays borrowed"
    );
    let owned = borrowed.into_owned();
    assert!(owned.is_owned());
    assert_ne!(owned.as_ptr(), text.as_ptr());
    assert_eq!(&*owned, "wet");
    let cloned_owned = owned.clone();
    assert!(cloned_owned.is_owned() && cloned_owned.as_ptr() != owned.as_ptr());
    assert_eq!(
        &*VarQuorCow::<[u8]>::new_owned(Box::from(&[1u8][..])).into_box(),
        &[1]
    );
}

/// The encoded bytes of `value` as a `T`, through the provided and the
/// overridden methods alike.
fn encoded<T: VarULE + ?Sized, S: EncodeAsVarULE<T> + ?Sized>(value: &S) -> Vec<u8> {
    let mut out = vec![0xAA; value.encode_var_ule_len()];
    value.encode_var_ule_write(&mut out);
    let joined = value.encode_var_ule_as_slices(|slices| slices.concat());
    assert_eq!(out, joined);
    let boxed: Box<T> = encode_varule_to_box(value);
    assert_eq!(boxed.as_bytes(), &out[..]);
    out
}

#[test]
fn values_encode_as_their_var_ule_forms() {
    let text = "dry".to_string();
    assert_eq!(encoded::<str, str>("dry"), b"dry");
    assert_eq!(encoded::<str, _>(&text), b"dry");
    assert_eq!(encoded::<str, _>(&"dry"), b"dry");
    assert_eq!(encoded::<str, _>(&Box::<str>::from("dry")), b"dry");
    assert_eq!(encoded::<str, _>(&Cow::<str>::Borrowed("dry")), b"dry");
    assert_eq!(
        encoded::<str, _>(&VarQuorCow::<str>::new_borrowed("dry")),
        b"dry"
    );

    type U16Ule = <u16 as AsULE>::ULE;
    let units = vec![1u16.to_unaligned(), 0x0203u16.to_unaligned()];
    assert_eq!(encoded::<[U16Ule], [U16Ule]>(&units), [1, 0, 3, 2]);
    assert_eq!(encoded::<[U16Ule], _>(&units), [1, 0, 3, 2]);

    let numbers = QuorVec::<u16>::from_slice(&[1, 0x0203]);
    assert_eq!(encoded::<QuorSlice<u16>, _>(&numbers), [1, 0, 3, 2]);
    assert_eq!(
        encoded::<QuorSlice<u16>, QuorSlice<u16>>(&numbers),
        [1, 0, 3, 2]
    );

    let words = VarQuorVec::<str>::from(&["a", "bc"][..]);
    let expected = [2, 0, 1, 0, 3, 0, b'a', b'b', b'c'];
    assert_eq!(encoded::<VarQuorSlice<str>, _>(&words), expected);
    assert_eq!(
        encoded::<VarQuorSlice<str>, VarQuorSlice<str>>(&words),
        expected
    );
    assert_eq!(encoded::<VarQuorSlice<str>, [&str]>(&["a", "bc"]), expected);
    assert_eq!(
        encoded::<VarQuorSlice<str>, _>(&vec!["a".to_string(), "bc".to_string()]),
        expected
    );
    assert!(encoded::<VarQuorSlice<str>, [String]>(&[]).is_empty());

    // The box is a separate allocation that frees correctly (checked under
    // AddressSanitizer and Miri).
    let boxed: Box<VarQuorSlice<str>> = encode_varule_to_box(&words);
    assert_ne!(boxed.as_bytes().as_ptr(), words.as_bytes().as_ptr());
    let empty: Box<str> = encode_varule_to_box(&String::new());
    assert!(empty.is_empty());
}

/// The address of the first byte of a value.
fn addr<T: ?Sized>(value: &T) -> *const u8 {
    (value as *const T).cast()
}

#[test]
fn quor_from_borrows_from_its_source() {
    let text = String::from("wet");
    let s: &str = <&str as QuorFrom<'_, str>>::quor_from(&text);
    assert_eq!(addr(s), text.as_ptr());
    let cow = <Cow<'_, str> as QuorFrom<'_, str>>::quor_from(&text);
    assert!(matches!(cow, Cow::Borrowed(_)) && addr(&*cow) == text.as_ptr());

    let data = [1u8, 2, 3];
    let slice: &[u8] = <&[u8] as QuorFrom<'_, [u8]>>::quor_from(&data);
    assert_eq!(addr(slice), data.as_ptr());
    let cow = <Cow<'_, [u8]> as QuorFrom<'_, [u8]>>::quor_from(&data);
    assert!(matches!(cow, Cow::Borrowed(_)) && addr(&*cow) == data.as_ptr());

    let cow = <VarQuorCow<'_, str> as QuorFrom<'_, str>>::quor_from(&text);
    assert!(!cow.is_owned() && addr(&*cow) == text.as_ptr());

    let numbers = QuorVec::<u32>::from_slice(&[5, 6]);
    let borrowed = <QuorVec<'_, u32> as QuorFrom<'_, QuorSlice<u32>>>::quor_from(&numbers);
    assert!(!borrowed.is_owned());
    assert_eq!(borrowed.as_bytes().as_ptr(), numbers.as_bytes().as_ptr());
    assert_eq!(borrowed.to_vec(), [5, 6]);

    let words = VarQuorVec::<str, Index32>::from(&["a", "b"][..]);
    let borrowed =
        <VarQuorVec<'_, str, Index32> as QuorFrom<'_, VarQuorSlice<str, Index32>>>::quor_from(
            &words,
        );
    assert!(!borrowed.is_owned());
    assert_eq!(borrowed.as_bytes().as_ptr(), words.as_bytes().as_ptr());
    assert_eq!(borrowed, words);
}

#[test]
fn parse_errors_name_the_slice_type() {
    let err = VarQuorSlice::<str>::parse_bytes(&[2, 0, 1, 0]).unwrap_err();
    assert_eq!(err, UleError::parse::<VarQuorSlice<str>>());
    assert!(err.to_string().contains("VarQuorSlice<str"), "{err}");
    let err = VarQuorSlice::<str>::parse_bytes(&[1]).unwrap_err();
    assert_eq!(err, UleError::length::<VarQuorSlice<str>>(1));
    // An invalid element reports the element's error.
    let err = VarQuorSlice::<[bool]>::parse_bytes(&[1, 0, 1, 0, 2]).unwrap_err();
    assert_eq!(err, UleError::parse::<bool>());
}
