//! A UTF-8 validator for the string data of a `VarQuorSlice<str>`.
//!
//! `core::str::from_utf8` is fast on ASCII but decodes text with frequent
//! multi-byte characters one character at a time, which made validating a
//! vector of short mixed-script strings slow (BENCHMARKS.md, section 4). Two
//! validators here accept exactly the byte strings that `from_utf8` accepts
//! (checked against it exhaustively in the tests, `tests.rs`, and on every
//! call in debug builds), and skip ASCII 64 bytes at a time:
//!
//! - on x86_64, for inputs of 64 bytes or more, an SSE2 one that checks 16
//!   bytes at a time with no branch on the bytes: the byte classes are
//!   compared lane by lane, and each byte is checked against the three
//!   before it (see [`sse2`]);
//! - for shorter inputs and on every other target, a table-driven
//!   automaton, one table load and one shift per byte with no branch on the
//!   byte, over the 16-byte blocks that are not ASCII.
//!
//! Both also tell whether the text is all ASCII, where every position is a
//! character boundary.

mod portable;
#[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
mod sse2;
#[cfg(test)]
mod tests;

pub(crate) use portable::classify_portable;
#[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
use portable::{is_ascii_words, BLOCK};

/// What a byte string is as text.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Text {
    /// Not valid UTF-8.
    Invalid,
    /// ASCII only, so every position is a character boundary.
    Ascii,
    /// Valid UTF-8 with at least one multi-byte character.
    Utf8,
}

/// Classifies `bytes`, fewer than 16 of them, as text: an ASCII test of at
/// most two words (or of each byte, below 8), and the automaton only when it
/// fails. Many strings in records are this short.
#[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
#[inline]
fn classify_short(bytes: &[u8]) -> Text {
    debug_assert!(bytes.len() < BLOCK);
    let ascii = if bytes.len() >= 8 {
        // Two words that overlap when there are fewer than 16 bytes.
        is_ascii_words::<8>(bytes, 0) && is_ascii_words::<8>(bytes, bytes.len() - 8)
    } else {
        bytes.iter().fold(0, |any, &byte| any | byte) < 0x80
    };
    if ascii {
        Text::Ascii
    } else {
        classify_portable(bytes)
    }
}

/// Classifies `bytes` as text, with the fastest validator of this target.
#[inline]
pub(crate) fn classify(bytes: &[u8]) -> Text {
    #[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
    let text = sse2::classify(bytes);
    #[cfg(not(all(target_arch = "x86_64", target_feature = "sse2")))]
    let text = classify_portable(bytes);
    debug_assert_eq!(text != Text::Invalid, core::str::from_utf8(bytes).is_ok());
    debug_assert_eq!(text == Text::Ascii, bytes.is_ascii());
    text
}

/// Whether `bytes` is valid UTF-8.
pub(crate) fn is_valid_utf8(bytes: &[u8]) -> bool {
    classify(bytes) != Text::Invalid
}
