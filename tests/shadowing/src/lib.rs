//! The four macros of quorvec-derive in a module whose names hide the
//! standard ones ([`shadowed`]), and checks that their output still means
//! what it should: bytes accepted and refused, round trips, and the optional
//! impls (`Debug`, `Hash`, serde, `QuorMapKV`, `ToOwned`, `From`) behaving.
//!
//! The crate is `#![no_std]` with `alloc`: the tests under std run
//! [`CHECKS`] (tests/round_trips.rs, with a binary format besides), and the
//! no_std static library of tests/nostd links this crate and runs them
//! without std.

#![no_std]
#![deny(unsafe_op_in_unsafe_fn)]
#![warn(missing_docs)]

extern crate alloc;

pub mod shadowed;

use alloc::borrow::{Cow, ToOwned};
use alloc::boxed::Box;
use alloc::format;
use alloc::string::{String, ToString};
use alloc::vec::Vec;
use core::hash::{Hash, Hasher};

use quorvec::maps::QuorMapKV;
use quorvec::ule::{encode_varule_to_box, AsULE, UleError, VarULE, ULE};
use quorvec::{QuorFrom, QuorVec, VarQuorVec};

use crate::shadowed::{
    Gauge, GaugeULE, Header, Label, Level, LevelULE, Mode, ModeULE, Point, PointULE, Route,
    RouteULE, Station, StationULE, Tag, TagULE,
};

/// Which check failed, and where.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct Error(pub &'static str);

/// The crate's result, with one parameter, as many crates define it and
/// their modules import it.
pub type Result<T> = core::result::Result<T, Error>;

fn ensure(ok: bool, what: &'static str) -> Result<()> {
    if ok {
        Ok(())
    } else {
        Err(Error(what))
    }
}

/// FNV-1a over everything written, so that two values' hashes can be
/// compared without std's hasher.
#[derive(Default)]
struct Fnv(u64);

impl Hasher for Fnv {
    fn finish(&self) -> u64 {
        self.0
    }
    fn write(&mut self, bytes: &[u8]) {
        if self.0 == 0 {
            self.0 = 0xcbf2_9ce4_8422_2325;
        }
        for &b in bytes {
            self.0 = (self.0 ^ u64::from(b)).wrapping_mul(0x0100_0000_01b3);
        }
    }
}

fn hash_of<T: Hash + ?Sized>(value: &T) -> u64 {
    let mut h = Fnv::default();
    value.hash(&mut h);
    h.finish()
}

fn bytes_hash(bytes: &[u8]) -> u64 {
    let mut h = Fnv::default();
    h.write(bytes);
    h.finish()
}

/// `derive(ULE)`: each field validated, the values read in place.
pub fn check_ule_derive() -> Result<()> {
    let bytes = [0x02, 0x01, 1, 9, 0xff, 0xff, 0, 0];
    let headers = shadowed::headers(&bytes)?;
    ensure(headers.len() == 2, "two headers")?;
    ensure(
        u16::from_unaligned(headers[0].id) == 0x0102 && headers[0].flag && headers[0].level == 9,
        "first header",
    )?;
    ensure(!headers[1].flag && headers[1].level == 0, "second header")?;
    ensure(Header::slice_as_bytes(headers) == bytes, "bytes back")?;
    let mut bad = bytes;
    bad[6] = 2;
    ensure(
        Header::validate_bytes(&bad) == Err(UleError::parse::<bool>()),
        "a flag of 2 is refused",
    )?;
    ensure(
        Header::validate_bytes(&bytes[..7]) == Err(UleError::length::<Header>(7)),
        "a partial header is a length error",
    )?;
    ensure(
        shadowed::headers(&bytes[..3]).is_err(),
        "the module's alias carries the error",
    )
}

/// `derive(VarULE)`: the tag, then UTF-8 to the end.
pub fn check_varule_derive() -> Result<()> {
    let label = Label::parse_bytes(b"\x07caf\xc3\xa9").map_err(|_| Error("valid label"))?;
    ensure(label.tag == 7 && &label.name == "café", "label fields")?;
    let boxed: Box<Label> = label.to_boxed();
    ensure(boxed.as_bytes() == label.as_bytes(), "boxed label")?;
    ensure(
        Label::parse_bytes(b"\x07caf\xc3").is_err(),
        "cut UTF-8 is refused",
    )?;
    ensure(Label::parse_bytes(b"").is_err(), "no tag is refused")?;
    ensure(
        Label::parse_bytes(b"\x01").map(|l| l.name.is_empty()) == Ok(true),
        "an empty name",
    )
}

