//! The four macros of quorvec-derive and the `quorvec` runtime in a
//! `#![no_std]` crate that has only `core` and `alloc`, serde included.
//!
//! Built as a static library (`cargo build`), the crate brings its own panic
//! handler and global allocator. The standard library has a panic handler of
//! its own, so the build fails with a duplicate `panic_impl` if anything in the
//! dependency graph (the runtime, serde, serde_json) links `std`.
//!
//! The checks below are plain functions. `quorvec_nostd_run_checks` runs them
//! all for a C program linked against the library (scripts/nostd.sh), where
//! a failure or a panic shows without any std runtime; the unit tests run
//! the same source under std. serde is exercised through serde_json's
//! `alloc` build, a human-readable format; the binary path (the companion's
//! bytes) is tested under std by the end-to-end tests.

#![no_std]
#![deny(unsafe_op_in_unsafe_fn)]
#![warn(missing_docs)]

extern crate alloc;
#[cfg(test)]
extern crate std;

use alloc::borrow::Cow;
use alloc::boxed::Box;
use alloc::string::{String, ToString};
use alloc::vec;
use alloc::vec::Vec;

use quorvec::ule::{encode_varule_to_box, AsULE, CharULE, RawBytesULE, UleError, VarULE, ULE};
use quorvec::{QuorFrom, QuorVec, VarQuorVec};
use quorvec_derive::{make_ule, make_varule, VarULE, ULE};

/// A fixed-size record in its unaligned form: any two bytes, a `bool`, a
/// `char`.
#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
pub struct Header {
    /// A little-endian `u16`.
    pub id: RawBytesULE<2>,
    /// 0 or 1.
    pub flag: bool,
    /// A Unicode scalar value in three bytes.
    pub letter: CharULE,
}

/// A tag byte, then a string to the end of the buffer.
#[derive(VarULE)]
#[repr(C, packed)]
pub struct Label {
    /// The tag.
    pub tag: u8,
    /// The text.
    pub name: str,
}

/// A point with a fixed-size companion, `PointULE`.
#[make_ule(PointULE)]
#[quorvec::derive(Debug, Hash)]
#[derive(
    Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, serde::Serialize, serde::Deserialize,
)]
pub struct Point {
    /// Across.
    pub x: u16,
    /// Down.
    pub y: i32,
    /// Its mark.
    pub mark: char,
}

/// A level stored in one byte, `LevelULE`, which accepts only 0 and 2.
#[make_ule(LevelULE)]
#[repr(u8)]
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
pub enum Level {
    /// The first.
    Low = 0,
    /// The second.
    High = 2,
}

/// Borrowing fields: `StationULE` converts back into a `Station` that points
/// into its bytes, and serialises as a `Station` in human-readable formats.
#[make_varule(StationULE)]
#[quorvec::derive(Serialize, Deserialize, Debug)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
pub struct Station<'a> {
    /// Its number.
    pub id: u32,
    /// Its name.
    #[serde(borrow)]
    pub name: Cow<'a, str>,
    /// Places it measures.
    #[serde(borrow)]
    pub points: QuorVec<'a, Point>,
    /// Free-form tags.
    #[serde(borrow)]
    pub tags: VarQuorVec<'a, str>,
}

/// Owned fields: `LogULE` is read in place through its accessors; it has no
/// conversion back, hence no ordering.
#[make_varule(LogULE)]
#[quorvec::skip_derive(Ord)]
#[derive(Clone, Debug, PartialEq, Eq, serde::Serialize, serde::Deserialize)]
pub struct Log {
    /// How bad.
    pub level: u8,
    /// What happened.
    pub text: String,
    /// What came with it.
    pub data: Vec<u8>,
    /// Where it came from.
    pub source: Box<str>,
}

/// The outcome of a check: the step that failed, if one did.
pub type Check = Result<(), &'static str>;

fn ensure(ok: bool, step: &'static str) -> Check {
    if ok {
        Ok(())
    } else {
        Err(step)
    }
}

/// True when `inner` lies inside the bytes of `outer`.
fn points_into(inner: &[u8], outer: &[u8]) -> bool {
    let range = outer.as_ptr_range();
    range.start <= inner.as_ptr() && inner.as_ptr_range().end <= range.end
}

