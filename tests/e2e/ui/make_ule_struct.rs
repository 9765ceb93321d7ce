// The dispatch and struct-form errors of #[make_ule].
use quorvec_derive::make_ule;

// Generics, of any kind, replace the whole output.
#[make_ule(TypeParamULE)]
struct TypeParam<T>(T);

#[make_ule(LifetimeULE)]
#[quorvec::derive(Debug)]
struct Lifetime<'a> {
    a: &'a u8,
}

#[make_ule(ConstParamULE)]
#[repr(u8)]
enum ConstParam<const N: usize> {
    A = 0,
}

// A union is refused at the item as it stands without its quorvec attributes.
#[make_ule(UnionULE)]
#[quorvec::derive(Debug)]
union Union {
    a: u8,
}

// A struct without fields: the error sits beside the item, which stays.
#[make_ule(UnitULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[derive(Clone, Copy)]
struct Unit;

#[make_ule(BracesULE)]
#[quorvec::skip_derive(QuorMapKV)]
pub struct Braces {}

#[make_ule(ParensULE)]
#[quorvec::skip_derive(QuorMapKV)]
struct Parens();

fn main() {
    let _ = Unit.clone();
    let _ = Braces {};
    let _ = Parens();
}
