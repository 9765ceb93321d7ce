//! Timing of the runtime's validation and of reading in place.
//!
//! Run (from the repository root):
//!   cargo run --release --offline --manifest-path bench/Cargo.toml
//!
//! 1. `VarQuorVec<str>::parse_bytes` against `core::str::from_utf8` of the
//!    same text concatenated, for 10 000 strings of 2 to 9 characters, ASCII
//!    only and mixed (about one character in twelve is é, ü, ß or €), in the
//!    default index format Index16.
//! 2. Validation of a `VarQuorVec` of records, the companion that
//!    `make_varule` generates for a struct with a `Cow<str>`, a
//!    `QuorVec<u32>` and a `VarQuorVec<str>` field.
//! 3. Reading every string of the mixed vector in place against decoding a
//!    `Vec<String>` from bincode.
//!
//! The data comes from a fixed pseudo-random generator. Each figure is the
//! median over many samples, a sample timing several back-to-back
//! repetitions; the two sides of a comparison are sampled alternately, so
//! that a ratio compares times taken under the same load. Figures only:
//! nothing here asserts a speed.

use std::borrow::Cow;
use std::hint::black_box;
use std::time::{Duration, Instant};

use quorvec::vecs::Index32;
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::make_varule;

const STRINGS: usize = 10_000;
const RECORDS: usize = 1_500;
const SAMPLES: usize = 201;
const REPS: usize = 20;

const MIXED: &str = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789-éüß€";
const ASCII: &str = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789-";

/// A record with three variable-size fields, stored as a `RecordULE`.
#[make_varule(RecordULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Record<'a> {
    name: Cow<'a, str>,
    values: QuorVec<'a, u32>,
    tags: VarQuorVec<'a, str>,
}

/// A xorshift64 generator with a fixed seed.
struct Rng(u64);

impl Rng {
    fn below(&mut self, n: usize) -> usize {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 7;
        self.0 ^= self.0 << 17;
        (self.0 % n as u64) as usize
    }

    /// A string of `min` to `max` characters of `alphabet`.
    fn string(&mut self, alphabet: &[char], min: usize, max: usize) -> String {
        let len = min + self.below(max - min + 1);
        (0..len)
            .map(|_| alphabet[self.below(alphabet.len())])
            .collect()
    }
}

fn strings(alphabet: &str) -> Vec<String> {
    let alphabet: Vec<char> = alphabet.chars().collect();
    let mut rng = Rng(0x2545_F491_4F6C_DD1D);
    (0..STRINGS).map(|_| rng.string(&alphabet, 2, 9)).collect()
}

fn records() -> Vec<Record<'static>> {
    let alphabet: Vec<char> = MIXED.chars().collect();
    let mut rng = Rng(0x9E37_79B9_7F4A_7C15);
    (0..RECORDS)
        .map(|_| {
            let name = rng.string(&alphabet, 3, 12);
            let values: Vec<u32> = (0..rng.below(7)).map(|_| rng.below(1 << 20) as u32).collect();
            let tags: Vec<String> = (0..rng.below(5))
                .map(|_| rng.string(&alphabet, 2, 9))
                .collect();
            Record {
                name: Cow::Owned(name),
                values: QuorVec::from_slice(&values),
                tags: VarQuorVec::from(&tags[..]),
            }
        })
        .collect()
}

/// The time of one call of `f`, over one sample of `REPS` calls.
fn sample(f: &mut impl FnMut()) -> Duration {
    let start = Instant::now();
    for _ in 0..REPS {
        f();
    }
    start.elapsed() / REPS as u32
}

fn median_of(mut samples: Vec<Duration>) -> Duration {
    samples.sort();
    samples[samples.len() / 2]
}

/// The median time of one call of `f`.
fn median(mut f: impl FnMut()) -> Duration {
    sample(&mut f);
    median_of((0..SAMPLES).map(|_| sample(&mut f)).collect())
}

/// The median times of one call of `a` and of `b`, sampled alternately (and
/// in alternating order).
fn paired(mut a: impl FnMut(), mut b: impl FnMut()) -> (Duration, Duration) {
    sample(&mut a);
    sample(&mut b);
    let mut times_a = Vec::with_capacity(SAMPLES);
    let mut times_b = Vec::with_capacity(SAMPLES);
    for i in 0..SAMPLES {
        if i % 2 == 0 {
            times_a.push(sample(&mut a));
            times_b.push(sample(&mut b));
        } else {
            times_b.push(sample(&mut b));
            times_a.push(sample(&mut a));
        }
    }
    (median_of(times_a), median_of(times_b))
}

fn us(time: Duration) -> f64 {
    time.as_secs_f64() * 1e6
}

