use quorvec_derive::VarULE;

#[derive(VarULE)]
#[repr(C, packed)]
union Either {
    byte: u8,
    flag: bool,
}

fn main() {}
