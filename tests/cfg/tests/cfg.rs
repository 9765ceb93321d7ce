//! Items whose fields and variants exist only in some configurations, under
//! `#[cfg(feature = "extra")]` and `#[cfg_attr(..., cfg(...))]`. The test
//! command runs this file with the feature `extra` off and on: in each
//! configuration the companions accept exactly the bytes of the values that
//! exist there, and every field that exists round-trips at its place.
//!
//! scripts/asan_e2e.sh runs this file under AddressSanitizer too, in both
//! configurations, so it needs no crate but the macros and the runtime.

use std::borrow::Cow;
use std::collections::hash_map::DefaultHasher;
use std::hash::{Hash, Hasher};

use quorvec::ule::{encode_varule_to_box, AsULE, EncodeAsVarULE, VarULE, ULE};
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::{make_ule, make_varule};

const EXTRA: bool = cfg!(feature = "extra");

/// Variants that exist in one configuration only: `B` and `D` with the
/// feature (`D` through a `cfg_attr` that removes it without the feature),
/// `E` without it, and `F` and `G` sharing the value 5, one in each.
#[make_ule(KindULE)]
#[quorvec::derive(Debug)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Debug)]
#[repr(u8)]
enum Kind {
    A = 0,
    #[cfg(feature = "extra")]
    B = 1,
    C = 2,
    #[cfg_attr(not(feature = "extra"), cfg(any()))]
    D = 7,
    #[cfg(not(feature = "extra"))]
    #[cfg_attr(feature = "extra", doc = "never compiled with the feature")]
    E = 9,
    #[cfg(feature = "extra")]
    F = 5,
    #[cfg(not(feature = "extra"))]
    G = 5,
}

fn kinds() -> Vec<Kind> {
    let mut all = vec![Kind::A, Kind::C];
    #[cfg(feature = "extra")]
    all.extend([Kind::B, Kind::D, Kind::F]);
    #[cfg(not(feature = "extra"))]
    all.extend([Kind::E, Kind::G]);
    all
}

#[test]
fn the_enum_companion_accepts_exactly_the_variants_compiled() {
    let accepted: &[u8] = if EXTRA { &[0, 1, 2, 5, 7] } else { &[0, 2, 5, 9] };
    for byte in 0..=255u8 {
        let parsed = KindULE::parse_bytes_to_slice(std::slice::from_ref(&byte));
        assert_eq!(parsed.is_ok(), accepted.contains(&byte), "byte {byte}");
        assert_eq!(Kind::new_from_u8(byte).is_some(), accepted.contains(&byte), "byte {byte}");
    }
    // One bad byte anywhere refuses the whole slice.
    let rejected = if EXTRA { 9 } else { 1 };
    assert!(KindULE::parse_bytes_to_slice(&[0, 2, rejected]).is_err());
    // Every accepted byte reads back as the variant with that discriminant.
    let variants = kinds();
    assert_eq!(variants.len(), accepted.len());
    for k in variants {
        let byte = k as u8;
        let ule = KindULE::parse_bytes_to_slice(std::slice::from_ref(&byte)).unwrap()[0];
        assert_eq!(Kind::from_unaligned(ule), k);
        assert_eq!(k.to_unaligned(), ule);
        assert_eq!(Kind::new_from_u8(byte), Some(k));
        assert_eq!(format!("{ule:?}"), format!("{k:?}"));
    }
}

#[test]
fn the_enum_companion_orders_by_discriminant() {
    let bytes: Vec<u8> = kinds().iter().map(|k| *k as u8).collect();
    let mut ules: Vec<KindULE> = KindULE::parse_bytes_to_slice(&bytes).unwrap().to_vec();
    ules.sort();
    let mut sorted = kinds();
    sorted.sort();
    let back: Vec<Kind> = ules.into_iter().map(Kind::from_unaligned).collect();
    assert_eq!(back, sorted);
}

