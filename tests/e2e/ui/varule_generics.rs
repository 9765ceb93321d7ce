use quorvec_derive::VarULE;

#[derive(VarULE)]
#[repr(C, packed)]
struct Record<'a> {
    id: &'a u8,
    rest: [u8],
}

fn main() {}
