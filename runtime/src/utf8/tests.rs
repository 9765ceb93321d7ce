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
    0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
    0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5,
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
