// The enum-form errors of #[make_ule]. The enum itself is still emitted.
use quorvec_derive::make_ule;

#[make_ule(NoReprULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[derive(Clone, Copy)]
enum NoRepr {
    A = 0,
}

#[make_ule(ReprCULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(C)]
enum ReprC {
    A = 0,
}

#[make_ule(EmptyULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum Empty {}

#[make_ule(TupleVariantULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum TupleVariant {
    A = 0,
    B(u8) = 1,
}

#[make_ule(StructVariantULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum StructVariant {
    A { x: u8 },
}

#[make_ule(ImplicitULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum Implicit {
    A = 0,
    B,
}

const X: u8 = 1;

#[make_ule(ConstantULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum Constant {
    A = X,
}

#[make_ule(ArithmeticULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum Arithmetic {
    A = 1 + 1,
}

#[make_ule(TooWideULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum TooWide {
    A = 18446744073709551616,
}

#[make_ule(TooLargeULE)]
#[quorvec::skip_derive(QuorMapKV)]
#[repr(u8)]
enum TooLarge {
    A = 1,
    /// Documented.
    B = 256,
}

fn main() {
    let _ = NoRepr::A.clone();
}
