// The checks of #[make_varule] on the item as a whole. Each error replaces
// the whole output, so none of these items exists afterwards.
use quorvec_derive::make_varule;

#[make_varule(TypeParamULE)]
struct TypeParam<T> {
    a: T,
    b: String,
}

#[make_varule(TwoLifetimesULE)]
struct TwoLifetimes<'a, 'b> {
    a: &'a str,
    b: &'b str,
}

#[make_varule(ConstParamULE)]
struct ConstParam<'a, const N: usize> {
    a: &'a str,
}

// The generics are checked before the item attributes and the kind.
#[make_varule(GenericEnumULE)]
#[quorvec::nope]
enum GenericEnum<T> {
    A(T),
}

#[make_varule(BoundULE)]
struct Bound<'a: 'static> {
    a: &'a str,
}

// A colon alone counts as a bound.
#[make_varule(ColonULE)]
struct Colon<'a:> {
    a: &'a str,
}

// The kind and the field count are reported at the item as it stands
// without its quorvec attributes.
#[make_varule(EnumULE)]
#[quorvec::derive(Debug)]
pub enum Enum {
    A,
}

#[make_varule(UnionULE)]
union Union {
    a: u8,
}

#[make_varule(UnitULE)]
#[derive(Clone)]
struct Unit;

#[make_varule(BracesULE)]
struct Braces {}

#[make_varule(ParensULE)]
pub struct Parens();

// A tuple struct must end with its unsized fields: the error points at the
// first unsized one.
#[make_varule(MiddleULE)]
struct Middle<'a>(u8, &'a str, u16);

#[make_varule(FirstULE)]
struct First<'a>(
    #[doc = "the name"] Cow<'a, str>,
    u8,
    VarQuorVec<'a, str>,
);

fn main() {}
