// A struct without fields, in each of its three forms.
use quorvec_derive::ULE;

#[derive(ULE)]
#[repr(C, packed)]
struct Unit;

#[derive(ULE)]
#[repr(C, packed)]
struct Braces {}

#[derive(ULE)]
#[repr(transparent)]
struct Parens();

fn main() {}
