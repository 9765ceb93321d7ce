//! Reads sensor readings in place from byte buffers.
//!
//! `ReadingULE` is the unaligned, little-endian form of a reading. Deriving
//! `ULE` on it generates the validation of each field's bytes, so a buffer
//! that passes `parse_bytes_to_slice` can be read as `&[ReadingULE]` without
//! copying, and a buffer that does not is rejected with an error.
//!
//! `#[make_ule]` writes such a companion type and its conversions itself
//! (`Sample` and `Unit` below), `#[derive(VarULE)]` reads a record with a
//! variable-length tail (`Series`) in place, and `#[make_varule]` writes the
//! unsized companion of a struct with strings and lists (`Station`), so that a
//! whole list of them lives in one buffer that is read in place.

use std::borrow::Cow;

use quorvec::ule::{AsULE, RawBytesULE, UleError, VarULE, ULE};
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::{make_ule, make_varule, VarULE, ULE};

/// A unit of measurement, stored as one byte.
#[make_ule(UnitULE)]
#[repr(u8)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
enum Unit {
    Celsius = 0,
    Pascal = 1,
    Percent = 4,
}

/// One measurement; `#[make_ule]` generates `SampleULE`, 7 unaligned bytes.
#[make_ule(SampleULE)]
#[quorvec::derive(Debug)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct Sample {
    unit: Unit,
    sensor: u16,
    value: i32,
}

/// A series of readings of one sensor: a fixed header, then the values.
#[derive(VarULE)]
#[repr(C, packed)]
struct Series {
    sensor: u8,
    unit: UnitULE,
    values: [RawBytesULE<2>],
}

/// One reading as stored: 8 bytes, alignment 1, every field itself `ULE`.
#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
struct ReadingULE {
    /// Which sensor took the reading.
    sensor: u8,
    /// Whether the sensor was calibrated; only the bytes 0 and 1 are valid.
    calibrated: bool,
    /// Temperature in hundredths of a degree Celsius, an `i16`.
    centi_celsius: RawBytesULE<2>,
    /// Milliseconds since the start of the recording, a `u32`.
    millis: RawBytesULE<4>,
}

/// A reading as the program uses it.
#[derive(Debug, Clone, Copy, PartialEq)]
struct Reading {
    sensor: u8,
    calibrated: bool,
    centi_celsius: i16,
    millis: u32,
}

impl Reading {
    /// The stored form of this reading.
    fn to_ule(self) -> ReadingULE {
        ReadingULE {
            sensor: self.sensor,
            calibrated: self.calibrated,
            centi_celsius: self.centi_celsius.to_unaligned(),
            millis: self.millis.to_unaligned(),
        }
    }

    /// Reads a stored reading; fields of a packed struct are copied out.
    fn from_ule(ule: ReadingULE) -> Self {
        Reading {
            sensor: ule.sensor,
            calibrated: ule.calibrated,
            centi_celsius: i16::from_unaligned(ule.centi_celsius),
            millis: u32::from_unaligned(ule.millis),
        }
    }
}

/// Prints every reading of `bytes`, or why the buffer was rejected.
fn show(label: &str, bytes: &[u8]) -> Result<usize, UleError> {
    println!("{label}: {} bytes", bytes.len());
    match ReadingULE::parse_bytes_to_slice(bytes) {
        Ok(readings) => {
            for ule in readings {
                let r = Reading::from_ule(*ule);
                println!(
                    "  sensor {:>2}  {:>7.2} °C  at {:>6} ms{}",
                    r.sensor,
                    f64::from(r.centi_celsius) / 100.0,
                    r.millis,
                    if r.calibrated { "" } else { "  (uncalibrated)" }
                );
            }
            Ok(readings.len())
        }
        Err(e) => {
            println!("  rejected: {e}");
            Err(e)
        }
    }
}

fn main() {
    let readings = [
        Reading {
            sensor: 1,
            calibrated: true,
            centi_celsius: 2131,
            millis: 0,
        },
        Reading {
            sensor: 2,
            calibrated: true,
            centi_celsius: -415,
            millis: 250,
        },
        Reading {
            sensor: 1,
            calibrated: false,
            centi_celsius: 2140,
            millis: 1000,
        },
    ];
    let stored: Vec<ReadingULE> = readings.iter().map(|r| r.to_ule()).collect();
    let bytes = ReadingULE::slice_as_bytes(&stored).to_vec();
    assert_eq!(bytes.len(), 8 * readings.len());

    let count = show("valid buffer", &bytes).expect("the encoded readings are valid");
    assert_eq!(count, readings.len());
    let round_trip: Vec<Reading> = ReadingULE::parse_bytes_to_slice(&bytes)
        .unwrap()
        .iter()
        .map(|u| Reading::from_ule(*u))
        .collect();
    assert_eq!(round_trip, readings);

    // The `calibrated` byte of the second reading set to 2: not a bool.
    let mut bad_bool = bytes.clone();
    bad_bool[8 + 1] = 2;
    assert!(show("buffer with an invalid bool", &bad_bool).is_err());

    // One byte short of three readings: not a whole number of records.
    assert!(show("truncated buffer", &bytes[..bytes.len() - 1]).is_err());

    samples();
    series();
    stations();
}

