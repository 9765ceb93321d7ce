// A struct whose unsized fields could all be borrowed, but that has no
// lifetime: the QuorFrom error stands in place of the conversion impls, at
// the item, and everything else is still generated. (Ordering would need the
// conversion, so it is skipped here.)
use quorvec::ule::encode_varule_to_box;
use quorvec_derive::make_varule;

#[make_varule(StaticULE)]
#[quorvec::skip_derive(Ord)]
#[derive(Debug)]
struct Static {
    a: u8,
    b: &'static str,
}

fn main() {
    let boxed: Box<StaticULE> = encode_varule_to_box(&Static { a: 1, b: "b" });
    let _ = &boxed.b;
}
