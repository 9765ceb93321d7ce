use quorvec_derive::VarULE;

#[derive(VarULE)]
#[repr(transparent)]
struct Nothing {}

fn main() {}
