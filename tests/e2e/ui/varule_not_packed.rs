use quorvec_derive::VarULE;

#[derive(VarULE)]
#[repr(C)]
struct Record {
    id: u8,
    rest: [u8],
}

fn main() {}
