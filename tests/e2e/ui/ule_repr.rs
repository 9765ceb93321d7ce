// Without #[repr(C, packed)] or #[repr(transparent)] the derive refuses the
// item, at its first remaining token; for an enum this check comes before
// the struct check.
use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C)]
struct OnlyC {
    a: u8,
}

#[derive(ULE)]
#[repr(packed)]
struct OnlyPacked {
    a: u8,
}

#[derive(ULE)]
pub struct NoRepr {
    a: u8,
}

#[repr(C, align(8))]
#[derive(ULE)]
struct AlignedBeforeTheDerive {
    a: u8,
}

#[derive(ULE)]
#[repr(u8)]
enum Tag {
    A,
    B,
}

fn main() {}
