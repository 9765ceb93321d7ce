//! Code written the way `#[derive(ULE)]` and the `make_ule` attribute
//! generate it, to check that the runtime items it names exist
//! with the signatures it relies on. Every runtime item is named by its full
//! `quorvec::` path, as in generated code.

// The generated length check is written `len % SIZE != 0`.
#![allow(clippy::manual_is_multiple_of)]

use quorvec::maps::QuorMapKV;
use quorvec::ule::{AsULE, UleError, ULE};
use quorvec::{QuorSlice, QuorVec};

// --- make_ule struct form: `#[make_ule(PointULE)] struct Point { x: u16, y: char, ok: bool }`

#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Point {
    x: u16,
    y: char,
    ok: bool,
}

impl quorvec::ule::AsULE for Point {
    type ULE = PointULE;
    fn to_unaligned(self) -> Self::ULE {
        PointULE {
            x: <u16 as quorvec::ule::AsULE>::to_unaligned(self.x),
            y: <char as quorvec::ule::AsULE>::to_unaligned(self.y),
            ok: <bool as quorvec::ule::AsULE>::to_unaligned(self.ok),
        }
    }
    fn from_unaligned(unaligned: Self::ULE) -> Self {
        Self {
            x: <u16 as quorvec::ule::AsULE>::from_unaligned(unaligned.x),
            y: <char as quorvec::ule::AsULE>::from_unaligned(unaligned.y),
            ok: <bool as quorvec::ule::AsULE>::from_unaligned(unaligned.ok),
        }
    }
}

#[repr(C, packed)]
#[derive(Copy, Clone, PartialEq, Eq)]
#[doc = "[`ULE`](quorvec::ule::ULE) type for [`Point`]"]
#[allow(missing_docs)]
struct PointULE {
    x: <u16 as quorvec::ule::AsULE>::ULE,
    y: <char as quorvec::ule::AsULE>::ULE,
    ok: <bool as quorvec::ule::AsULE>::ULE,
}

// SAFETY: packed struct of ULE fields, each validated in turn.
unsafe impl quorvec::ule::ULE for PointULE {
    #[inline]
    fn validate_bytes(bytes_all: &[u8]) -> Result<(), quorvec::ule::UleError> {
        const SIZE: usize = ::core::mem::size_of::<PointULE>();
        if bytes_all.len() % SIZE != 0 {
            return Err(quorvec::ule::UleError::length::<Self>(bytes_all.len()));
        }
        for bytes_one in bytes_all.chunks_exact(SIZE) {
            const QUOR: usize = 0;
            const SIZE_0: usize = ::core::mem::size_of::<<u16 as quorvec::ule::AsULE>::ULE>();
            const OFFSET_0: usize = QUOR + SIZE_0;
            if let Some(bytes) = bytes_one.get(QUOR..QUOR + SIZE_0) {
                <<u16 as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
            } else {
                return Err(quorvec::ule::UleError::parse::<Self>());
            };
            const SIZE_1: usize = ::core::mem::size_of::<<char as quorvec::ule::AsULE>::ULE>();
            const OFFSET_1: usize = OFFSET_0 + SIZE_1;
            if let Some(bytes) = bytes_one.get(OFFSET_0..OFFSET_0 + SIZE_1) {
                <<char as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
            } else {
                return Err(quorvec::ule::UleError::parse::<Self>());
            };
            const SIZE_2: usize = ::core::mem::size_of::<<bool as quorvec::ule::AsULE>::ULE>();
            const OFFSET_2: usize = OFFSET_1 + SIZE_2;
            if let Some(bytes) = bytes_one.get(OFFSET_1..OFFSET_1 + SIZE_2) {
                <<bool as quorvec::ule::AsULE>::ULE as quorvec::ule::ULE>::validate_bytes(bytes)?;
            } else {
                return Err(quorvec::ule::UleError::parse::<Self>());
            };
            debug_assert_eq!(OFFSET_2, SIZE);
        }
        Ok(())
    }
}

impl core::cmp::PartialOrd for PointULE {
    fn partial_cmp(&self, other: &Self) -> Option<core::cmp::Ordering> {
        Some(self.cmp(other))
    }
}

impl core::cmp::Ord for PointULE {
    fn cmp(&self, other: &Self) -> core::cmp::Ordering {
        let this = <Point as quorvec::ule::AsULE>::from_unaligned(*self);
        let other = <Point as quorvec::ule::AsULE>::from_unaligned(*other);
        <Point as core::cmp::Ord>::cmp(&this, &other)
    }
}

impl core::hash::Hash for PointULE {
    fn hash<H>(&self, state: &mut H)
    where
        H: core::hash::Hasher,
    {
        state.write(<PointULE as quorvec::ule::ULE>::slice_as_bytes(&[*self]));
    }
}

impl core::fmt::Debug for PointULE {
    fn fmt(&self, f: &mut core::fmt::Formatter) -> core::fmt::Result {
        let this = <Point as quorvec::ule::AsULE>::from_unaligned(*self);
        <Point as core::fmt::Debug>::fmt(&this, f)
    }
}

impl<'a> quorvec::maps::QuorMapKV<'a> for Point {
    type Container = quorvec::QuorVec<'a, Point>;
    type Slice = quorvec::QuorSlice<Point>;
    type GetType = PointULE;
    type OwnedType = Point;
}

