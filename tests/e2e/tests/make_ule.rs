//! `#[make_ule]` end to end: the generated companions compile against the
//! runtime and behave as the types they stand for.

use std::collections::hash_map::DefaultHasher;
use std::collections::HashSet;
use std::hash::{Hash, Hasher};
use std::mem::{align_of, size_of};

use quorvec::maps::QuorMapKV;
use quorvec::ule::{AsULE, UleError, ULE};
use quorvec::{QuorSlice, QuorVec};
use quorvec_derive::make_ule;

#[macro_use]
mod common;

fn hash_of<T: Hash>(value: &T) -> u64 {
    let mut hasher = DefaultHasher::new();
    value.hash(&mut hasher);
    hasher.finish()
}

// Multi-byte fields make the companion's byte order differ from value order:
// 256 is stored [0, 1], 1 is stored [1, 0].
#[make_ule(PointULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[quorvec::derive(Debug, Hash)]
pub struct Point {
    pub x: u16,
    y: i32,
    flag: bool,
    c: char,
}

#[make_ule(PairULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Pair(i16, u8);

#[make_ule(WrapULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Wrap(u32);

#[make_ule(NoOrdULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq)]
#[quorvec::skip_derive(Ord)]
struct NoOrd {
    a: u8,
}

#[make_ule(NoMapULE)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
#[quorvec::skip_derive(QuorMapKV)]
struct NoMap {
    a: u8,
}

fn points() -> Vec<Point> {
    let mut out = Vec::new();
    for x in [0u16, 1, 255, 256, 257, 0x1234, u16::MAX] {
        for y in [i32::MIN, -256, -1, 0, 1, 256, i32::MAX] {
            for (flag, c) in [(false, 'a'), (true, '\u{10FFFF}'), (true, 'a')] {
                out.push(Point { x, y, flag, c });
            }
        }
    }
    out
}

#[test]
fn struct_conversions_round_trip() {
    for p in points() {
        assert_eq!(Point::from_unaligned(p.to_unaligned()), p);
    }
    for p in [Pair(-300, 7), Pair(i16::MIN, 0), Pair(i16::MAX, 255)] {
        assert_eq!(Pair::from_unaligned(p.to_unaligned()), p);
    }
    assert_eq!(
        Wrap::from_unaligned(Wrap(0xDEAD_BEEF).to_unaligned()),
        Wrap(0xDEAD_BEEF)
    );
}

#[test]
fn struct_companion_is_unaligned_and_packed() {
    assert_eq!(align_of::<PointULE>(), 1);
    assert_eq!(size_of::<PointULE>(), 2 + 4 + 1 + 3);
    assert_eq!(align_of::<PairULE>(), 1);
    assert_eq!(size_of::<PairULE>(), 3);
    assert_eq!(size_of::<WrapULE>(), 4);
    // The fields are stored little-endian, one after the other.
    let p = Point {
        x: 0x0102,
        y: 0x0304_0506,
        flag: true,
        c: 'A',
    };
    assert_eq!(
        PointULE::slice_as_bytes(&[p.to_unaligned()]),
        [2, 1, 6, 5, 4, 3, 1, 0x41, 0, 0]
    );
}

#[test]
fn struct_companion_validates_each_field() {
    let good = [2, 1, 6, 5, 4, 3, 1, 0x41, 0, 0];
    let parsed = PointULE::parse_bytes_to_slice(&good).unwrap();
    assert_eq!(
        Point::from_unaligned(parsed[0]),
        Point {
            x: 0x0102,
            y: 0x0304_0506,
            flag: true,
            c: 'A'
        }
    );
    assert!(PointULE::validate_bytes(&[]).is_ok());
    assert_eq!(
        PointULE::validate_bytes(&good[..9]),
        Err(UleError::length::<PointULE>(9))
    );
    // A bool byte of 2, then a surrogate code point: each rejected by its field's own type.
    let mut bad_flag = good;
    bad_flag[6] = 2;
    assert_eq!(
        PointULE::validate_bytes(&bad_flag),
        Err(UleError::parse::<bool>())
    );
    let mut bad_char = good;
    bad_char[7..10].copy_from_slice(&[0x00, 0xD8, 0x00]);
    let two = [good, bad_char].concat();
    assert!(PointULE::validate_bytes(&two[..10]).is_ok());
    assert_eq!(
        PointULE::validate_bytes(&two),
        Err(UleError::parse::<quorvec::ule::CharULE>())
    );
}