fn points() -> [Point; 3] {
    [
        Point {
            x: 0x0201,
            y: -1,
            visible: true,
        },
        Point {
            x: 0x0102,
            y: i32::MAX,
            visible: false,
        },
        Point {
            x: 0x0102,
            y: i32::MIN,
            visible: true,
        },
    ]
}

/// `make_ule` on a struct and an enum: conversions, validation, and the
/// companions' ordering, `Debug`, `Hash` and `QuorMapKV`.
pub fn check_make_ule() -> Result<()> {
    let values = points();
    let vec = QuorVec::<Point>::from_slice(&values);
    let parsed =
        QuorVec::<Point>::parse_bytes(vec.as_bytes()).map_err(|_| Error("valid points"))?;
    ensure(
        parsed.iter().eq(values.iter().copied()),
        "points round trip",
    )?;
    ensure(
        PointULE::validate_bytes(&vec.as_bytes()[..6]).is_err(),
        "a partial point is refused",
    )?;
    let mut bad = vec.as_bytes().to_vec();
    bad[6] = 2;
    ensure(
        PointULE::validate_bytes(&bad).is_err(),
        "a bool of 2 is refused",
    )?;

    // Byte-wise the first point sorts after the second (0x01 < 0x02 first);
    // its companion sorts as the point does.
    let ules = values.map(Point::to_unaligned);
    for (a, b) in [(0, 1), (1, 2), (0, 2)] {
        ensure(
            ules[a].cmp(&ules[b]) == values[a].cmp(&values[b])
                && ules[a].partial_cmp(&ules[b]) == Some(values[a].cmp(&values[b])),
            "point companions order as points",
        )?;
    }
    ensure(
        format!("{:?}", ules[1]) == format!("{:?}", values[1]),
        "point Debug",
    )?;
    ensure(
        hash_of(&ules[2]) == bytes_hash(PointULE::slice_as_bytes(&ules[2..])),
        "point Hash is by bytes",
    )?;
    // Each of these compiles only when the associated type is the one named.
    let container: <Point as QuorMapKV<'_>>::Container = vec.clone();
    ensure(container == vec, "QuorMapKV container")?;
    let _: &<Point as QuorMapKV<'_>>::Slice = container.as_slice();
    let got: &<Point as QuorMapKV<'_>>::GetType = &ules[0];
    ensure(*got == ules[0], "QuorMapKV get type")?;

    let levels = QuorVec::<Level>::parse_bytes(&[2, 0, 255]).map_err(|_| Error("valid levels"))?;
    ensure(
        levels.iter().eq([Level::High, Level::Low, Level::Max]),
        "levels read in place",
    )?;
    ensure(
        LevelULE::validate_bytes(&[1]).is_err(),
        "level 1 is refused",
    )?;
    ensure(
        Level::new_from_u8(255) == Some(Level::Max) && Level::new_from_u8(254).is_none(),
        "new_from_u8",
    )?;
    let (low, max) = (Level::Low.to_unaligned(), Level::Max.to_unaligned());
    ensure(
        low < max && format!("{max:?}") == "Max",
        "level companion order and Debug",
    )?;
    ensure(
        hash_of(&max) == bytes_hash(&[255]),
        "level Hash is by bytes",
    )
}

fn stations() -> [Station<'static>; 2] {
    [
        Station {
            id: 0x0201,
            name: Cow::Borrowed("Nord"),
        },
        Station {
            id: 0x0102,
            name: Cow::Owned(String::from("Süd")),
        },
    ]
}

fn route() -> Route<'static> {
    Route {
        number: 70_000,
        title: Cow::Borrowed("Coast"),
        stops: VarQuorVec::from(&["Nord", "", "Hafen"][..]),
        running: true,
        distances: QuorVec::from_slice(&[3, 0, u32::MAX]),
        start: stations()[1].clone(),
        note: "weekdays",
    }
}

