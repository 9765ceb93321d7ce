// A union or an enum with an accepted representation is still refused.
use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C, packed)]
union Either {
    byte: u8,
    flag: bool,
}

#[derive(ULE)]
#[repr(transparent)]
enum Single {
    Only(u8),
}

fn main() {}
