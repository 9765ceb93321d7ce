//! A UTF-8 validator for the string data of a `VarQuorSlice<str>`.
//!
//! `core::str::from_utf8` is fast on ASCII but decodes text with frequent
//! multi-byte characters one character at a time, which made validating a
//! vector of short mixed-script strings run at well under 1 GB/s. This
//! validator runs a table-driven automaton, one table load and one shift per
//! byte with no branch on the byte, and skips 8 ASCII bytes at a time; it
//! accepts exactly the byte strings that `from_utf8` accepts (checked against
//! it exhaustively in the tests below, and on every call in debug builds).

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

#[inline(always)]
fn step(state: u64, byte: u8) -> u64 {
    (TRANSITIONS[usize::from(byte)] >> state) & 63
}

/// Whether `bytes` is valid UTF-8.
pub(crate) fn is_valid_utf8(bytes: &[u8]) -> bool {
    let mut state = ACCEPT;
    let mut chunks = bytes.chunks_exact(8);
    for chunk in &mut chunks {
        let mut word = [0u8; 8];
        word.copy_from_slice(chunk);
        if state == ACCEPT && u64::from_ne_bytes(word) & 0x8080_8080_8080_8080 == 0 {
            continue;
        }
        for &byte in chunk {
            state = step(state, byte);
        }
    }
    for &byte in chunks.remainder() {
        state = step(state, byte);
    }
    let valid = state == ACCEPT;
    debug_assert_eq!(valid, core::str::from_utf8(bytes).is_ok());
    valid
}

#[cfg(test)]
mod tests {
    use super::is_valid_utf8;

    #[test]
    #[cfg_attr(miri, ignore = "16 million inputs")]
    fn agrees_with_the_standard_library_on_every_string_of_up_to_3_bytes() {
        for a in 0..=255u8 {
            for b in 0..=255u8 {
                for c in 0..=255u8 {
                    let bytes = [a, b, c];
                    // The shorter prefixes only once per prefix.
                    let shortest = match (b, c) {
                        (0, 0) => 1,
                        (_, 0) => 2,
                        _ => 3,
                    };
                    for len in shortest..=3 {
                        let input = &bytes[..len];
                        assert_eq!(
                            is_valid_utf8(input),
                            core::str::from_utf8(input).is_ok(),
                            "{input:02X?}"
                        );
                    }
                }
            }
        }
    }

    /// Bytes at every edge of the classes that the grammar tells apart.
    const EDGES: [u8; 22] = [
        0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
        0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5,
    ];

    #[test]
    fn agrees_with_the_standard_library_on_longer_strings() {
        // Every first byte followed by three or four edge bytes, alone and
        // after ASCII that fills a whole 8-byte word and part of another.
        for a in 0..=255u8 {
            for &b in &EDGES {
                for &c in &EDGES {
                    for &d in &EDGES {
                        for &e in &[0x41, 0x80] {
                            let mut input = b"abcdefghij".to_vec();
                            input.extend_from_slice(&[a, b, c, d, e]);
                            for (start, end) in [(10, 14), (10, 15), (3, 15), (0, 15)] {
                                let input = &input[start..end];
                                assert_eq!(
                                    is_valid_utf8(input),
                                    core::str::from_utf8(input).is_ok(),
                                    "{input:02X?}"
                                );
                            }
                        }
                    }
                }
            }
        }
        let text = "ascii, é, ü, ß, €, 中文, 🦀, \u{10FFFF}, \u{D7FF}, \u{E000} ".repeat(20);
        assert!(is_valid_utf8(text.as_bytes()));
        for cut in 0..text.len() {
            assert_eq!(
                is_valid_utf8(&text.as_bytes()[..cut]),
                text.is_char_boundary(cut),
                "cut at {cut}"
            );
        }
    }
}