/// `make_varule` with one unsized field: encoding, validation, conversion
/// back (`QuorFrom`, `From`), ordering, equality, `Debug`, `Hash`,
/// `ToOwned`, `QuorMapKV` and `VarQuorVec`.
pub fn check_make_varule_single() -> Result<()> {
    let [first, second] = stations();
    let boxed: Box<StationULE> = encode_varule_to_box(&first);
    let bytes = boxed.as_bytes();
    ensure(bytes == b"\x01\x02Nord", "station bytes")?;
    let parsed = StationULE::parse_bytes(bytes).map_err(|_| Error("valid station"))?;
    ensure(*parsed == *boxed, "parsed equals encoded")?;
    let back = Station::from(parsed);
    ensure(back == first, "From round trip")?;
    ensure(
        matches!(&back.name, Cow::Borrowed(s) if s.as_ptr() == bytes[2..].as_ptr()),
        "the name borrows the bytes",
    )?;
    ensure(Station::quor_from(parsed) == first, "QuorFrom round trip")?;
    ensure(
        StationULE::parse_bytes(&bytes[..1]).is_err(),
        "a partial id is refused",
    )?;
    ensure(
        StationULE::parse_bytes(b"\x01\x02\xff").is_err(),
        "a name that is not UTF-8 is refused",
    )?;

    // Byte-wise the first sorts after the second; the companions sort as
    // the stations do.
    let other: Box<StationULE> = encode_varule_to_box(&second);
    ensure(
        first > second && boxed > other,
        "companions order as stations",
    )?;
    ensure(
        boxed.partial_cmp(&other) == Some(core::cmp::Ordering::Greater),
        "partial_cmp",
    )?;
    ensure(
        format!("{:?}", &*boxed) == format!("{first:?}"),
        "station Debug",
    )?;
    ensure(
        hash_of(&*boxed) == bytes_hash(bytes),
        "station Hash is by bytes",
    )?;
    let owned: Box<StationULE> = (*boxed).to_owned();
    ensure(owned == boxed, "ToOwned copies")?;
    let owned: <StationULE as QuorMapKV<'_>>::OwnedType = owned;
    ensure(owned == boxed, "QuorMapKV owned type")?;

    let all = VarQuorVec::<StationULE>::from(&stations()[..]);
    let container: <StationULE as QuorMapKV<'_>>::Container = all.clone();
    let _: &<StationULE as QuorMapKV<'_>>::Slice = container.as_slice();
    let parsed = VarQuorVec::<StationULE>::parse_bytes(container.as_bytes())
        .map_err(|_| Error("valid vector"))?;
    ensure(
        parsed.iter().map(Station::from).eq(stations()),
        "stations through a VarQuorVec",
    )
}

/// `make_varule` with several unsized fields (Index32): the accessors, the
/// conversion back, ordering and the refusal of cut bytes.
pub fn check_make_varule_multi() -> Result<()> {
    let route = route();
    let boxed: Box<RouteULE> = encode_varule_to_box(&route);
    let bytes = boxed.as_bytes();
    let parsed = RouteULE::parse_bytes(bytes).map_err(|_| Error("valid route"))?;
    ensure(
        u32::from_unaligned(parsed.number) == 70_000 && bool::from_unaligned(parsed.running),
        "sized fields",
    )?;
    ensure(
        parsed.title() == "Coast" && parsed.note() == "weekdays",
        "string accessors",
    )?;
    ensure(
        parsed.stops().iter().eq(["Nord", "", "Hafen"]),
        "stops accessor",
    )?;
    ensure(
        parsed.distances().iter().eq([3, 0, u32::MAX]),
        "distances accessor",
    )?;
    ensure(
        Station::from(parsed.start()) == stations()[1],
        "nested companion",
    )?;
    ensure(Route::from(parsed) == route, "route round trip")?;
    // The last field runs to the end, so a cut inside it leaves a shorter
    // note; every other cut is refused.
    let note_at = bytes.len() - route.note.len();
    for cut in 0..bytes.len() {
        match RouteULE::parse_bytes(&bytes[..cut]) {
            Ok(cut_route) => {
                let mut expected = route.clone();
                expected.note = &route.note[..cut - note_at.min(cut)];
                ensure(
                    cut >= note_at && Route::from(cut_route) == expected,
                    "a cut inside the note",
                )?;
            }
            Err(_) => ensure(cut < note_at, "a cut before the note is refused")?,
        }
    }
    let mut shorter = route.clone();
    shorter.note = "";
    let other: Box<RouteULE> = encode_varule_to_box(&shorter);
    ensure(
        (route < shorter) == (boxed < other) && boxed != other,
        "routes order",
    )?;
    ensure(
        format!("{:?}", &*boxed) == format!("{route:?}"),
        "route Debug",
    )?;
    ensure(
        hash_of(&*boxed) == bytes_hash(bytes),
        "route Hash is by bytes",
    )
}