/// A plain struct with a field in each configuration and one that is
/// removed by a `cfg_attr`; `v` carries a `cfg_attr` that is not a
/// condition and is left to the compiler.
#[make_ule(PointULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Debug)]
struct Point {
    x: u16,
    #[cfg(feature = "extra")]
    y: char,
    z: u32,
    #[cfg_attr(not(feature = "extra"), cfg(any()))]
    w: u8,
    #[cfg(not(feature = "extra"))]
    u: i16,
    #[cfg_attr(feature = "extra", doc = "documented with the feature only")]
    v: i8,
}

fn point(x: u16, z: u32, v: i8) -> Point {
    Point {
        x,
        #[cfg(feature = "extra")]
        y: 'é',
        z,
        #[cfg(feature = "extra")]
        w: 0xAB,
        #[cfg(not(feature = "extra"))]
        u: -2,
        v,
    }
}

/// The expected bytes of `point(x, z, v)`: the fields that exist, in order.
fn point_bytes(x: u16, z: u32, v: i8) -> Vec<u8> {
    let mut b = x.to_le_bytes().to_vec();
    if EXTRA {
        b.extend_from_slice(&u32::from('é').to_le_bytes()[..3]);
    }
    b.extend_from_slice(&z.to_le_bytes());
    if EXTRA {
        b.push(0xAB);
    } else {
        b.extend_from_slice(&(-2i16).to_le_bytes());
    }
    b.push(v as u8);
    b
}

#[test]
fn the_struct_companion_lays_out_the_fields_that_exist() {
    assert_eq!(core::mem::size_of::<PointULE>(), if EXTRA { 11 } else { 9 });
    let p = point(0x0102, 0x0304_0506, -1);
    let ule = p.to_unaligned();
    let expected = point_bytes(0x0102, 0x0304_0506, -1);
    assert_eq!(PointULE::slice_as_bytes(&[ule]), &expected[..]);
    assert_eq!(Point::from_unaligned(ule), p);

    let parsed = PointULE::parse_bytes_to_slice(&expected).unwrap();
    assert_eq!(Point::from_unaligned(parsed[0]), p);
    // A byte more or less is not a whole number of values.
    assert!(PointULE::parse_bytes_to_slice(&expected[1..]).is_err());
    if EXTRA {
        // The char's bytes are checked where the field exists: a surrogate is refused.
        let mut bad = expected.clone();
        bad[2..5].copy_from_slice(&[0x00, 0xD8, 0x00]);
        assert!(PointULE::parse_bytes_to_slice(&bad).is_err());
    }
}

#[test]
fn the_struct_companion_orders_hashes_and_prints_as_the_struct() {
    let values = [point(2, 1, 0), point(1, 9, 3), point(1, 9, -3)];
    let vec: QuorVec<Point> = QuorVec::from_slice(&values);
    let back: Vec<Point> = vec.iter().collect();
    assert_eq!(back, values);

    let parsed = QuorVec::<Point>::parse_bytes(vec.as_bytes()).unwrap();
    assert_eq!(parsed.iter().collect::<Vec<_>>(), values);

    let mut ules: Vec<PointULE> = values.iter().map(|p| p.to_unaligned()).collect();
    ules.sort();
    let mut sorted = values.to_vec();
    sorted.sort();
    assert_eq!(ules.iter().map(|u| Point::from_unaligned(*u)).collect::<Vec<_>>(), sorted);

    let hash = |u: &PointULE| {
        let mut h = DefaultHasher::new();
        u.hash(&mut h);
        h.finish()
    };
    let bytes_hash = {
        let mut h = DefaultHasher::new();
        h.write(&point_bytes(2, 1, 0));
        h.finish()
    };
    assert_eq!(hash(&values[0].to_unaligned()), bytes_hash);
    assert_eq!(format!("{:?}", values[0].to_unaligned()), format!("{:?}", values[0]));
}

/// A make_varule struct with one variable-size field and sized fields in
/// both configurations, around and after it.
#[make_varule(EntryULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Entry<'a> {
    id: u16,
    #[cfg(feature = "extra")]
    flag: char,
    name: Cow<'a, str>,
    #[cfg_attr(not(feature = "extra"), cfg(any()))]
    weight: u32,
    #[cfg(not(feature = "extra"))]
    small: u8,
}

