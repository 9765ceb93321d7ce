//! `#[make_varule]` end to end: user structs with strings, slices and vectors
//! are encoded into their unsized companions, read in place, converted back
//! (borrowing the companion's bytes), compared, hashed, printed and
//! serialised as the user types they stand for.
//!
//! scripts/asan_e2e.sh runs this file under AddressSanitizer too, so every
//! test also touches the bytes behind the references that the companions'
//! `from_bytes_unchecked` and accessors make. It therefore needs no crate but
//! the macros and the runtime; serialisation is tested in make_varule_serde.rs.

use std::borrow::Cow;
use std::collections::hash_map::DefaultHasher;
use std::hash::{Hash, Hasher};
use std::marker::PhantomData;

use quorvec::maps::QuorMapKV;
use quorvec::ule::{encode_varule_to_box, EncodeAsVarULE, VarULE};
use quorvec::vecs::Index32;
use quorvec::{QuorFrom, QuorSlice, QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};
use quorvec_derive::make_varule;

#[macro_use]
mod common;

fn hash_of<T: Hash + ?Sized>(value: &T) -> u64 {
    let mut hasher = DefaultHasher::new();
    value.hash(&mut hasher);
    hasher.finish()
}

fn bytes_hash(bytes: &[u8]) -> u64 {
    let mut hasher = DefaultHasher::new();
    hasher.write(bytes);
    hasher.finish()
}

/// True when `inner` lies inside the bytes of `outer`.
fn points_into(inner: &[u8], outer: &[u8]) -> bool {
    let range = outer.as_ptr_range();
    range.start <= inner.as_ptr() && inner.as_ptr_range().end <= range.end
}

/// Two sized fields and one unsized field: the single-field form. The id is
/// multi-byte, so that byte order and value order differ (256 is stored
/// [0, 1, 0, 0], 1 is stored [1, 0, 0, 0]).
#[make_varule(PersonULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Person<'a> {
    pub age: u8,
    pub id: u32,
    pub name: Cow<'a, str>,
}

fn person(age: u8, id: u32, name: &str) -> Person<'static> {
    Person {
        age,
        id,
        name: Cow::Owned(name.to_owned()),
    }
}

/// Several unsized fields among sized ones: the multi-field form, with every
/// borrowing kind and a nested make_varule companion as a custom field.
#[make_varule(RecordULE)]
#[quorvec::derive(Debug)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Record<'a> {
    title: Cow<'a, str>,
    id: u16,
    blob: Cow<'a, [u8]>,
    label: VarQuorCow<'a, str>,
    raw: VarQuorCow<'a, [u8]>,
    flag: bool,
    numbers: QuorVec<'a, u32>,
    words: VarQuorVec<'a, str>,
    #[quorvec::varule(PersonULE)]
    owner: Person<'a>,
    text: &'a str,
    bytes: &'a [u8],
}

fn record() -> Record<'static> {
    Record {
        title: Cow::Borrowed("title"),
        id: 513,
        blob: Cow::Owned(vec![9, 8, 7]),
        label: VarQuorCow::from("label"),
        raw: VarQuorCow::from(&[1u8, 2][..]),
        flag: true,
        numbers: QuorVec::from_slice(&[1, 70_000, u32::MAX]),
        words: VarQuorVec::from(&["a", "", "bcd"][..]),
        owner: person(40, 7, "owner"),
        text: "text",
        bytes: &[0xff, 0],
    }
}

/// Owned unsized fields: no `QuorFrom` (so no ordering either), only the
/// encoding and reading in place.
#[make_varule(OwnedULE)]
#[quorvec::skip_derive(Ord)]
struct Owned {
    count: u32,
    name: String,
    data: Vec<u8>,
    boxed: Box<str>,
    boxed_bytes: Box<[u8]>,
}

/// A tuple struct, single-field form.
#[make_varule(PairULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Pair<'a>(u32, &'a str);

/// A tuple struct, multi-field form.
#[make_varule(TripleULE)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Triple<'a>(i16, Cow<'a, str>, VarQuorVec<'a, [u8]>);

/// One field only: a transparent companion.
#[make_varule(NameULE)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Name<'data> {
    name: Cow<'data, str>,
}

/// Two strings, the first long enough to need 32-bit indices.
#[make_varule(SmallIndexULE)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct SmallIndex<'a> {
    a: Cow<'a, str>,
    b: Cow<'a, str>,
}

#[make_varule(LargeIndexULE)]
#[quorvec::format(quorvec::vecs::Index32)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct LargeIndex<'a> {
    a: Cow<'a, str>,
    b: Cow<'a, str>,
}

