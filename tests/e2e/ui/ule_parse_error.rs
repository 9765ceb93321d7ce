// Field syntax that rustc parses (and rejects later, as unstable) but the
// derive does not: the derive reports where its parse stopped.
use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C, packed)]
struct UnsafeField {
    unsafe a: u8,
}

#[derive(ULE)]
#[repr(C, packed)]
struct DefaultValue {
    a: u8 = 3,
}

fn main() {}
