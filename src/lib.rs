//! Proc macros for generating `ULE`, `VarULE` impls and types for the `quorvec` crate

// The four registrations. Each hands its streams to the C++ core through the
// bridge (src/bridge/), which holds everything else.

extern crate proc_macro;

mod bridge;

use bridge::abi::{QV_MACRO_MAKE_ULE, QV_MACRO_MAKE_VARULE, QV_MACRO_ULE, QV_MACRO_VARULE};
use bridge::expand;
use proc_macro::TokenStream;

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_derive(ULE)]
pub fn ule_derive(input: TokenStream) -> TokenStream {
    expand(QV_MACRO_ULE, TokenStream::new(), input)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_derive(VarULE)]
pub fn varule_derive(input: TokenStream) -> TokenStream {
    expand(QV_MACRO_VARULE, TokenStream::new(), input)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_attribute]
pub fn make_ule(attr: TokenStream, item: TokenStream) -> TokenStream {
    expand(QV_MACRO_MAKE_ULE, attr, item)
}

/// Full docs for this proc macro can be found on the [`quorvec`](https://docs.rs/quorvec) crate.
#[proc_macro_attribute]
pub fn make_varule(attr: TokenStream, item: TokenStream) -> TokenStream {
    expand(QV_MACRO_MAKE_VARULE, attr, item)
}