// --- make_ule enum form: `#[make_ule(ColorULE)] #[repr(u8)] enum Color { Red = 0, Green = 1, Blue = 5 }`

#[derive(Copy, Clone, Debug, PartialEq, Eq)]
#[repr(u8)]
enum Color {
    Red = 0,
    Green = 1,
    Blue = 5,
}

#[repr(transparent)]
#[derive(Copy, Clone, PartialEq, Eq, Ord, PartialOrd)]
#[doc = "[`ULE`](quorvec::ule::ULE) type for Color"]
struct ColorULE(u8);

// SAFETY: one byte, only the discriminants accepted.
unsafe impl quorvec::ule::ULE for ColorULE {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), quorvec::ule::UleError> {
        for byte in bytes {
            match *byte {
                0u8 | 1u8 | 5u8 => {}
                _ => return Err(quorvec::ule::UleError::parse::<Self>()),
            }
        }
        Ok(())
    }
}

impl quorvec::ule::AsULE for Color {
    type ULE = ColorULE;
    fn to_unaligned(self) -> Self::ULE {
        ColorULE(self as u8)
    }
    fn from_unaligned(other: Self::ULE) -> Self {
        // SAFETY: a `ColorULE` holds a validated discriminant.
        unsafe { ::core::mem::transmute::<u8, Self>(other.0) }
    }
}

impl Color {
    #[doc = r" Attempt to construct the value from its corresponding integer,"]
    #[doc = r" returning `None` if not possible"]
    pub(crate) fn new_from_u8(value: u8) -> Option<Self> {
        if <ColorULE as quorvec::ule::ULE>::validate_bytes(&[value]).is_ok() {
            Some(quorvec::ule::AsULE::from_unaligned(ColorULE(value)))
        } else {
            None
        }
    }
}

impl<'a> quorvec::maps::QuorMapKV<'a> for Color {
    type Container = quorvec::QuorVec<'a, Color>;
    type Slice = quorvec::QuorSlice<Color>;
    type GetType = ColorULE;
    type OwnedType = Color;
}

#[test]
fn make_ule_struct_shape_round_trips_in_a_quor_vec() {
    let points = [
        Point {
            x: 0x0102,
            y: '€',
            ok: true,
        },
        Point {
            x: u16::MAX,
            y: '\0',
            ok: false,
        },
    ];
    let vec: QuorVec<'_, Point> = points.iter().copied().collect();
    assert_eq!(core::mem::size_of::<PointULE>(), 6);
    assert_eq!(
        vec.as_bytes(),
        &[2, 1, 0xAC, 0x20, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0]
    );
    let parsed = QuorVec::<Point>::parse_bytes(vec.as_bytes()).unwrap();
    assert_eq!(parsed.to_vec(), points);
    assert_eq!(
        format!("{:?}", parsed.as_ule_slice()[0]),
        format!("{:?}", points[0])
    );
    assert!(parsed.as_ule_slice()[1] > parsed.as_ule_slice()[0]);

    assert_eq!(
        PointULE::validate_bytes(&[0; 7]),
        Err(UleError::length::<PointULE>(7))
    );
    // A bad `bool` in the second value, and a surrogate `char` in the first.
    assert_eq!(
        PointULE::validate_bytes(&[2, 1, 0x61, 0, 0, 1, 2, 1, 0x61, 0, 0, 2]),
        Err(UleError::parse::<bool>())
    );
    assert!(PointULE::validate_bytes(&[2, 1, 0x00, 0xD8, 0, 1]).is_err());
}

#[test]
fn make_ule_enum_shape_round_trips_in_a_quor_vec() {
    assert_eq!(Color::new_from_u8(5), Some(Color::Blue));
    assert_eq!(Color::new_from_u8(2), None);
    let vec = QuorVec::from_slice(&[Color::Blue, Color::Red, Color::Green]);
    assert_eq!(vec.as_bytes(), &[5, 0, 1]);
    assert_eq!(
        QuorSlice::<Color>::parse_bytes(&[1, 5]).unwrap().to_vec(),
        [Color::Green, Color::Blue]
    );
    assert_eq!(
        QuorVec::<Color>::parse_bytes(&[0, 3]).err(),
        Some(UleError::parse::<ColorULE>())
    );
}

#[test]
fn map_kv_names_the_containers() {
    fn same_type<A: ?Sized + 'static, B: ?Sized + 'static>() -> bool {
        core::any::TypeId::of::<A>() == core::any::TypeId::of::<B>()
    }
    fn container<T: for<'a> QuorMapKV<'a>>() -> core::any::TypeId
    where
        <T as QuorMapKV<'static>>::Container: 'static,
    {
        core::any::TypeId::of::<<T as QuorMapKV<'static>>::Container>()
    }
    assert_eq!(
        container::<u32>(),
        core::any::TypeId::of::<QuorVec<'static, u32>>()
    );
    assert_eq!(
        container::<Point>(),
        core::any::TypeId::of::<QuorVec<'static, Point>>()
    );
    assert!(same_type::<
        <char as QuorMapKV<'static>>::GetType,
        <char as AsULE>::ULE,
    >());
    assert!(same_type::<<i128 as QuorMapKV<'static>>::OwnedType, i128>());
    assert!(same_type::<
        <bool as QuorMapKV<'static>>::Slice,
        QuorSlice<bool>,
    >());
    assert!(same_type::<<Color as QuorMapKV<'static>>::GetType, ColorULE>());
}