/// Samples stored through their `#[make_ule]` companion, sorted and read back.
fn samples() {
    let mut stored: QuorVec<Sample> = [
        Sample { unit: Unit::Percent, sensor: 300, value: 55 },
        Sample { unit: Unit::Celsius, sensor: 2, value: -4 },
        Sample { unit: Unit::Celsius, sensor: 1, value: 2131 },
    ]
    .into_iter()
    .collect();
    stored.push(Sample { unit: Unit::Pascal, sensor: 7, value: 101_325 });
    println!("samples: {} bytes for {} samples", stored.as_bytes().len(), stored.len());

    // The companion orders as the values do, whatever the byte order.
    let mut ules = stored.as_ule_slice().to_vec();
    ules.sort();
    for ule in &ules {
        println!("  {ule:?}");
    }
    let sorted: Vec<Sample> = ules.iter().map(|u| Sample::from_unaligned(*u)).collect();
    assert!(sorted.windows(2).all(|w| w[0] <= w[1]));

    // Byte 2 is no unit, so a sample carrying it is rejected.
    let mut bytes = stored.as_bytes().to_vec();
    bytes[0] = 2;
    match QuorVec::<Sample>::parse_bytes(&bytes) {
        Ok(_) => panic!("an invalid unit byte was accepted"),
        Err(e) => println!("  sample with unit byte 2 rejected: {e}"),
    }
    assert_eq!(Unit::new_from_u8(4), Some(Unit::Percent));
    assert_eq!(Unit::new_from_u8(2), None);
}

/// A variable-length record read in place.
fn series() {
    let mut bytes = vec![9, Unit::Celsius as u8];
    for v in [2131i16, 2135, -415] {
        bytes.extend_from_slice(&v.to_le_bytes());
    }
    let series = Series::parse_bytes(&bytes).expect("a valid series");
    let values: Vec<i16> = series.values.iter().map(|v| i16::from_unaligned(*v)).collect();
    println!(
        "series: sensor {} in {:?}, {} values {:?}",
        series.sensor,
        Unit::from_unaligned(series.unit),
        values.len(),
        values
    );
    assert_eq!(series.as_bytes(), &bytes[..]);
    assert_eq!(values, [2131, 2135, -415]);

    // An odd number of value bytes is no whole number of i16 values.
    match Series::parse_bytes(&bytes[..bytes.len() - 1]) {
        Ok(_) => panic!("a truncated series was accepted"),
        Err(e) => println!("  truncated series rejected: {e}"),
    }
}

/// A weather station: two fixed-size fields, then a name, the names of its
/// sensors and its last readings, all of variable size. `#[make_varule]`
/// generates `StationULE`, the unsized form it is stored in, with accessors
/// for the variable-size fields and a conversion back that borrows them.
#[make_varule(StationULE)]
#[quorvec::derive(Debug, Serialize, Deserialize)]
#[derive(Debug, Clone, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
struct Station<'a> {
    id: u16,
    elevation_m: i16,
    #[serde(borrow)]
    name: Cow<'a, str>,
    #[serde(borrow)]
    sensors: VarQuorVec<'a, str>,
    #[serde(borrow)]
    centi_celsius: QuorVec<'a, i16>,
}

/// Stations stored in one buffer, read in place, sorted, and sent through
/// JSON.
fn stations() {
    let stations = [
        Station {
            id: 7,
            elevation_m: 1_890,
            name: Cow::Borrowed("Säntis"),
            sensors: VarQuorVec::from(&["air", "wind"][..]),
            centi_celsius: QuorVec::from_slice(&[-415, -402]),
        },
        Station {
            id: 3,
            elevation_m: -2,
            name: Cow::Borrowed("Harbour"),
            sensors: VarQuorVec::from(&["air", "water", "tide"][..]),
            centi_celsius: QuorVec::from_slice(&[1_130, 1_128, 1_131]),
        },
    ];
    let stored = VarQuorVec::<StationULE>::from(&stations[..]);
    let bytes = stored.as_bytes().to_vec();
    println!("stations: {} bytes for {} stations", bytes.len(), stored.len());

    // One validation pass; afterwards every field is read where it lies.
    let parsed = VarQuorVec::<StationULE>::parse_bytes(&bytes).expect("valid stations");
    for station in parsed.iter() {
        println!(
            "  #{} {:<8} {:>5} m  sensors {:?}  readings {:?}",
            u16::from_unaligned(station.id),
            station.name(),
            i16::from_unaligned(station.elevation_m),
            station.sensors().iter().collect::<Vec<_>>(),
            station.centi_celsius().to_vec(),
        );
    }

    // Back to the user type without copying the text: the name borrows the
    // buffer.
    let first = Station::from(parsed.get(0).expect("two stations"));
    assert_eq!(first, stations[0]);
    match &first.name {
        Cow::Borrowed(name) => assert!(bytes.as_ptr_range().contains(&name.as_ptr())),
        Cow::Owned(_) => panic!("the name was copied"),
    }

    // The stored form orders as the stations do.
    let mut sorted: Vec<&StationULE> = parsed.iter().collect();
    sorted.sort();
    let ids: Vec<u16> = sorted.iter().map(|s| u16::from_unaligned(s.id)).collect();
    println!("  sorted by the user type's order: {ids:?}");
    assert_eq!(ids, [3, 7]);

    // JSON sees the user type; reading it back encodes the same bytes.
    let json = serde_json::to_string(parsed.get(1).expect("two stations")).expect("serialisable");
    println!("  as JSON: {json}");
    let boxed: Box<StationULE> = serde_json::from_str(&json).expect("a station in JSON");
    assert_eq!(boxed.as_bytes(), parsed.get(1).expect("two stations").as_bytes());

    // A byte of the first name set to 0xFF is no UTF-8, so the buffer is
    // rejected as a whole.
    let mut bad = bytes.clone();
    let at = bad.windows(6).position(|w| w == "Säntis".as_bytes()[..6].as_ref()).expect("the name");
    bad[at] = 0xFF;
    match VarQuorVec::<StationULE>::parse_bytes(&bad) {
        Ok(_) => panic!("invalid UTF-8 was accepted"),
        Err(e) => println!("  station with a broken name rejected: {e}"),
    }
}
