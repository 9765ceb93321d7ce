// A refusal of a discriminant that reaches #[make_ule] as a macro_rules
// fragment, which arrives as one none-delimited group: the error points at
// the fragment `$e` in the macro's body, with the invocation noted, and not
// at the first token (`2`) of the expression the caller passed.
use quorvec_derive::make_ule;

macro_rules! one_byte_enum {
    ($name:ident, $ule:ident, $e:expr) => {
        #[make_ule($ule)]
        #[quorvec::skip_derive(QuorMapKV)]
        #[repr(u8)]
        #[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord)]
        enum $name {
            A = $e,
        }
    };
}

one_byte_enum!(Sum, SumULE, 2 + 3);

fn main() {}