/// The macro on a struct written by `macro_rules!`: the field type arrives as
/// a `$t:ty` fragment.
macro_rules! varule_struct {
    ($name:ident, $ule:ident, $t:ty) => {
        #[make_varule($ule)]
        #[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
        struct $name<'a> {
            n: u8,
            s: $t,
        }
    };
}
varule_struct!(Wrapped, WrappedULE, Cow<'a, str>);

macro_rules! skipping {
    ($name:ident, $ule:ident, $($skip:ident),*) => {
        #[make_varule($ule)]
        #[quorvec::skip_derive($($skip),*)]
        #[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
        struct $name<'a> {
            n: u8,
            s: &'a str,
        }
    };
}
skipping!(SkipOrd, SkipOrdULE, Ord);
skipping!(SkipKv, SkipKvULE, QuorMapKV);
skipping!(SkipOwned, SkipOwnedULE, ToOwned);
skipping!(SkipFrom, SkipFromULE, From);

#[test]
fn single_field_byte_form_is_the_sized_fields_then_the_tail() {
    let p = person(7, 0x0102_0304, "hi");
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    assert_eq!(boxed.as_bytes(), &[7, 4, 3, 2, 1, b'h', b'i']);
    assert_eq!(p.encode_var_ule_len(), 7);
    assert_eq!(&boxed.name, "hi");
    assert_eq!(u32::from_unaligned(boxed.id), 0x0102_0304);
    assert_eq!(boxed.age, 7);
    // Parsing the same bytes gives the same companion.
    let parsed = PersonULE::parse_bytes(boxed.as_bytes()).unwrap();
    assert_eq!(parsed, &*boxed);
    // Encoding a reference gives the same bytes.
    let by_ref: Box<PersonULE> = encode_varule_to_box(&&p);
    assert_eq!(by_ref, boxed);
    // A companion with an empty string still has its sized fields.
    let empty: Box<PersonULE> = encode_varule_to_box(&person(1, 2, ""));
    assert_eq!(empty.as_bytes(), &[1, 2, 0, 0, 0]);
    assert!(PersonULE::parse_bytes(&[1, 2, 0, 0]).is_err());
    assert!(PersonULE::parse_bytes(&[1, 2, 0, 0, 0, 0xff]).is_err());
}

use quorvec::ule::AsULE;

#[test]
fn from_borrows_the_unsized_data_of_the_companion() {
    let p = person(30, 99, "borrowed name");
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    let back = Person::from(&*boxed);
    assert_eq!(back, p);
    match &back.name {
        Cow::Borrowed(s) => assert!(points_into(s.as_bytes(), boxed.as_bytes())),
        Cow::Owned(_) => panic!("the name was copied"),
    }
    let via_qf = <Person as QuorFrom<PersonULE>>::quor_from(&boxed);
    assert_eq!(via_qf, p);
}

#[test]
fn every_field_kind_round_trips_in_the_multi_field_form() {
    let r = record();
    let boxed: Box<RecordULE> = encode_varule_to_box(&r);
    assert_eq!(boxed.as_bytes().len(), r.encode_var_ule_len());
    // The accessors read each unsized field in place.
    assert_eq!(boxed.title(), "title");
    assert_eq!(boxed.blob(), &[9, 8, 7]);
    assert_eq!(boxed.label(), "label");
    assert_eq!(boxed.raw(), &[1, 2]);
    assert_eq!(boxed.numbers().to_vec(), vec![1, 70_000, u32::MAX]);
    assert_eq!(boxed.words().to_vec(), vec!["a", "", "bcd"]);
    assert_eq!(Person::from(boxed.owner()), person(40, 7, "owner"));
    assert_eq!(boxed.text(), "text");
    assert_eq!(boxed.bytes(), &[0xff, 0]);
    assert_eq!(u16::from_unaligned(boxed.id), 513);
    assert!(bool::from_unaligned(boxed.flag));

    let back = Record::from(&*boxed);
    assert_eq!(back, r);
    let all = boxed.as_bytes();
    assert!(matches!(&back.title, Cow::Borrowed(s) if points_into(s.as_bytes(), all)));
    assert!(matches!(&back.blob, Cow::Borrowed(s) if points_into(s, all)));
    assert!(!back.label.is_owned() && points_into(back.label.as_bytes(), all));
    assert!(!back.raw.is_owned() && points_into(&back.raw, all));
    assert!(!back.numbers.is_owned() && points_into(back.numbers.as_bytes(), all));
    assert!(!back.words.is_owned() && points_into(back.words.as_bytes(), all));
    assert!(matches!(&back.owner.name, Cow::Borrowed(s) if points_into(s.as_bytes(), all)));
    assert!(points_into(back.text.as_bytes(), all));
    assert!(points_into(back.bytes, all));
}