/// The two stations the checks use; the first orders before the second
/// although its id's first byte is larger.
pub fn stations() -> [Station<'static>; 2] {
    let first = Station {
        id: 0x0102,
        name: Cow::Borrowed("Nord"),
        points: QuorVec::from_slice(&[
            Point {
                x: 1,
                y: -2,
                mark: 'é',
            },
            Point {
                x: 0xffff,
                y: i32::MIN,
                mark: '\u{10FFFF}',
            },
        ]),
        tags: VarQuorVec::from(&["dry", "", "high"][..]),
    };
    let second = Station {
        id: 0x0201,
        name: Cow::Owned(String::from("Süd")),
        points: QuorVec::default(),
        tags: VarQuorVec::default(),
    };
    [first, second]
}

/// The log record the checks use.
pub fn log() -> Log {
    Log {
        level: 3,
        text: String::from("disk full"),
        data: vec![0, 0xff, 7],
        source: Box::from("sensor/2"),
    }
}

/// `derive(ULE)`: each field's bytes are validated, the values read in place.
pub fn check_ule_derive() -> Check {
    let mut bytes = Vec::new();
    for (id, flag, letter) in [(0x0102u16, 1u8, 'é'), (7, 0, '\u{10FFFF}')] {
        bytes.extend_from_slice(&id.to_le_bytes());
        bytes.push(flag);
        bytes.extend_from_slice(&u32::from(letter).to_le_bytes()[..3]);
    }
    let headers = Header::parse_bytes_to_slice(&bytes).map_err(|_| "valid headers")?;
    ensure(headers.len() == 2, "header count")?;
    ensure(u16::from_unaligned(headers[0].id) == 0x0102, "id")?;
    ensure(headers[0].flag && !headers[1].flag, "flags")?;
    ensure(headers[1].letter.to_char() == '\u{10FFFF}', "letter")?;
    ensure(Header::slice_as_bytes(headers) == &bytes[..], "bytes back")?;

    let mut bad_flag = bytes.clone();
    bad_flag[2] = 2;
    ensure(
        Header::validate_bytes(&bad_flag) == Err(UleError::parse::<bool>()),
        "flag 2 is refused",
    )?;
    // The error is a `core::error::Error`, with or without std.
    let error: &dyn core::error::Error = &UleError::parse::<bool>();
    ensure(
        error.to_string() == "Could not parse bytes as type bool",
        "error message",
    )?;
    let mut surrogate = bytes.clone();
    surrogate[3..6].copy_from_slice(&[0x00, 0xD8, 0x00]);
    ensure(
        Header::validate_bytes(&surrogate) == Err(UleError::parse::<CharULE>()),
        "a surrogate is refused",
    )?;
    ensure(
        Header::validate_bytes(&bytes[..7]) == Err(UleError::length::<Header>(7)),
        "a partial header is a length error",
    )
}

/// `derive(VarULE)`: the sized prefix, then a string checked as UTF-8.
pub fn check_varule_derive() -> Check {
    let label = Label::parse_bytes(b"\x07caf\xc3\xa9").map_err(|_| "valid label")?;
    ensure(label.tag == 7 && &label.name == "café", "label fields")?;
    let boxed: Box<Label> = label.to_boxed();
    ensure(boxed.as_bytes() == label.as_bytes(), "boxed label")?;
    ensure(
        Label::parse_bytes(b"\x07caf\xc3").is_err(),
        "cut UTF-8 is refused",
    )?;
    ensure(Label::parse_bytes(b"").is_err(), "no tag is refused")?;
    ensure(
        Label::parse_bytes(b"\x07").map(|l| l.name.is_empty()) == Ok(true),
        "empty name",
    )
}

/// `make_ule`: a struct and an enum through their companions and `QuorVec`.
pub fn check_make_ule() -> Check {
    let points = [
        stations()[0].points.get(0).ok_or("a point")?,
        Point {
            x: 256,
            y: 1,
            mark: 'a',
        },
    ];
    ensure(
        Point::from_unaligned(points[1].to_unaligned()) == points[1],
        "point round trip",
    )?;
    let vec = QuorVec::<Point>::from_slice(&points);
    let bytes = vec.as_bytes();
    ensure(
        bytes.len() == 2 * core::mem::size_of::<PointULE>(),
        "point size",
    )?;
    let parsed = QuorVec::<Point>::parse_bytes(bytes).map_err(|_| "valid points")?;
    ensure(
        parsed.iter().eq(points.iter().copied()),
        "points read in place",
    )?;
    ensure(
        PointULE::validate_bytes(&bytes[..5]).is_err(),
        "a partial point is refused",
    )?;

    let levels = QuorVec::<Level>::parse_bytes(&[2, 0, 2]).map_err(|_| "valid levels")?;
    ensure(
        levels.iter().eq([Level::High, Level::Low, Level::High]),
        "levels read in place",
    )?;
    ensure(
        LevelULE::validate_bytes(&[1]).is_err(),
        "level 1 is refused",
    )?;
    ensure(
        Level::new_from_u8(2) == Some(Level::High) && Level::new_from_u8(3).is_none(),
        "new_from_u8",
    )
}

