// The refusals of #[make_varule] for conditional fields: only a sized field
// of a struct with named fields can follow the configuration. A refused item
// is not emitted at all, so its field types are never resolved.
use quorvec_derive::make_varule;

// The one variable-size field is the companion's last member.
#[make_varule(SingleULE)]
struct Single<'a> {
    n: u8,
    #[cfg(debug_assertions)]
    name: Cow<'a, str>,
}

// The multi-field storage has a fixed count and fixed positions.
#[make_varule(MultiULE)]
struct Multi<'a> {
    name: Cow<'a, str>,
    #[cfg_attr(not(debug_assertions), cfg(any()))]
    values: QuorVec<'a, u16>,
}

// The field's kind would depend on the configuration.
#[make_varule(OptionULE)]
struct OptionField<'a> {
    #[cfg_attr(debug_assertions, quorvec::varule(NameULE))]
    name: Cow<'a, str>,
}

#[make_varule(TupleULE)]
struct Tuple<'a>(#[cfg(debug_assertions)] u8, Cow<'a, str>);

fn main() {}
