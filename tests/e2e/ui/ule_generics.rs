// Generic parameters of any kind are refused at the `<`.
use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C, packed)]
struct TypeParam<T: Copy>(T);

#[derive(ULE)]
#[repr(transparent)]
struct LifetimeParam<'a>(&'a u8);

#[derive(ULE)]
#[repr(C, packed)]
struct ConstParam<const N: usize> {
    bytes: [u8; N],
}

fn main() {}