/// `make_varule` with borrowing fields: encode, parse, convert back without
/// copying, order as the user type, and survive hostile bytes.
pub fn check_make_varule_borrowing() -> Check {
    let [first, second] = stations();
    let boxed: Box<StationULE> = encode_varule_to_box(&first);
    let bytes = boxed.as_bytes();
    let parsed = StationULE::parse_bytes(bytes).map_err(|_| "valid station")?;
    ensure(*parsed == *boxed, "parsed equals encoded")?;
    let back = Station::quor_from(parsed);
    ensure(back == first, "station round trip")?;
    ensure(
        matches!(&back.name, Cow::Borrowed(s) if points_into(s.as_bytes(), bytes)),
        "the name borrows the bytes",
    )?;
    ensure(
        points_into(back.tags.as_bytes(), bytes) && points_into(back.points.as_bytes(), bytes),
        "the vectors borrow the bytes",
    )?;
    ensure(parsed.name() == "Nord", "name accessor")?;
    ensure(parsed.tags().get(2) == Some("high"), "tags accessor")?;

    let other: Box<StationULE> = encode_varule_to_box(&second);
    ensure(
        first < second && boxed < other,
        "companions order as stations",
    )?;
    ensure(
        alloc::borrow::ToOwned::to_owned(&*other) == other,
        "to_owned copies",
    )?;
    ensure(
        StationULE::parse_bytes(&bytes[..3]).is_err(),
        "a partial id is refused",
    )?;

    // Every cut and every flipped byte is an error or a station that
    // converts back; never a panic (which would abort here).
    for cut in 0..bytes.len() {
        if let Ok(station) = StationULE::parse_bytes(&bytes[..cut]) {
            let _ = Station::quor_from(station);
        }
    }
    let mut mutated = bytes.to_vec();
    for i in 0..mutated.len() {
        for flip in [0x01, 0x80, 0xff] {
            mutated[i] ^= flip;
            if let Ok(station) = StationULE::parse_bytes(&mutated) {
                let station = Station::quor_from(station);
                let _ = station.tags.iter().count() + station.points.iter().count();
            }
            mutated[i] ^= flip;
        }
    }
    Ok(())
}

/// `make_varule` with owned fields (`String`, `Vec<u8>`, `Box<str>`): read
/// in place through the accessors.
pub fn check_make_varule_owned() -> Check {
    let log = log();
    let boxed: Box<LogULE> = encode_varule_to_box(&log);
    let parsed = LogULE::parse_bytes(boxed.as_bytes()).map_err(|_| "valid log")?;
    ensure(parsed.level == 3, "level")?;
    ensure(parsed.text() == "disk full", "text")?;
    ensure(parsed.data() == [0, 0xff, 7], "data")?;
    ensure(parsed.source() == "sensor/2", "source")?;
    ensure(
        LogULE::parse_bytes(&boxed.as_bytes()[..1]).is_err(),
        "a bare level is refused",
    )
}

/// serde through serde_json's `alloc` build: a companion is written as its
/// user type, read back into a box, and refused as a borrowed companion.
pub fn check_serde_json() -> Check {
    let [first, _] = stations();
    let boxed: Box<StationULE> = encode_varule_to_box(&first);
    let json = serde_json::to_string(&*boxed).map_err(|_| "companion to JSON")?;
    ensure(
        serde_json::to_string(&first).ok().as_ref() == Some(&json),
        "JSON of the user type",
    )?;
    ensure(
        json == "{\"id\":258,\"name\":\"Nord\",\"points\":[{\"x\":1,\"y\":-2,\"mark\":\"é\"},\
                 {\"x\":65535,\"y\":-2147483648,\"mark\":\"\u{10FFFF}\"}],\"tags\":[\"dry\",\"\",\"high\"]}",
        "JSON text",
    )?;
    let from_json: Box<StationULE> = serde_json::from_str(&json).map_err(|_| "JSON to a box")?;
    ensure(from_json == boxed, "box from JSON")?;
    let station: Station<'_> = serde_json::from_str(&json).map_err(|_| "JSON to a station")?;
    ensure(station == first, "station from JSON")?;
    let err = serde_json::from_str::<&StationULE>(&json)
        .map(|_| ())
        .map_err(|e| e.to_string());
    ensure(
        matches!(&err, Err(e) if e.contains("&StationULE can only deserialize in quor-copy ways")),
        "no borrowed companion from JSON",
    )?;

    let log = log();
    let json = serde_json::to_string(&log).map_err(|_| "log to JSON")?;
    ensure(
        json == r#"{"level":3,"text":"disk full","data":[0,255,7],"source":"sensor/2"}"#,
        "log JSON text",
    )?;
    ensure(
        serde_json::from_str::<Log>(&json).ok() == Some(log),
        "log from JSON",
    )
}