/// serde through serde_json (human-readable): companions are written as
/// their structs and read back into boxes, never borrowed.
pub fn check_serde_json() -> Result<()> {
    let [first, _] = stations();
    let boxed: Box<StationULE> = encode_varule_to_box(&first);
    let json = serde_json::to_string(&*boxed).map_err(|_| Error("station to JSON"))?;
    ensure(json == r#"{"id":513,"name":"Nord"}"#, "station JSON")?;
    let from_json: Box<StationULE> =
        serde_json::from_str(&json).map_err(|_| Error("JSON to a station box"))?;
    ensure(from_json == boxed, "station box from JSON")?;
    let err = serde_json::from_str::<&StationULE>(&json)
        .map(|_| ())
        .map_err(|e| e.to_string());
    ensure(
        matches!(&err, Err(e) if e.contains("&StationULE can only deserialize in quor-copy ways")),
        "no borrowed station from JSON",
    )?;

    let route = route();
    let boxed: Box<RouteULE> = encode_varule_to_box(&route);
    let json = serde_json::to_string(&*boxed).map_err(|_| Error("route to JSON"))?;
    ensure(
        serde_json::to_string(&route).ok().as_deref() == Some(json.as_str()),
        "route JSON as the struct's",
    )?;
    let from_json: Box<RouteULE> =
        serde_json::from_str(&json).map_err(|_| Error("JSON to a route box"))?;
    ensure(from_json == boxed, "route box from JSON")?;
    let back: Route<'_> = serde_json::from_str(&json).map_err(|_| Error("JSON to a route"))?;
    ensure(back == route, "route from JSON")
}

/// A check and its name.
pub type NamedCheck = (&'static str, fn() -> Result<()>);

/// Every check, by name.
pub const CHECKS: [NamedCheck; 7] = [
    ("derive(ULE)", check_ule_derive),
    ("derive(VarULE)", check_varule_derive),
    ("make_ule", check_make_ule),
    ("make_varule, one unsized field", check_make_varule_single),
    (
        "make_varule, several unsized fields",
        check_make_varule_multi,
    ),
    ("serde_json", check_serde_json),
    ("conditional fields and variants", check_conditional),
];

/// Conditional variants and fields: only the configured-in ones take part.
pub fn check_conditional() -> Result<()> {
    ensure(ModeULE::validate_bytes(&[0, 2]).is_ok(), "modes 0 and 2")?;
    ensure(ModeULE::validate_bytes(&[1]).is_err(), "mode 1 is configured out")?;
    let modes = QuorVec::<Mode>::parse_bytes(&[2, 0]).map_err(|_| Error("valid modes"))?;
    ensure(modes.iter().eq([Mode::Kept, Mode::Off]), "modes read in place")?;

    let gauge = Gauge { level: 0x0102, kept: 7 };
    let gauges = QuorVec::<Gauge>::from_slice(&[gauge]);
    ensure(gauges.as_bytes() == [2, 1, 7], "gauge bytes without the configured-out field")?;
    ensure(core::mem::size_of::<GaugeULE>() == 3, "gauge size")?;
    ensure(gauges.get(0) == Some(gauge), "gauge round trip")?;

    let tag = Tag { kept: 9, text: Cow::Borrowed("wet") };
    let boxed: Box<TagULE> = encode_varule_to_box(&tag);
    ensure(boxed.as_bytes() == [9, b'w', b'e', b't'], "tag bytes")?;
    ensure(Tag::from(&*boxed) == tag, "tag round trip")?;
    ensure(format!("{:?}", &*boxed) == format!("{:?}", tag), "tag Debug")
}

/// The encoded bytes of the first station and of the route, for the binary
/// serde checks under std.
pub fn encoded() -> (Vec<u8>, Vec<u8>) {
    let station: Box<StationULE> = encode_varule_to_box(&stations()[0]);
    let route: Box<RouteULE> = encode_varule_to_box(&route());
    (station.as_bytes().to_vec(), route.as_bytes().to_vec())
}
