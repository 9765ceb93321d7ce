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
    _mm_max_epu8, _mm_movemask_epi8, _mm_or_si128, _mm_set1_epi8, _mm_setr_epi8, _mm_setzero_si128,
    _mm_slli_si128, _mm_subs_epu8, _mm_xor_si128,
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