/// The checks of tests/shadowing, whose macros are used in a module whose
/// own names (`Result`, `Some`, `Box`, `Clone`, `core`, ...) hide the
/// standard ones, here without std.
pub fn check_shadowed_names() -> Check {
    for (name, check) in quorvec_shadowing::CHECKS {
        check().map_err(|_| name)?;
    }
    Ok(())
}

/// A check and its name.
pub type NamedCheck = (&'static str, fn() -> Check);

/// Every check, by name, in the order `quorvec_nostd_run_checks` runs them.
pub const CHECKS: [NamedCheck; 7] = [
    ("derive(ULE)", check_ule_derive),
    ("derive(VarULE)", check_varule_derive),
    ("make_ule", check_make_ule),
    ("make_varule, borrowing fields", check_make_varule_borrowing),
    ("make_varule, owned fields", check_make_varule_owned),
    ("serde_json", check_serde_json),
    ("shadowed names", check_shadowed_names),
];

/// Runs every check; bit `i` of the result is set when check `i` of
/// [`CHECKS`] failed, so 0 means that all passed.
#[no_mangle]
pub extern "C" fn quorvec_nostd_run_checks() -> u32 {
    let mut failed = 0;
    for (i, (_, check)) in CHECKS.iter().enumerate() {
        if check().is_err() {
            failed |= 1 << i;
        }
    }
    failed
}

/// What a program without std needs: a panic handler and an allocator. The
/// unit tests use std's own.
#[cfg(not(test))]
mod bare {
    use core::alloc::{GlobalAlloc, Layout};
    use core::cell::UnsafeCell;
    use core::ptr;
    use core::sync::atomic::{AtomicUsize, Ordering};

    /// A panic aborts the process: nothing can unwind without std.
    #[panic_handler]
    fn panic(_info: &core::panic::PanicInfo<'_>) -> ! {
        extern "C" {
            fn abort() -> !;
        }
        // SAFETY: the C library's `abort` takes nothing and never returns.
        unsafe { abort() }
    }

    const ARENA_SIZE: usize = 1 << 20;

    /// A bump allocator over a static arena: the checks run once and need
    /// far less than the arena, so freed blocks are not reused.
    struct Arena {
        bytes: UnsafeCell<[u8; ARENA_SIZE]>,
        used: AtomicUsize,
    }

    // SAFETY: the arena's bytes are only reached through `alloc`, which hands
    // each caller a range no other caller gets (reserved by a
    // compare-exchange on `used`).
    unsafe impl Sync for Arena {}

    // SAFETY: `alloc` returns null or a block of `layout.size()` bytes aligned
    // to `layout.align()`, inside the arena and disjoint from every other
    // block handed out; blocks stay valid for the life of the program.
    unsafe impl GlobalAlloc for Arena {
        unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
            let base = self.bytes.get().cast::<u8>();
            let mut used = self.used.load(Ordering::Relaxed);
            loop {
                // `used <= ARENA_SIZE`, so `base + used` is inside the arena
                // or one past its end.
                let pad = base.wrapping_add(used).align_offset(layout.align());
                let Some(end) = used
                    .checked_add(pad)
                    .and_then(|start| start.checked_add(layout.size()))
                    .filter(|&end| end <= ARENA_SIZE)
                else {
                    return ptr::null_mut();
                };
                match self.used.compare_exchange_weak(
                    used,
                    end,
                    Ordering::Relaxed,
                    Ordering::Relaxed,
                ) {
                    // SAFETY: `used + pad + size <= ARENA_SIZE`, so the block
                    // starts inside the arena (or at its end for size 0).
                    Ok(_) => return unsafe { base.add(used + pad) },
                    Err(now) => used = now,
                }
            }
        }

        unsafe fn dealloc(&self, _ptr: *mut u8, _layout: Layout) {}
    }

    #[global_allocator]
    static ARENA: Arena = Arena {
        bytes: UnsafeCell::new([0; ARENA_SIZE]),
        used: AtomicUsize::new(0),
    };
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn every_check_passes_under_std() {
        for (name, check) in CHECKS {
            assert_eq!(check(), Ok(()), "{name}");
        }
        assert_eq!(quorvec_nostd_run_checks(), 0);
    }
}
