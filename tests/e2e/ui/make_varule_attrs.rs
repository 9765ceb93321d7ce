// The quorvec:: attribute errors of #[make_varule], on the item and on the
// fields. Each one replaces the whole output.
use quorvec_derive::make_varule;

#[make_varule(MalformedDeriveULE)]
#[quorvec::derive]
struct MalformedDerive<'a>(&'a str);

#[make_varule(MalformedSkipULE)]
#[quorvec::skip_derive = "Ord"]
struct MalformedSkip<'a>(&'a str);

#[make_varule(MalformedFormatULE)]
#[quorvec::format]
struct MalformedFormat<'a>(&'a str);

#[make_varule(TwoFormatsULE)]
#[quorvec::format(A)]
#[quorvec::format(B)]
struct TwoFormats<'a>(&'a str);

#[make_varule(LeftoverULE)]
#[derive(Clone)]
#[quorvec::varule(NameULE)]
struct Leftover<'a>(&'a str);

#[make_varule(UnknownDeriveULE)]
#[quorvec::derive(Debug, Clone)]
struct UnknownDerive<'a>(&'a str);

#[make_varule(UnknownSkipULE)]
#[quorvec::skip_derive(ToOwned, From, Hash)]
struct UnknownSkip<'a>(&'a str);

// The item attributes are read before the lifetime bounds are checked.
#[make_varule(BeforeBoundsULE)]
#[quorvec::derive(Nope)]
struct BeforeBounds<'a: 'a>(&'a str);

#[make_varule(FieldLeftoverULE)]
struct FieldLeftover<'a> {
    #[doc = "a"]
    #[quorvec::derive(Debug)]
    a: &'a str,
}

#[make_varule(TwoNamesULE)]
struct TwoNames<'a> {
    #[quorvec::varule(AULE, BULE)]
    a: &'a str,
}

#[make_varule(MalformedVaruleULE)]
struct MalformedVarule<'a> {
    #[quorvec::varule = "AULE"]
    a: &'a str,
}

// Every field's attributes are checked before any field is classified.
#[make_varule(LateFieldULE)]
struct LateField {
    a: u32,
    #[quorvec::format(Index32)]
    b: u8,
}

fn main() {}
