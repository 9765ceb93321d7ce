// A struct without an unsized field: the reason the last field is not one,
// at the last field. Only the last field's reason is given. Each error
// replaces the whole output.
use quorvec_derive::make_varule;

#[make_varule(AllSizedULE)]
struct AllSized {
    a: Cow<'static, String>,
    b: u32,
}

#[make_varule(ArrayULE)]
struct Array {
    a: u8,
    pub b: [u8; 4],
}

#[make_varule(ArrayWithVaruleULE)]
struct ArrayWithVarule(u8, #[quorvec::varule(BytesULE)] [u8; 4]);

#[make_varule(QualifiedULE)]
struct Qualified {
    a: std::borrow::Cow<'static, str>,
}

#[make_varule(NoLifetimeULE)]
struct NoLifetime {
    a: Cow<str>,
}

#[make_varule(FormatArgumentULE)]
struct FormatArgument {
    a: VarQuorVec<'static, str, Index32>,
}

#[make_varule(TwoLifetimesULE)]
struct TwoLifetimes {
    a: Cow<'static, 'static, str>,
}

#[make_varule(ParenthesisedULE)]
struct Parenthesised {
    a: Fn(u8) -> u8,
}

#[make_varule(CowStringULE)]
struct CowString {
    a: Cow<'static, String>,
}

#[make_varule(VarQuorCowPathULE)]
struct VarQuorCowPath {
    a: VarQuorCow<'static, ::str>,
}

#[make_varule(BoxTupleULE)]
struct BoxTuple {
    a: Box<(u8, u8)>,
}

#[make_varule(RefArrayULE)]
struct RefArray {
    a: &'static [u8; 4],
}

#[make_varule(RefStringULE)]
struct RefString(u8, &'static String);

fn main() {}
