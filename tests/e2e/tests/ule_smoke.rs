//! Smoke test: `#[derive(ULE)]` on a packed struct validates each field.

use quorvec::ule::{RawBytesULE, ULE};
use quorvec_derive::ULE;

// The runtime implements `ULE` for the single-byte primitives and for
// `RawBytesULE<N>`, not for `u16` (its unaligned form is `RawBytesULE<2>`),
// so the two-byte field is written as such.
#[derive(ULE, Clone, Copy)]
#[repr(C, packed)]
#[allow(dead_code)]
struct Pair {
    a: RawBytesULE<2>,
    b: u8,
}

#[test]
fn pair_accepts_one_record_and_rejects_a_partial_one() {
    assert!(<Pair as ULE>::validate_bytes(&[1, 2, 3]).is_ok());
    assert!(<Pair as ULE>::validate_bytes(&[1, 2, 3, 4]).is_err());
}
