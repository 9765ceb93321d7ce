//! Timing of `VarQuorVec<str>` against `Vec<String>` decoded from bincode.
//!
//! Run (from the repository root):
//!   cargo run --release --offline --manifest-path runtime/Cargo.toml --example varquorvec_bench
//!
//! The data is 10 000 short strings (2 to 9 bytes and a little more with
//! multi-byte characters, about 60 KB in all, which the default index format
//! Index16 can index), made by a fixed pseudo-random generator. Each figure is the
//! median over many samples; a sample times several back-to-back repetitions.
//! Figures only: nothing here asserts a speed.

use std::hint::black_box;
use std::time::{Duration, Instant};

use quorvec::vecs::Index32;
use quorvec::VarQuorVec;

const STRINGS: usize = 10_000;
const SAMPLES: usize = 201;
const REPS: usize = 20;

fn strings() -> Vec<String> {
    let mut state = 0x2545_F491_4F6C_DD1Du64;
    let mut next = move || {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        state
    };
    let alphabet: Vec<char> = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789-éüß€"
        .chars()
        .collect();
    (0..STRINGS)
        .map(|_| {
            let len = 2 + (next() % 8) as usize;
            let mut s = String::new();
            while s.len() < len {
                s.push(alphabet[(next() % alphabet.len() as u64) as usize]);
            }
            s
        })
        .collect()
}

/// The median time of one repetition of `f`.
fn median(mut f: impl FnMut()) -> Duration {
    for _ in 0..REPS {
        f();
    }
    let mut samples: Vec<Duration> = (0..SAMPLES)
        .map(|_| {
            let start = Instant::now();
            for _ in 0..REPS {
                f();
            }
            start.elapsed() / REPS as u32
        })
        .collect();
    samples.sort();
    samples[SAMPLES / 2]
}

fn main() {
    let data = strings();
    let text_bytes: usize = data.iter().map(String::len).sum();
    let vec = VarQuorVec::<str>::from(&data[..]);
    let buffer = vec.as_bytes().to_vec();
    let encoded = bincode::serialize(&data).unwrap();

    let validate = median(|| {
        black_box(VarQuorVec::<str>::parse_bytes(black_box(&buffer)).unwrap());
    });
    let parsed = VarQuorVec::<str>::parse_bytes(&buffer).unwrap();
    let get_all = median(|| {
        let vec = black_box(&parsed);
        let mut total = 0;
        for i in 0..vec.len() {
            total += vec.get(i).unwrap().len();
        }
        black_box(total);
    });
    let in_place = median(|| {
        let vec = VarQuorVec::<str>::parse_bytes(black_box(&buffer)).unwrap();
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
    let decode = median(|| {
        let strings: Vec<String> = bincode::deserialize(black_box(&encoded)).unwrap();
        let mut total = 0;
        for s in &strings {
            total += s.len();
        }
        black_box(total);
    });

    let gb_per_s = |bytes: usize, time: Duration| bytes as f64 / time.as_secs_f64() / 1e9;
    let ns = |time: Duration| time.as_secs_f64() * 1e9;
    println!(
        "VarQuorVec<str>: {STRINGS} strings, {text_bytes} bytes of text, buffer {} bytes (bincode: {} bytes); median of {SAMPLES} samples x {REPS} repetitions",
        buffer.len(),
        encoded.len()
    );
    println!(
        "  parse_bytes (validate)        {:>10.1} µs  {:>6.2} GB/s of buffer",
        ns(validate) / 1e3,
        gb_per_s(buffer.len(), validate)
    );
    println!(
        "  get(i) of every element       {:>10.1} µs  {:>6.2} ns per element",
        ns(get_all) / 1e3,
        ns(get_all) / STRINGS as f64
    );
    println!(
        "  parse_bytes, Index32          {:>10.1} µs  {:>6.2} GB/s of buffer ({} bytes)",
        ns(validate32) / 1e3,
        gb_per_s(buffer32.len(), validate32),
        buffer32.len()
    );
    println!(
        "  parse + get every element     {:>10.1} µs",
        ns(in_place) / 1e3
    );
    println!(
        "  bincode -> Vec<String> + read {:>10.1} µs",
        ns(decode) / 1e3
    );
    println!(
        "  ratio decode / in place       {:>10.1}x (parse + get), {:.1}x (get alone)",
        decode.as_secs_f64() / in_place.as_secs_f64(),
        decode.as_secs_f64() / get_all.as_secs_f64()
    );
}
