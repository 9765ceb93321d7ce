// The refusals of #[make_ule] for conditional fields and variants. The item
// itself is still emitted beside each error.
use quorvec_derive::make_ule;

// An option under a condition the macro cannot know, on a field and on a variant.
#[make_ule(OptionFieldULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct OptionField {
    a: u8,
    #[cfg_attr(debug_assertions, quorvec::varule(NameULE))]
    b: u8,
}

#[make_ule(OptionVariantULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum OptionVariant {
    A = 0,
    #[cfg_attr(any(), cfg_attr(debug_assertions, ::quorvec::derive(Debug)))]
    B = 1,
}

// The positions of a tuple struct's later fields would follow the configuration.
#[make_ule(PairULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct Pair(u8, #[cfg(debug_assertions)] u16, u32);

// In a configuration without any field the companion would have no bytes.
#[make_ule(AllConfiguredULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
struct AllConfigured {
    #[cfg(debug_assertions)]
    a: u8,
    #[cfg_attr(debug_assertions, cfg(any()))]
    b: u8,
}

fn main() {}