#[test]
fn owned_fields_encode_and_read_in_place() {
    let o = Owned {
        count: 3,
        name: "name".to_owned(),
        data: vec![1, 2, 3],
        boxed: "boxed".into(),
        boxed_bytes: vec![4u8, 5].into_boxed_slice(),
    };
    let boxed: Box<OwnedULE> = encode_varule_to_box(&o);
    assert_eq!(u32::from_unaligned(boxed.count), 3);
    assert_eq!(boxed.name(), "name");
    assert_eq!(boxed.data(), &[1, 2, 3]);
    assert_eq!(boxed.boxed(), "boxed");
    assert_eq!(boxed.boxed_bytes(), &[4, 5]);
    assert!(!implements!(Owned: QuorFrom<'static, OwnedULE>));
    assert!(!implements!(OwnedULE: Ord));
    assert!(implements!(OwnedULE: Eq));
}

#[test]
fn tuple_structs_round_trip() {
    let p = Pair(0xaabb, "pair");
    let boxed: Box<PairULE> = encode_varule_to_box(&p);
    assert_eq!(boxed.as_bytes(), &[0xbb, 0xaa, 0, 0, b'p', b'a', b'i', b'r']);
    assert_eq!(&boxed.1, "pair");
    let back = Pair::from(&*boxed);
    assert_eq!(back, p);
    assert!(points_into(back.1.as_bytes(), boxed.as_bytes()));
    assert_eq!(format!("{:?}", &*boxed), format!("{:?}", p));

    let t = Triple(-2, Cow::Borrowed("x"), VarQuorVec::from(&[&[1u8][..], &[]][..]));
    let boxed: Box<TripleULE> = encode_varule_to_box(&t);
    assert_eq!(i16::from_unaligned(boxed.0), -2);
    assert_eq!(boxed.field_1(), "x");
    assert_eq!(boxed.field_2().len(), 2);
    assert_eq!(Triple::from(&*boxed), t);
}

#[test]
fn one_field_struct_is_its_tail() {
    let n = Name {
        name: Cow::Borrowed("only"),
    };
    let boxed: Box<NameULE> = encode_varule_to_box(&n);
    assert_eq!(boxed.as_bytes(), b"only");
    assert_eq!(Name::from(&*boxed), n);
}

#[test]
fn ordering_follows_the_user_type_and_equality_the_bytes() {
    let small = person(5, 1, "b");
    let large = person(5, 256, "a");
    let bs: Box<PersonULE> = encode_varule_to_box(&small);
    let bl: Box<PersonULE> = encode_varule_to_box(&large);
    // The bytes sort the other way: [.., 0, 1, ..] < [.., 1, 0, ..].
    assert!(bl.as_bytes() < bs.as_bytes());
    assert!(small < large);
    assert!(*bs < *bl);
    assert_eq!((*bs).cmp(&*bl), small.cmp(&large));
    assert_eq!((*bs).partial_cmp(&*bl), Some(std::cmp::Ordering::Less));
    let mut list = vec![(*bl).to_owned(), (*bs).to_owned()];
    list.sort();
    assert_eq!(list, vec![(*bs).to_owned(), (*bl).to_owned()]);
    assert_eq!(*bs, *encode_varule_to_box::<_, PersonULE>(&small));
    assert_ne!(*bs, *bl);
}

#[test]
fn hashing_feeds_the_encoded_bytes_and_debug_prints_the_user_type() {
    let p = person(1, 2, "hash");
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    assert_eq!(hash_of(&*boxed), bytes_hash(boxed.as_bytes()));
    assert_ne!(hash_of(&*boxed), hash_of(&*encode_varule_to_box::<_, PersonULE>(&person(1, 2, "other"))));
    assert_eq!(format!("{:?}", &*boxed), format!("{:?}", p));
    assert_eq!(format!("{:?}", &*boxed), r#"Person { age: 1, id: 2, name: "hash" }"#);
    // Only the options ask for Debug and Hash.
    assert!(!implements!(NameULE: core::fmt::Debug));
    assert!(!implements!(NameULE: Hash));
}

#[test]
fn to_owned_copies_into_a_box() {
    let p = person(3, 4, "own");
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    let owned: Box<PersonULE> = (*boxed).to_owned();
    assert_eq!(owned, boxed);
    assert_ne!(owned.as_bytes().as_ptr(), boxed.as_bytes().as_ptr());
    let r: Box<RecordULE> = encode_varule_to_box(&record());
    assert_eq!((*r).to_owned().as_bytes(), r.as_bytes());
}

fn same_type<T: ?Sized>(_: PhantomData<T>, _: PhantomData<T>) {}

#[test]
fn map_kv_types_name_the_companion() {
    same_type(
        PhantomData::<<PersonULE as QuorMapKV<'static>>::Container>,
        PhantomData::<VarQuorVec<'static, PersonULE>>,
    );
    same_type(
        PhantomData::<<PersonULE as QuorMapKV<'static>>::Slice>,
        PhantomData::<VarQuorSlice<PersonULE>>,
    );
    same_type(PhantomData::<<PersonULE as QuorMapKV<'static>>::GetType>, PhantomData::<PersonULE>);
    same_type(
        PhantomData::<<PersonULE as QuorMapKV<'static>>::OwnedType>,
        PhantomData::<Box<PersonULE>>,
    );
    // The lifetime of the impl is its own, not the struct's `'data`.
    same_type(
        PhantomData::<<NameULE as QuorMapKV<'static>>::Container>,
        PhantomData::<VarQuorVec<'static, NameULE>>,
    );
}

#[test]
fn a_var_quor_vec_of_companions() {
    let people = vec![person(1, 10, "ann"), person(2, 20, ""), person(3, 30, "carl")];
    let vec: VarQuorVec<PersonULE> = VarQuorVec::from(&people[..]);
    assert_eq!(vec.len(), 3);
    for (ule, p) in vec.iter().zip(&people) {
        assert_eq!(&Person::from(ule), p);
    }
    let refs: Vec<&Person> = people.iter().collect();
    let by_ref: VarQuorVec<PersonULE> = VarQuorVec::from(&refs[..]);
    assert_eq!(by_ref.as_bytes(), vec.as_bytes());
    let parsed = VarQuorVec::<PersonULE>::parse_bytes(vec.as_bytes()).unwrap();
    assert_eq!(parsed.get(2).map(Person::from), Some(person(3, 30, "carl")));
}

#[test]
fn each_skip_derive_removes_exactly_its_impl() {
    assert!(!implements!(SkipOrdULE: PartialOrd));
    assert!(!implements!(SkipOrdULE: Ord));
    assert!(implements!(SkipOrdULE: Eq));
    assert!(implements!(SkipOrdULE: QuorMapKV<'static>));
    assert!(implements!(SkipOrdULE: ToOwned));

    assert!(!implements!(SkipKvULE: QuorMapKV<'static>));
    assert!(implements!(SkipKvULE: Ord));
    assert!(implements!(SkipKvULE: ToOwned));

    assert!(!implements!(SkipOwnedULE: ToOwned));
    assert!(implements!(SkipOwnedULE: Ord));
    assert!(implements!(SkipOwnedULE: QuorMapKV<'static>));

    assert!(!implements!(SkipFrom<'static>: From<&'static SkipFromULE>));
    assert!(implements!(SkipFrom<'static>: QuorFrom<'static, SkipFromULE>));
    assert!(implements!(SkipFromULE: Ord));

    // None of them asked for the optional impls.
    assert!(!implements!(SkipOrdULE: Hash));
    assert!(!implements!(SkipOrdULE: core::fmt::Debug));
    assert!(implements!(SkipOrd<'static>: From<&'static SkipOrdULE>));
}

#[test]
fn truncated_and_mutated_bytes_never_panic() {
    let boxed: Box<RecordULE> = encode_varule_to_box(&record());
    let bytes = boxed.as_bytes();
    // The last field takes whatever follows the others, so a prefix that
    // only shortens it is still valid; every accepted prefix must read back.
    let mut refused = 0;
    for len in 0..bytes.len() {
        match RecordULE::parse_bytes(&bytes[..len]) {
            Ok(ule) => {
                let again: Box<RecordULE> = encode_varule_to_box(&Record::from(ule));
                assert_eq!(again.as_bytes(), &bytes[..len]);
            }
            Err(_) => refused += 1,
        }
    }
    assert!(refused >= bytes.len() - 2, "{refused} of {} prefixes refused", bytes.len());
    let mut accepted = 0;
    for i in 0..bytes.len() {
        for value in [0u8, 1, 0x7f, 0x80, 0xfe, 0xff] {
            let mut mutated = bytes.to_vec();
            mutated[i] = value;
            if let Ok(ule) = RecordULE::parse_bytes(&mutated) {
                accepted += 1;
                // Whatever is accepted reads and converts back without panicking.
                let back = Record::from(ule);
                let again: Box<RecordULE> = encode_varule_to_box(&back);
                assert_eq!(again.as_bytes().len(), mutated.len());
                let _ = format!("{ule:?}");
            }
        }
    }
    assert!(accepted > 0);
    let person: Box<PersonULE> = encode_varule_to_box(&person(1, 2, "é"));
    for len in 0..5 {
        assert!(PersonULE::parse_bytes(&person.as_bytes()[..len]).is_err());
    }
    // Cutting a two-byte character in half is invalid UTF-8.
    assert!(PersonULE::parse_bytes(&person.as_bytes()[..6]).is_err());
}

#[test]
fn a_field_too_long_for_sixteen_bit_indices_panics_clearly() {
    let long = "x".repeat(70_000);
    let small = SmallIndex {
        a: Cow::Borrowed(&long),
        b: Cow::Borrowed("end"),
    };
    let result = std::panic::catch_unwind(|| encode_varule_to_box::<_, SmallIndexULE>(&small));
    let payload = result.err().expect("Index16 cannot index past 65535 bytes");
    let message = payload
        .downcast_ref::<String>()
        .cloned()
        .or_else(|| payload.downcast_ref::<&str>().map(|s| s.to_string()))
        .unwrap_or_default();
    assert!(message.contains("cannot index 70000") && message.contains("Index32"), "{message}");

    let large = LargeIndex {
        a: Cow::Borrowed(&long),
        b: Cow::Borrowed("end"),
    };
    let boxed: Box<LargeIndexULE> = encode_varule_to_box(&large);
    assert_eq!(boxed.a().len(), 70_000);
    assert_eq!(boxed.b(), "end");
    assert_eq!(LargeIndex::from(&*boxed), large);
    let _: &quorvec::ule::MultiFieldsULE<2, Index32> = &boxed.unsized_fields;
}

#[test]
fn the_macro_inside_macro_rules() {
    let w = Wrapped {
        n: 1,
        s: Cow::Borrowed("wrapped"),
    };
    let boxed: Box<WrappedULE> = encode_varule_to_box(&w);
    assert_eq!(&boxed.s, "wrapped");
    assert_eq!(Wrapped::from(&*boxed), w);
    let s = SkipOrd { n: 2, s: "skip" };
    let boxed: Box<SkipOrdULE> = encode_varule_to_box(&s);
    assert_eq!(SkipOrd::from(&*boxed), s);
}

#[test]
fn quorslice_fields_read_as_their_companions() {
    let numbers = QuorVec::from_slice(&[5u32, 6]);
    let slice: &QuorSlice<u32> = &numbers;
    let t = Record {
        numbers: QuorVec::from(slice),
        ..record()
    };
    let boxed: Box<RecordULE> = encode_varule_to_box(&t);
    assert_eq!(boxed.numbers().get(1), Some(6));
}

/// A sized field whose unaligned form is narrower than its type: a `char`
/// is stored in 3 bytes, not in the 4 of `char` itself, so the encoder must
/// lay the fields out by their unaligned sizes.
#[make_varule(GlyphULE)]
#[derive(Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Glyph<'a> {
    c: char,
    width: u16,
    name: Cow<'a, str>,
}

#[test]
fn a_char_field_takes_its_three_byte_unaligned_form() {
    let cases = [('A', 1u16, "latin"), ('\u{10FFFF}', 0xBEEF, ""), ('é', 2, "e acute")];
    for (c, width, name) in cases {
        let g = Glyph { c, width, name: Cow::Borrowed(name) };
        let boxed: Box<GlyphULE> = encode_varule_to_box(&g);
        let code = u32::from(c).to_le_bytes();
        let mut expected = vec![code[0], code[1], code[2]];
        expected.extend_from_slice(&width.to_le_bytes());
        expected.extend_from_slice(name.as_bytes());
        assert_eq!(boxed.as_bytes(), &expected[..]);
        assert_eq!(g.encode_var_ule_len(), 5 + name.len());
        let parsed = GlyphULE::parse_bytes(boxed.as_bytes()).unwrap();
        assert_eq!(Glyph::from(parsed), g);
    }
    // A surrogate is not a char: its bytes are refused.
    assert!(GlyphULE::parse_bytes(&[0x00, 0xD8, 0x00, 1, 0]).is_err());
}
