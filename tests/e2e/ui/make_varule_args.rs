// A malformed argument gives only the parser's error: the item is gone.
use quorvec_derive::make_varule;

#[make_varule]
struct NoArgument<'a>(&'a str);

#[make_varule(A, B)]
struct TwoArguments<'a>(&'a str);

#[make_varule(FooULE,)]
struct TrailingComma<'a>(&'a str);

#[make_varule(struct)]
struct Keyword<'a>(&'a str);

fn main() {}