fn gb_per_s(bytes: usize, time: Duration) -> f64 {
    bytes as f64 / time.as_secs_f64() / 1e9
}

/// Times `parse_bytes` of `data` against `from_utf8` of its text and prints
/// one line.
fn against_from_utf8(what: &str, data: &[String], goal: &str) {
    let text: String = data.concat();
    let buffer = VarQuorVec::<str>::from(data).as_bytes().to_vec();
    let (parse, utf8) = paired(
        || {
            black_box(VarQuorVec::<str>::parse_bytes(black_box(&buffer)).unwrap());
        },
        || {
            black_box(core::str::from_utf8(black_box(text.as_bytes())).unwrap());
        },
    );
    println!(
        "  {what:<6} buffer {:>6} B, text {:>6} B: parse_bytes {:>6.1} µs ({:>5.2} GB/s), from_utf8 {:>6.1} µs: ratio {:.2} (goal {goal})",
        buffer.len(),
        text.len(),
        us(parse),
        gb_per_s(buffer.len(), parse),
        us(utf8),
        parse.as_secs_f64() / utf8.as_secs_f64(),
    );
}

fn main() {
    println!("Medians of {SAMPLES} samples x {REPS} repetitions.");
    println!("1. VarQuorVec<str>, {STRINGS} strings of 2 to 9 characters, Index16, against from_utf8 of the text (sampled alternately)");
    against_from_utf8("ASCII", &strings(ASCII), "<= 2.5");
    let data = strings(MIXED);
    against_from_utf8("mixed", &data, "<= 0.6");

    let records = records();
    let records_vec = VarQuorVec::<RecordULE>::from(&records[..]);
    let records_buffer = records_vec.as_bytes().to_vec();
    let parse_records = median(|| {
        black_box(VarQuorVec::<RecordULE>::parse_bytes(black_box(&records_buffer)).unwrap());
    });
    println!("2. VarQuorVec<RecordULE>, {RECORDS} records (Cow<str> of 3 to 12 characters, QuorVec<u32> of 0 to 6, VarQuorVec<str> of 0 to 4 strings), mixed text");
    println!(
        "  parse_bytes, buffer {} B: {:.1} µs, {:.2} GB/s (goal >= 1 GB/s)",
        records_buffer.len(),
        us(parse_records),
        gb_per_s(records_buffer.len(), parse_records)
    );

    let text_bytes: usize = data.iter().map(String::len).sum();
    let vec = VarQuorVec::<str>::from(&data[..]);
    let buffer = vec.as_bytes().to_vec();
    let encoded = bincode::serialize(&data).unwrap();
    let parsed = VarQuorVec::<str>::parse_bytes(&buffer).unwrap();
    let get_all = median(|| {
        let vec = black_box(&parsed);
        let mut total = 0;
        for i in 0..vec.len() {
            total += vec.get(i).unwrap().len();
        }
        black_box(total);
    });
    let buffer32 = VarQuorVec::<str, Index32>::from(&data[..])
        .as_bytes()
        .to_vec();
    let validate32 = median(|| {
        black_box(VarQuorVec::<str, Index32>::parse_bytes(black_box(&buffer32)).unwrap());
    });
    let (in_place, decode) = paired(
        || {
            let vec = VarQuorVec::<str>::parse_bytes(black_box(&buffer)).unwrap();
            let mut total = 0;
            for i in 0..vec.len() {
                total += vec.get(i).unwrap().len();
            }
            black_box(total);
        },
        || {
            let strings: Vec<String> = bincode::deserialize(black_box(&encoded)).unwrap();
            let mut total = 0;
            for s in &strings {
                total += s.len();
            }
            black_box(total);
        },
    );
    println!(
        "3. the mixed VarQuorVec<str> ({text_bytes} bytes of text, buffer {} bytes; bincode: {} bytes) read in place against bincode",
        buffer.len(),
        encoded.len()
    );
    println!(
        "  parse_bytes, Index32 ({} B)     {:>8.1} µs  {:>6.2} GB/s of buffer",
        buffer32.len(),
        us(validate32),
        gb_per_s(buffer32.len(), validate32)
    );
    println!(
        "  get(i) of every element          {:>8.1} µs  {:>6.2} ns per element",
        us(get_all),
        get_all.as_secs_f64() * 1e9 / STRINGS as f64
    );
    println!("  parse + get every element        {:>8.1} µs", us(in_place));
    println!("  bincode -> Vec<String> + read    {:>8.1} µs", us(decode));
    println!(
        "  ratio decode / in place          {:>8.1}x (parse + get), {:.1}x (get alone)",
        decode.as_secs_f64() / in_place.as_secs_f64(),
        decode.as_secs_f64() / get_all.as_secs_f64()
    );
}
