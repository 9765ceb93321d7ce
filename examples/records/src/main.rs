//! Reads sensor readings in place from a byte buffer.
//!
//! `ReadingULE` is the unaligned, little-endian form of a reading. Deriving
//! `ULE` on it generates the validation of each field's bytes, so a buffer
//! that passes `parse_bytes_to_slice` can be read as `&[ReadingULE]` without
//! copying, and a buffer that does not is rejected with an error.

use quorvec::ule::{AsULE, RawBytesULE, UleError, ULE};
use quorvec_derive::ULE;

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
}