#[test]
fn sorting_companions_gives_the_order_of_the_values() {
    let mut values = points();
    values.reverse();
    let mut companions: Vec<PointULE> = values.iter().map(|p| p.to_unaligned()).collect();
    companions.sort();
    values.sort();
    let back: Vec<Point> = companions.into_iter().map(Point::from_unaligned).collect();
    assert_eq!(back, values);
    // The bytes alone would order these two the other way round.
    let (one, big) = (
        Point {
            x: 1,
            y: 0,
            flag: false,
            c: 'a',
        },
        Point {
            x: 256,
            y: 0,
            flag: false,
            c: 'a',
        },
    );
    assert!(
        PointULE::slice_as_bytes(&[one.to_unaligned()])
            > PointULE::slice_as_bytes(&[big.to_unaligned()])
    );
    assert!(one.to_unaligned() < big.to_unaligned());
    assert_eq!(
        Pair(-1, 0)
            .to_unaligned()
            .partial_cmp(&Pair(1, 0).to_unaligned()),
        Some(core::cmp::Ordering::Less)
    );
}

#[test]
fn debug_and_hash_behave_as_the_user_type() {
    let values = points();
    for p in &values {
        assert_eq!(format!("{:?}", p.to_unaligned()), format!("{:?}", p));
        assert_eq!(format!("{:#?}", p.to_unaligned()), format!("{:#?}", p));
    }
    // Equal values hash equally, and the companions tell apart exactly the values the type does.
    for p in &values {
        assert_eq!(
            hash_of(&p.to_unaligned()),
            hash_of(&p.clone().to_unaligned())
        );
    }
    let hashed: HashSet<PointULE> = values
        .iter()
        .map(|p| p.to_unaligned())
        .chain(values.iter().map(|p| p.to_unaligned()))
        .collect();
    assert_eq!(hashed.len(), values.iter().collect::<HashSet<_>>().len());
    let distinct: HashSet<u64> = values.iter().map(|p| hash_of(&p.to_unaligned())).collect();
    assert_eq!(distinct.len(), values.len());
}

#[test]
fn companions_work_in_the_runtime_containers() {
    let values = points();
    let vec: QuorVec<Point> = values.iter().copied().collect();
    assert_eq!(vec.iter().collect::<Vec<_>>(), values);
    let slice = QuorSlice::<Point>::parse_bytes(vec.as_bytes()).unwrap();
    assert_eq!(slice.get(3), Some(values[3]));
    fn container_of<'a, T: QuorMapKV<'a, Container = QuorVec<'a, T>, OwnedType = T>>() -> bool
    where
        T: AsULE,
    {
        true
    }
    assert!(container_of::<Point>());
    let _: Option<&<Point as QuorMapKV<'_>>::GetType> = Some(&values[0].to_unaligned());
}

#[test]
fn options_add_and_remove_exactly_their_impls() {
    // Defaults: ordering and QuorMapKV, no Debug, no Hash.
    assert!(implements!(PairULE: Ord));
    assert!(implements!(PairULE: PartialOrd));
    assert!(implements!(Pair: for<'a> QuorMapKV<'a>));
    assert!(!implements!(PairULE: core::fmt::Debug));
    assert!(!implements!(PairULE: Hash));
    // derive(Debug, Hash) adds both.
    assert!(implements!(PointULE: core::fmt::Debug));
    assert!(implements!(PointULE: Hash));
    // skip_derive(Ord) removes the two ordering impls and nothing else.
    assert!(!implements!(NoOrdULE: Ord));
    assert!(!implements!(NoOrdULE: PartialOrd));
    assert!(implements!(NoOrdULE: Eq));
    assert!(implements!(NoOrdULE: ULE));
    assert!(implements!(NoOrd: for<'a> QuorMapKV<'a>));
    // skip_derive(QuorMapKV) removes only that impl.
    assert!(!implements!(NoMap: for<'a> QuorMapKV<'a>));
    assert!(implements!(NoMapULE: Ord));
    assert!(implements!(NoMap: AsULE));
    assert_eq!(
        NoMap::from_unaligned(NoMap { a: 9 }.to_unaligned()),
        NoMap { a: 9 }
    );
    assert_eq!(
        NoOrd::from_unaligned(NoOrd { a: 9 }.to_unaligned()),
        NoOrd { a: 9 }
    );
}

// ---------------------------------------------------------------------------
// The enum form.

#[make_ule(ColorULE)]
#[repr(u8)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[quorvec::derive(Debug, Hash)]
enum Color {
    Red = 5,
    Green = 1,
    Blue = 0x03,
    White = 255,
    Black = 0b0,
}

const COLORS: [Color; 5] = [
    Color::Red,
    Color::Green,
    Color::Blue,
    Color::White,
    Color::Black,
];

#[make_ule(SoloULE)]
#[repr(u8)]
#[derive(Copy, Clone, Debug, PartialEq, Eq)]
#[quorvec::skip_derive(Ord, QuorMapKV)]
enum Solo {
    Only = 0,
}

