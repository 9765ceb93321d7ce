// A struct with a lifetime that lacks the traits its companion's ordering and
// Debug impls go through: each error names the trait and points at the
// struct's name. The impls name the struct without its lifetime argument, so
// that name is the macro's own code, which rustc's lints leave alone, but
// placed where the user wrote it.
use quorvec_derive::make_varule;

#[make_varule(StationULE)]
#[quorvec::derive(Debug)]
#[derive(PartialEq, Eq)]
struct Station<'a> {
    id: u32,
    name: &'a str,
}

fn main() {}
