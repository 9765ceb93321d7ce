//! A UTF-8 validator for the string data of a `VarQuorSlice<str>`.
//!
//! `core::str::from_utf8` is fast on ASCII but decodes text with frequent
//! multi-byte characters one character at a time, which made validating a
//! vector of short mixed-script strings run at well under 1 GB/s. Two
//! validators here accept exactly the byte strings that `from_utf8` accepts
//! (checked against it exhaustively in the tests below, and on every call in
//! debug builds), and skip ASCII 64 bytes at a time:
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

/// The number of bytes that the portable ASCII test looks at at once.
const BLOCK: usize = 16;

const HIGH_BITS: u64 = 0x8080_8080_8080_8080;

/// Whether the `N` bytes at `at` in `bytes` are ASCII, 8 bytes at a time in
/// a `u64`.
#[inline(always)]
fn is_ascii_words<const N: usize>(bytes: &[u8], at: usize) -> bool {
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

#[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
mod sse2 {
    //! UTF-8 validation 16 bytes at a time with SSE2.
    //!
    //! A byte string is valid UTF-8 exactly when, for every position `j`
    //! (bytes before the start and after the end counting as ASCII):
    //!
    //! 1. byte `j` is not `C0`, `C1` or `F5..=FF`;
    //! 2. byte `j` is a continuation byte (`80..=BF`) exactly when byte
    //!    `j - 1` starts a sequence of 2 or more bytes (`C0..`), or byte
    //!    `j - 2` one of 3 or more (`E0..`), or byte `j - 3` one of 4
    //!    (`F0..`); this makes every sequence as long as its first byte says;
    //! 3. after `E0` comes `A0..=BF` (no overlong 3-byte form), after `ED`
    //!    `80..=9F` (no surrogate), after `F0` `90..=BF` (no overlong 4-byte
    //!    form), after `F4` `80..=8F` (nothing past U+10FFFF).
    //!
    //! Every condition is a lane-wise comparison of a block of 16 bytes and
    //! of the 16 bytes 1, 2 or 3 positions before it; violations are ORed
    //! into one error vector, tested once at the end.

    use core::arch::x86_64::{
        __m128i, _mm_and_si128, _mm_andnot_si128, _mm_cmpeq_epi8, _mm_cmpgt_epi8, _mm_loadu_si128,
        _mm_max_epu8, _mm_movemask_epi8, _mm_or_si128, _mm_set1_epi8, _mm_setr_epi8,
        _mm_setzero_si128, _mm_slli_si128, _mm_subs_epu8, _mm_xor_si128,
    };

    use super::Text;

    /// Classifies `bytes` as text.
    #[inline]
    pub(super) fn classify(bytes: &[u8]) -> Text {
        if bytes.len() < 16 {
            return super::classify_short(bytes);
        }
        if bytes.len() < 64 {
            // Below one run of 64 bytes, setting up the vector checks costs
            // more than the automaton's steps.
            return super::classify_portable(bytes);
        }
        // SAFETY: SSE2 is enabled for the whole target (the `cfg` of this
        // module), so the processor has it.
        unsafe { classify_sse2(bytes) }
    }

    /// Loads the 16 bytes of `block`.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn load(block: &[u8; 16]) -> __m128i {
        // SAFETY: `block` is 16 readable bytes, and `_mm_loadu_si128` reads
        // exactly 16 bytes at any address (no alignment needed).
        unsafe { _mm_loadu_si128(block.as_ptr().cast()) }
    }

    /// The 16 bytes at `at` in `bytes`.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn load_at(bytes: &[u8], at: usize) -> __m128i {
        load(bytes[at..at + 16].try_into().unwrap())
    }

    /// The four blocks of 16 bytes of the 64 at `at` in `bytes`.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn load_4(bytes: &[u8], at: usize) -> [__m128i; 4] {
        let chunk: &[u8; 64] = bytes[at..at + 64].try_into().unwrap();
        let block = |i: usize| load(chunk[16 * i..16 * i + 16].try_into().unwrap());
        [block(0), block(1), block(2), block(3)]
    }

    /// The OR of four blocks.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn or_4([a, b, c, d]: [__m128i; 4]) -> __m128i {
        _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))
    }

    #[inline]
    #[target_feature(enable = "sse2")]
    fn splat(byte: u8) -> __m128i {
        _mm_set1_epi8(byte as i8)
    }

    /// The bytes 1, 2 and 3 positions before each lane of the block `x` at
    /// `at` in `bytes`, which is either the first block (before which come
    /// only ASCII bytes) or a block with 3 bytes or more before it.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn before(bytes: &[u8], at: usize, x: __m128i) -> [__m128i; 3] {
        if at == 0 {
            [
                _mm_slli_si128::<1>(x),
                _mm_slli_si128::<2>(x),
                _mm_slli_si128::<3>(x),
            ]
        } else {
            [
                load_at(bytes, at - 1),
                load_at(bytes, at - 2),
                load_at(bytes, at - 3),
            ]
        }
    }

    /// The violations of the conditions above in the block `x`, given the
    /// bytes [`before`] it.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn violations(x: __m128i, [before_1, before_2, before_3]: [__m128i; 3]) -> __m128i {
        // Condition 2. A saturating subtraction is non-zero exactly for the
        // bytes above its operand; the results are at most 0x40, so positive
        // as signed bytes.
        let starts = _mm_or_si128(
            _mm_or_si128(
                _mm_subs_epu8(before_1, splat(0xBF)),
                _mm_subs_epu8(before_2, splat(0xDF)),
            ),
            _mm_subs_epu8(before_3, splat(0xEF)),
        );
        let must_continue = _mm_cmpgt_epi8(starts, _mm_setzero_si128());
        // As signed bytes, the continuation bytes are the ones below 0xC0.
        let continues = _mm_cmpgt_epi8(splat(0xC0), x);
        let structure = _mm_xor_si128(must_continue, continues);
        // Condition 1.
        let forbidden = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_and_si128(x, splat(0xFE)), splat(0xC0)),
            _mm_subs_epu8(x, splat(0xF4)),
        );
        // Condition 3. As signed bytes, `80..=9F` are the ones below 0xA0,
        // and `80..=8F` the ones below 0x90.
        let below_a0 = _mm_cmpgt_epi8(splat(0xA0), x);
        let below_90 = _mm_cmpgt_epi8(splat(0x90), x);
        let ranges = _mm_or_si128(
            _mm_or_si128(
                _mm_and_si128(_mm_cmpeq_epi8(before_1, splat(0xE0)), below_a0),
                _mm_andnot_si128(below_a0, _mm_cmpeq_epi8(before_1, splat(0xED))),
            ),
            _mm_or_si128(
                _mm_and_si128(_mm_cmpeq_epi8(before_1, splat(0xF0)), below_90),
                _mm_andnot_si128(below_90, _mm_cmpeq_epi8(before_1, splat(0xF4))),
            ),
        );
        _mm_or_si128(structure, _mm_or_si128(forbidden, ranges))
    }

    /// The bytes of `x` (as lanes of `FF`) that only the full check of
    /// [`violations`] handles: the first bytes of the sequences with a
    /// limited second byte (`E0`, `ED`, `F0..=F4`) and of no sequence
    /// (`C0`, `C1`, `F5..=FF`). Text with none of them (most text in most
    /// scripts, all of it below U+10000) takes [`common_violations`].
    #[inline]
    #[target_feature(enable = "sse2")]
    fn rare(x: __m128i) -> __m128i {
        let four_bytes_or_more = _mm_cmpeq_epi8(_mm_max_epu8(x, splat(0xF0)), x);
        let overlong_2 = _mm_cmpeq_epi8(_mm_and_si128(x, splat(0xFE)), splat(0xC0));
        let limited_3 = _mm_or_si128(
            _mm_cmpeq_epi8(x, splat(0xE0)),
            _mm_cmpeq_epi8(x, splat(0xED)),
        );
        _mm_or_si128(four_bytes_or_more, _mm_or_si128(overlong_2, limited_3))
    }

    /// [`violations`] where neither `x` nor the three bytes before it hold
    /// a [`rare`] byte: conditions 1 and 3 then hold, and no sequence is 4
    /// bytes long, so condition 2 is all there is to check.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn common_violations(x: __m128i, [before_1, before_2, _]: [__m128i; 3]) -> __m128i {
        let starts = _mm_or_si128(
            _mm_subs_epu8(before_1, splat(0xBF)),
            _mm_subs_epu8(before_2, splat(0xDF)),
        );
        let must_continue = _mm_cmpgt_epi8(starts, _mm_setzero_si128());
        let continues = _mm_cmpgt_epi8(splat(0xC0), x);
        _mm_xor_si128(must_continue, continues)
    }

    /// The violations after the block `prev` when ASCII or the end follows
    /// it: a sequence that starts in the last three bytes of `prev` and
    /// needs more bytes than `prev` has left.
    #[inline]
    #[target_feature(enable = "sse2")]
    fn unfinished(prev: __m128i) -> __m128i {
        // Byte 13 must be below F0, byte 14 below E0, byte 15 below C0.
        let limits = _mm_setr_epi8(
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            -1,
            0xEF_u8 as i8,
            0xDF_u8 as i8,
            0xBF_u8 as i8,
        );
        _mm_subs_epu8(prev, limits)
    }

    /// Classifies `bytes`, at least 64 of them, as text.
    #[target_feature(enable = "sse2")]
    fn classify_sse2(bytes: &[u8]) -> Text {
        let mut errors = _mm_setzero_si128();
        let mut high = _mm_setzero_si128();
        // Whether the 64 bytes before `at` hold a rare byte (so maybe in
        // their last three).
        let mut rare_before = false;
        let mut at = 0;
        while bytes.len() - at >= 64 {
            let blocks = load_4(bytes, at);
            let any = or_4(blocks);
            if _mm_movemask_epi8(any) == 0 {
                // A run of ASCII: only a sequence left unfinished before it
                // is an error, and nothing else needs to be kept while the
                // run lasts.
                if at > 0 {
                    errors = _mm_or_si128(errors, unfinished(load_at(bytes, at - 16)));
                }
                at += 64;
                while bytes.len() - at >= 64 && _mm_movemask_epi8(or_4(load_4(bytes, at))) == 0 {
                    at += 64;
                }
                rare_before = false;
                continue;
            }
            high = _mm_or_si128(high, any);
            let rare_here = _mm_movemask_epi8(or_4(blocks.map(|x| rare(x)))) != 0;
            let mut found = [_mm_setzero_si128(); 4];
            if rare_here || rare_before {
                for i in 0..4 {
                    found[i] = violations(blocks[i], before(bytes, at + 16 * i, blocks[i]));
                }
            } else {
                for i in 0..4 {
                    found[i] = common_violations(blocks[i], before(bytes, at + 16 * i, blocks[i]));
                }
            }
            errors = _mm_or_si128(errors, or_4(found));
            rare_before = rare_here;
            at += 64;
        }
        while bytes.len() - at >= 16 {
            let x = load_at(bytes, at);
            high = _mm_or_si128(high, x);
            errors = _mm_or_si128(errors, violations(x, before(bytes, at, x)));
            at += 16;
        }
        let last = bytes.len() - 16;
        if at < bytes.len() {
            // The last 16 bytes, some of them checked already (which changes
            // nothing).
            let x = load_at(bytes, last);
            high = _mm_or_si128(high, x);
            errors = _mm_or_si128(errors, violations(x, before(bytes, last, x)));
        }
        errors = _mm_or_si128(errors, unfinished(load_at(bytes, last)));
        let zero = _mm_setzero_si128();
        if _mm_movemask_epi8(_mm_cmpeq_epi8(errors, zero)) != 0xFFFF {
            Text::Invalid
        } else if _mm_movemask_epi8(high) != 0 {
            Text::Utf8
        } else {
            Text::Ascii
        }
    }
}