#[test]
fn enum_companion_accepts_exactly_the_discriminants() {
    let discriminants: Vec<u8> = COLORS.iter().map(|&c| c as u8).collect();
    for byte in 0..=255u8 {
        let valid = discriminants.contains(&byte);
        match ColorULE::validate_bytes(&[byte]) {
            Ok(()) => assert!(valid, "{byte} accepted"),
            Err(e) => {
                assert!(!valid, "{byte} rejected");
                assert_eq!(e, UleError::parse::<ColorULE>());
            }
        }
        match Color::new_from_u8(byte) {
            Some(color) => {
                assert!(valid, "{byte} constructed");
                assert_eq!(color as u8, byte);
            }
            None => assert!(!valid, "{byte} not constructed"),
        }
        assert_eq!(SoloULE::validate_bytes(&[byte]).is_ok(), byte == 0);
        assert_eq!(
            Solo::new_from_u8(byte),
            if byte == 0 { Some(Solo::Only) } else { None }
        );
    }
    // Every byte of a longer input is checked.
    assert!(ColorULE::validate_bytes(&[5, 1, 3, 255, 0]).is_ok());
    assert!(ColorULE::validate_bytes(&[5, 1, 2]).is_err());
    assert!(ColorULE::validate_bytes(&[]).is_ok());
}

#[test]
fn enum_conversions_round_trip_through_one_byte() {
    assert_eq!(size_of::<ColorULE>(), 1);
    assert_eq!(align_of::<ColorULE>(), 1);
    for c in COLORS {
        assert_eq!(Color::from_unaligned(c.to_unaligned()), c);
        assert_eq!(ColorULE::slice_as_bytes(&[c.to_unaligned()]), [c as u8]);
    }
    let parsed = ColorULE::parse_bytes_to_slice(&[255, 1]).unwrap();
    assert_eq!(
        parsed
            .iter()
            .map(|&u| Color::from_unaligned(u))
            .collect::<Vec<_>>(),
        [Color::White, Color::Green]
    );
    let vec: QuorVec<Color> = COLORS.iter().copied().collect();
    assert_eq!(vec.iter().collect::<Vec<_>>(), COLORS);
}

#[test]
fn enum_companion_sorts_debugs_and_hashes_as_the_enum() {
    let mut values = COLORS.to_vec();
    let mut companions: Vec<ColorULE> = values.iter().map(|c| c.to_unaligned()).collect();
    companions.sort();
    values.sort();
    assert_eq!(
        companions
            .into_iter()
            .map(Color::from_unaligned)
            .collect::<Vec<_>>(),
        values
    );
    for c in COLORS {
        assert_eq!(format!("{:?}", c.to_unaligned()), format!("{:?}", c));
        assert_eq!(hash_of(&c.to_unaligned()), hash_of(&c.to_unaligned()));
    }
    let hashes: HashSet<u64> = COLORS.iter().map(|c| hash_of(&c.to_unaligned())).collect();
    assert_eq!(hashes.len(), COLORS.len());
    assert!(implements!(Color: for<'a> QuorMapKV<'a>));
    assert!(!implements!(SoloULE: Ord));
    assert!(!implements!(SoloULE: Hash));
    assert!(!implements!(SoloULE: core::fmt::Debug));
    assert!(!implements!(Solo: for<'a> QuorMapKV<'a>));
}

// ---------------------------------------------------------------------------
// Inside macro_rules: names, types and discriminants arrive as fragments.

macro_rules! define {
    ($vis:vis $name:ident / $ule:ident, $t:ty, $u:ty; $ename:ident / $eule:ident, $d:expr, $e:literal) => {
        #[make_ule($ule)]
        #[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
        #[quorvec::derive(Debug)]
        $vis struct $name {
            a: $t,
            b: $u,
        }

        #[make_ule($eule)]
        #[repr(u8)]
        #[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
        $vis enum $ename {
            First = $d,
            Second = $e,
        }
    };
}

// A field whose type is itself a make_ule type nests its companion.
define!(pub Fragment / FragmentULE, u16, Wrap; Letter / LetterULE, 2, 9);

#[test]
fn make_ule_works_inside_macro_rules() {
    let f = Fragment {
        a: 513,
        b: Wrap(77),
    };
    assert_eq!(Fragment::from_unaligned(f.to_unaligned()), f);
    assert_eq!(format!("{:?}", f.to_unaligned()), format!("{:?}", f));
    assert_eq!(size_of::<FragmentULE>(), 6);
    assert!(
        Fragment { a: 1, b: Wrap(0) }.to_unaligned()
            < Fragment { a: 256, b: Wrap(0) }.to_unaligned()
    );
    // `$d:expr` arrives as a none-delimited group, `$e:literal` as the literal.
    for byte in 0..=255u8 {
        let expected = match byte {
            2 => Some(Letter::First),
            9 => Some(Letter::Second),
            _ => None,
        };
        assert_eq!(Letter::new_from_u8(byte), expected);
        assert_eq!(
            LetterULE::validate_bytes(&[byte]).is_ok(),
            expected.is_some()
        );
    }
}
