// A struct with a lifetime that lacks the traits its companion's ordering and
// Debug impls go through: each error names the trait and the struct. The
// impls name the struct without its lifetime argument, so that name is the
// macro's own, at the attribute, where rustc's lints leave it alone.
use quorvec_derive::make_varule;

#[make_varule(StationULE)]
#[quorvec::derive(Debug)]
#[derive(PartialEq, Eq)]
struct Station<'a> {
    id: u32,
    name: &'a str,
}

fn main() {}