/// Whether `bytes` is valid UTF-8.
pub(crate) fn is_valid_utf8(bytes: &[u8]) -> bool {
    classify(bytes) != Text::Invalid
}

#[cfg(test)]
mod tests {
    use super::{classify, classify_portable, Text};

    /// Whether `bytes` is valid UTF-8, by every validator here: the portable
    /// one, the SSE2 one on x86_64, and the one chosen for the target, which
    /// must agree, and classify as ASCII exactly the ASCII strings.
    fn is_valid_utf8(bytes: &[u8]) -> bool {
        let text = classify_portable(bytes);
        #[cfg(all(target_arch = "x86_64", target_feature = "sse2"))]
        assert_eq!(super::sse2::classify(bytes), text, "SSE2: {bytes:02X?}");
        assert_eq!(classify(bytes), text, "{bytes:02X?}");
        assert_eq!(super::is_valid_utf8(bytes), text != Text::Invalid);
        assert_eq!(text == Text::Ascii, bytes.is_ascii(), "{bytes:02X?}");
        text != Text::Invalid
    }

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
                    // Inside blocks of 16 bytes, for the validators that
                    // take them: cut by the end of the first block, and at
                    // the end of the input. ASCII bytes all behave alike, so
                    // one of them stands for all here.
                    if [a, b, c].iter().all(|&byte| byte >= 0x80 || byte == b'A') {
                        for at in [14, 29] {
                            let mut input = [b'x'; 32];
                            input[at..at + 3].copy_from_slice(&bytes);
                            assert_eq!(
                                is_valid_utf8(&input),
                                core::str::from_utf8(&input).is_ok(),
                                "{input:02X?}"
                            );
                        }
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

    /// Compares the validator with the standard library on `input`.
    fn check(input: &[u8]) {
        assert_eq!(
            is_valid_utf8(input),
            core::str::from_utf8(input).is_ok(),
            "{input:02X?}"
        );
    }

    #[test]
    fn agrees_with_the_standard_library_on_4_byte_sequences_across_8_byte_words() {
        // Every continuation byte and one or two bytes of each other class.
        let mut others: Vec<u8> = (0x80..=0xBF).collect();
        others.extend_from_slice(&[0x00, 0x41, 0x7F, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF]);
        // Every 4-byte string of a 4-byte lead and three such bytes (so every
        // supplementary character, and many ways to break one), inside the
        // first word or cut by its end after 1, 2 or 3 bytes, then ASCII.
        let mut buffer = [b'x'; 24];
        for a in 0xF0..=0xF4u8 {
            for &b in &others {
                for &c in &others {
                    for &d in &others {
                        for offset in [0, 5, 6, 7] {
                            buffer.fill(b'x');
                            buffer[offset..offset + 4].copy_from_slice(&[a, b, c, d]);
                            check(&buffer);
                            check(&buffer[..offset + 4]);
                        }
                    }
                }
            }
        }
        // A sequence still open at the end of a word, then a whole ASCII
        // word, then the bytes that would complete the sequence: the ASCII
        // word must not be skipped as if no sequence were open.
        let mut open = Vec::new();
        for a in 0x80..=0xFFu8 {
            open.push(vec![a]);
            for &b in &others {
                open.push(vec![a, b]);
                for c in [0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0x41, 0xC2] {
                    open.push(vec![a, b, c]);
                }
            }
        }
        let rests: [&[u8]; 10] = [
            &[],
            &[0x80],
            &[0x80, 0x80],
            &[0x80, 0x80, 0x80],
            &[0x90],
            &[0x90, 0x80],
            &[0x90, 0x80, 0x80],
            &[0xA0],
            &[0xA0, 0x80],
            &[0xA0, 0x80, 0x80],
        ];
        let mut input = Vec::with_capacity(24);
        for head in &open {
            for rest in rests {
                input.clear();
                input.resize(8 - head.len(), b'x');
                input.extend_from_slice(head);
                input.extend_from_slice(b"abcdefgh");
                input.extend_from_slice(rest);
                check(&input);
            }
        }
    }

    /// Short sequences, valid and invalid, of every kind that the validators
    /// tell apart.
    const PIECES: &[&[u8]] = &[
        b"A",
        &[0x7F],
        "é".as_bytes(),
        &[0xC2, 0x80],
        &[0xDF, 0xBF],
        "€".as_bytes(),
        &[0xE0, 0xA0, 0x80],
        &[0xED, 0x9F, 0xBF],
        &[0xEE, 0x80, 0x80],
        &[0xEF, 0xBF, 0xBF],
        "🦀".as_bytes(),
        &[0xF0, 0x90, 0x80, 0x80],
        &[0xF4, 0x8F, 0xBF, 0xBF],
        // Invalid: a lone continuation byte, overlong forms, a surrogate,
        // past U+10FFFF, bytes that never occur, cut sequences, a sequence
        // with a continuation too many.
        &[0x80],
        &[0xBF],
        &[0xC0, 0x80],
        &[0xC1, 0xBF],
        &[0xE0, 0x9F, 0xBF],
        &[0xED, 0xA0, 0x80],
        &[0xF0, 0x8F, 0xBF, 0xBF],
        &[0xF4, 0x90, 0x80, 0x80],
        &[0xF5, 0x80, 0x80, 0x80],
        &[0xFF],
        &[0xC3],
        &[0xE2, 0x82],
        &[0xF0, 0x9F, 0xA6],
        &[0xC3, 0xA9, 0xA9],
        &[0xE2, 0x82, 0xAC, 0x80],
    ];

    #[test]
    fn agree_with_the_standard_library_at_every_position_and_length_around_ascii_transitions() {
        // Each piece at every position from 0 to 64 in ASCII, then ASCII or
        // multi-byte text after it, cut at every length: every place of the
        // piece in a block of 16 and a run of 64, and every way for the
        // input to end there.
        for piece in PIECES {
            for after in ["", "é", "ab€cdé"] {
                for at in 0..=64 {
                    let mut input = vec![b'q'; at];
                    input.extend_from_slice(piece);
                    while input.len() < 80 {
                        input.extend_from_slice(if after.is_empty() {
                            b"z"
                        } else {
                            after.as_bytes()
                        });
                    }
                    for len in 0..=input.len() {
                        check(&input[..len]);
                    }
                }
            }
        }
        // Each piece across the end of the first run of 64 bytes, with more
        // than 64 bytes after it: what the first 64 bytes end with decides
        // how the next 64 are checked.
        for piece in PIECES {
            for after in ["z", "é"] {
                for at in 56..=72 {
                    let mut input = vec![b'q'; at];
                    input.extend_from_slice(piece);
                    while input.len() < 160 {
                        input.extend_from_slice(after.as_bytes());
                    }
                    for len in 120..=input.len() {
                        check(&input[..len]);
                    }
                }
            }
        }
        // Runs of ASCII and of multi-byte text of every length up to 64 next
        // to each other, valid and cut.
        for ascii in 0..=64 {
            for multi in 0..=64 / 2 {
                let mut input = vec![b'a'; ascii];
                input.extend("é".repeat(multi).as_bytes());
                input.extend(vec![b'b'; 64 - ascii.min(64)]);
                check(&input);
                check(&input[..ascii + 2 * multi]);
                if multi > 0 {
                    check(&input[..ascii + 2 * multi - 1]);
                    check(&input[ascii + 1..]);
                }
            }
        }
    }

    #[test]
    fn agree_with_the_standard_library_at_every_alignment() {
        // The same bytes at every address modulo 16 (and so at every offset
        // from an aligned block of 16).
        let mut storage = vec![0u8; 16 + 200];
        for piece in PIECES {
            let mut text = b"0123456789abcdefghijklmnopqrstuvwxyz".to_vec();
            text.extend_from_slice(piece);
            text.extend_from_slice("und dann: é, ü, €.".as_bytes());
            for align in 0..16 {
                let input = &mut storage[align..align + text.len()];
                input.copy_from_slice(&text);
                for start in [0, 1, 15, 16, 17] {
                    check(&input[start..]);
                }
            }
        }
    }
}
