use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C)]
struct S {
    a: u8,
}

fn main() {}
