// A malformed argument gives only the parser's error: the item is gone.
use quorvec_derive::make_ule;

#[make_ule]
struct NoArgument(u8);

#[make_ule(A, B)]
struct TwoArguments(u8);

#[make_ule(FooULE,)]
struct TrailingComma(u8);

#[make_ule(struct)]
struct Keyword(u8);

fn main() {}
