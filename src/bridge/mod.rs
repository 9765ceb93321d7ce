//! The bridge between rustc and the C++ core (src/abi/abi.h): it flattens
//! token streams into the core's token table (`flatten`), calls
//! `qv_expand`, and builds the output from what the core returns
//! (`rebuild`): one source text that rustc lexes in a single call for the
//! generated code, with the user's own token trees and the tokens that carry
//! a user's span put in between. It knows nothing about structs, attributes
//! or messages.

pub mod abi;
mod flatten;
mod rebuild;

use proc_macro::TokenStream;
use std::os::raw::c_char;

use abi::{qv_expand, qv_free, QvResult, QvStream, QvToken};
use flatten::Flattener;
use rebuild::rebuild;

/// Runs macro `which` of the core on `args` and `item` and returns its output,
/// or panics with the core's message when a broken invariant ended the call.
pub fn expand(which: u32, args: TokenStream, item: TokenStream) -> TokenStream {
    // Both streams share one span table and one text buffer; each keeps its
    // own token table.
    let mut table = Flattener::new();
    let args_tokens = table.flatten(args);
    let item_tokens = table.flatten(item);
    let (spans, text, trees) = table.finish();

    let mut result = ResultGuard(QvResult {
        tokens: std::ptr::null_mut(),
        len: 0,
        text: std::ptr::null_mut(),
        text_len: 0,
        message: std::ptr::null_mut(),
        message_len: 0,
    });
    // SAFETY: both streams point into vectors and a string that outlive the
    // call and whose lengths are given exactly; `result.0` is a valid,
    // zeroed QvResult the core fills in. qv_expand never unwinds into Rust
    // (it catches every C++ exception, see abi/abi.h).
    let status = unsafe {
        qv_expand(
            which,
            stream_of(&args_tokens, &text),
            stream_of(&item_tokens, &text),
            &mut result.0,
        )
    };

    if status != 0 {
        // SAFETY: on failure the core stores message/message_len; the bytes
        // stay valid until qv_free, which runs when `result` drops, after
        // they were copied here.
        let message = String::from_utf8_lossy(unsafe {
            raw_slice(result.0.message as *const u8, result.0.message_len)
        })
        .into_owned();
        drop(result);
        panic!("{}", message);
    }

    // SAFETY: on success the core stores the output table and its text; both
    // stay valid until qv_free, which runs when `result` drops, after the
    // token stream below was built from them.
    let (tokens, out_text) = unsafe {
        (
            raw_slice(result.0.tokens as *const QvToken, result.0.len),
            raw_slice(result.0.text as *const u8, result.0.text_len),
        )
    };
    let output = rebuild(tokens, out_text, &spans, trees);
    drop(result);
    output
}

/// Owns a QvResult and releases it with qv_free when dropped, so the core's
/// buffers are freed on every path, a panic while rebuilding included.
struct ResultGuard(QvResult);

impl Drop for ResultGuard {
    fn drop(&mut self) {
        // SAFETY: the QvResult is either still zeroed or was filled in by
        // qv_expand; qv_free accepts both and is called exactly once.
        unsafe { qv_free(&mut self.0) }
    }
}

/// A QvStream view of a token table and the shared text buffer.
fn stream_of(tokens: &[QvToken], text: &str) -> QvStream {
    QvStream {
        tokens: tokens.as_ptr(),
        len: tokens.len(),
        text: text.as_ptr() as *const c_char,
        text_len: text.len(),
    }
}

/// The slice of `len` elements at `ptr`; empty when `len` is 0, whatever
/// `ptr` is (the core may hand back null for an empty buffer).
///
/// SAFETY: when `len` is nonzero, `ptr` must point to `len` initialised
/// elements that stay valid and unmodified for the chosen lifetime.
unsafe fn raw_slice<'a, T>(ptr: *const T, len: usize) -> &'a [T] {
    if len == 0 || ptr.is_null() {
        &[]
    } else {
        std::slice::from_raw_parts(ptr, len)
    }
}