fn entry(id: u16, name: &str) -> Entry<'_> {
    Entry {
        id,
        #[cfg(feature = "extra")]
        flag: 'Z',
        name: Cow::Borrowed(name),
        #[cfg(feature = "extra")]
        weight: 0x0A0B_0C0D,
        #[cfg(not(feature = "extra"))]
        small: 0x7F,
    }
}

#[test]
fn the_single_field_companion_round_trips_in_this_configuration() {
    let e = entry(0x0201, "name");
    let boxed: Box<EntryULE> = encode_varule_to_box(&e);
    let mut expected = vec![0x01, 0x02];
    if EXTRA {
        expected.extend_from_slice(&[b'Z', 0, 0, 0x0D, 0x0C, 0x0B, 0x0A]);
    } else {
        expected.push(0x7F);
    }
    expected.extend_from_slice(b"name");
    assert_eq!(boxed.as_bytes(), &expected[..]);
    assert_eq!(e.encode_var_ule_len(), expected.len());
    assert_eq!(&boxed.name, "name");

    let parsed = EntryULE::parse_bytes(&expected).unwrap();
    let back = Entry::from(parsed);
    assert_eq!(back, e);
    assert!(matches!(back.name, Cow::Borrowed(_)));
    // Shorter than the sized fields, or not UTF-8 after them: refused.
    let prefix = expected.len() - 4;
    assert!(EntryULE::parse_bytes(&expected[..prefix - 1]).is_err());
    let mut bad = expected.clone();
    bad[prefix] = 0xFF;
    assert!(EntryULE::parse_bytes(&bad).is_err());

    assert_eq!(format!("{parsed:?}"), format!("{e:?}"));
    assert!(EntryULE::parse_bytes(&expected).unwrap() == &*boxed);
}

/// Two variable-size fields, so the multi-field storage, after a sized
/// field that exists with the feature only.
#[make_varule(TaggedULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Tagged<'a> {
    #[cfg(feature = "extra")]
    tag: u8,
    label: Cow<'a, str>,
    values: QuorVec<'a, u16>,
    last: i32,
}

fn tagged<'a>(label: &'a str, values: &[u16], last: i32) -> Tagged<'a> {
    Tagged {
        #[cfg(feature = "extra")]
        tag: 0xEE,
        label: Cow::Borrowed(label),
        values: QuorVec::from_slice(values),
        last,
    }
}

#[test]
fn the_multi_field_companion_round_trips_in_this_configuration() {
    let items = [tagged("a", &[1, 2], -1), tagged("", &[], 0), tagged("long label", &[0xFFFF], 7)];
    let stored = VarQuorVec::<TaggedULE>::from(&items[..]);
    let parsed = VarQuorVec::<TaggedULE>::parse_bytes(stored.as_bytes()).unwrap();
    assert_eq!(parsed.len(), items.len());
    for (i, item) in items.iter().enumerate() {
        let ule = parsed.get(i).unwrap();
        assert_eq!(ule.label(), &*item.label);
        assert_eq!(ule.values().iter().collect::<Vec<_>>(), item.values.iter().collect::<Vec<_>>());
        assert_eq!(&Tagged::from(ule), item);
        let bytes = ule.as_bytes();
        let sized = if EXTRA { 5 } else { 4 };
        if EXTRA {
            assert_eq!(bytes[0], 0xEE);
        }
        assert_eq!(&bytes[sized - 4..sized], &item.last.to_le_bytes());
        assert!(TaggedULE::parse_bytes(&bytes[..sized - 1]).is_err());
    }
    let mut sorted: Vec<&TaggedULE> = parsed.iter().collect();
    sorted.sort();
    let mut expected = items.to_vec();
    expected.sort();
    assert_eq!(sorted.into_iter().map(Tagged::from).collect::<Vec<_>>(), expected);
}
