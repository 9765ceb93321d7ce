//! The portable validator: a table-driven automaton over the blocks that
//! are not ASCII, and the word-at-a-time ASCII test around it.

use super::Text;

/// The states of the automaton, each stored as its own bit offset (a multiple
/// of 6) into a row of [`TRANSITIONS`].
const ACCEPT: u64 = 0;
const REJECT: u64 = 6;
/// One continuation byte (`80..=BF`) is still needed.
const NEED_1: u64 = 12;
/// Two continuation bytes are still needed.
const NEED_2: u64 = 18;
/// Three continuation bytes are still needed.
const NEED_3: u64 = 24;
/// After `E0`: the next byte is `A0..=BF` (no overlong 3-byte forms).
const AFTER_E0: u64 = 30;
/// After `ED`: the next byte is `80..=9F` (no surrogates).
const AFTER_ED: u64 = 36;
/// After `F0`: the next byte is `90..=BF` (no overlong 4-byte forms).
const AFTER_F0: u64 = 42;
/// After `F4`: the next byte is `80..=8F` (nothing above U+10FFFF).
const AFTER_F4: u64 = 48;

/// The state after `byte` in `state`, as the UTF-8 grammar (RFC 3629) says.
const fn next_state(state: u64, byte: u8) -> u64 {
    let continuation = matches!(byte, 0x80..=0xBF);
    match state {
        ACCEPT => match byte {
            0x00..=0x7F => ACCEPT,
            0xC2..=0xDF => NEED_1,
            0xE0 => AFTER_E0,
            0xE1..=0xEC | 0xEE..=0xEF => NEED_2,
            0xED => AFTER_ED,
            0xF0 => AFTER_F0,
            0xF1..=0xF3 => NEED_3,
            0xF4 => AFTER_F4,
            _ => REJECT,
        },
        NEED_1 if continuation => ACCEPT,
        NEED_2 if continuation => NEED_1,
        NEED_3 if continuation => NEED_2,
        AFTER_E0 if matches!(byte, 0xA0..=0xBF) => NEED_1,
        AFTER_ED if matches!(byte, 0x80..=0x9F) => NEED_1,
        AFTER_F0 if matches!(byte, 0x90..=0xBF) => NEED_2,
        AFTER_F4 if matches!(byte, 0x80..=0x8F) => NEED_2,
        _ => REJECT,
    }
}

/// Row `byte` holds, at bit offset `s` for every state `s`, the 6-bit state
/// that follows `byte` in state `s`.
const TRANSITIONS: [u64; 256] = {
    let mut table = [0u64; 256];
    let mut byte = 0;
    while byte < 256 {
        let mut state = ACCEPT;
        while state <= AFTER_F4 {
            table[byte] |= next_state(state, byte as u8) << state;
            state += 6;
        }
        byte += 1;
    }
    table
};

/// The state after `byte` in `state`.
///
/// Only the low 6 bits of a state are meaningful: `wrapping_shr` uses only
/// those of its count, so the bits above may hold anything, and one shift
/// per byte is the whole chain of dependent operations from byte to byte.
#[inline(always)]
fn step(state: u64, byte: u8) -> u64 {
    TRANSITIONS[usize::from(byte)].wrapping_shr(state as u32)
}

/// The number of bytes that the portable ASCII test looks at at once.
pub(super) const BLOCK: usize = 16;

const HIGH_BITS: u64 = 0x8080_8080_8080_8080;

/// Whether the `N` bytes at `at` in `bytes` are ASCII, 8 bytes at a time in
/// a `u64`.
#[inline(always)]
pub(super) fn is_ascii_words<const N: usize>(bytes: &[u8], at: usize) -> bool {
    let block: &[u8; N] = bytes[at..at + N].try_into().unwrap();
    let mut any = 0;
    for word in block.chunks_exact(8) {
        any |= u64::from_ne_bytes(word.try_into().unwrap());
    }
    any & HIGH_BITS == 0
}

/// Classifies `bytes` as text with the automaton, which runs over every
/// 16-byte block that is not ASCII or that a character still open continues
/// into; the ASCII blocks between characters are only tested, four blocks at
/// a time in long runs. Used on targets without SSE2, and callable on every
/// target so that tests check it there too.
pub(crate) fn classify_portable(bytes: &[u8]) -> Text {
    let mut state = ACCEPT;
    let mut non_ascii = false;
    let mut at = 0;
    while bytes.len() - at >= BLOCK {
        if state & 63 == ACCEPT {
            while bytes.len() - at >= 4 * BLOCK && is_ascii_words::<{ 4 * BLOCK }>(bytes, at) {
                at += 4 * BLOCK;
            }
            if bytes.len() - at < BLOCK {
                break;
            }
            if is_ascii_words::<BLOCK>(bytes, at) {
                at += BLOCK;
                continue;
            }
        }
        non_ascii = true;
        for &byte in &bytes[at..at + BLOCK] {
            state = step(state, byte);
        }
        if state & 63 == REJECT {
            return Text::Invalid;
        }
        at += BLOCK;
    }
    for &byte in &bytes[at..] {
        non_ascii |= byte >= 0x80;
        state = step(state, byte);
    }
    if state & 63 != ACCEPT {
        Text::Invalid
    } else if non_ascii {
        Text::Utf8
    } else {
        Text::Ascii
    }
}
