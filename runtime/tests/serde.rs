//! `Serialize` and `Deserialize` of the containers (feature `serde`), with a
//! human-readable format (JSON) and a binary one (bincode).
#![cfg(feature = "serde")]

use quorvec::vecs::Index32;
use quorvec::{QuorVec, VarQuorCow, VarQuorVec};
use serde_derive::{Deserialize, Serialize};

/// A user struct deriving serde over the containers.
#[derive(Serialize, Deserialize, Debug, PartialEq)]
struct Record<'a> {
    #[serde(borrow)]
    names: VarQuorVec<'a, str>,
    #[serde(borrow)]
    label: VarQuorCow<'a, str>,
    #[serde(borrow)]
    numbers: QuorVec<'a, u16>,
    #[serde(borrow)]
    blobs: VarQuorVec<'a, [u8], Index32>,
}

fn record() -> Record<'static> {
    Record {
        names: VarQuorVec::from(&["dry", "wét"][..]),
        label: VarQuorCow::new_owned(Box::from("x")),
        numbers: QuorVec::from_slice(&[1, 0x0203]),
        blobs: VarQuorVec::from(&[&[1u8, 2][..], &[]][..]),
    }
}

#[test]
fn json_sees_sequences_and_values() {
    let json = serde_json::to_string(&record()).unwrap();
    assert_eq!(
        json,
        r#"{"names":["dry","wét"],"label":"x","numbers":[1,515],"blobs":[[1,2],[]]}"#
    );
    let back: Record<'_> = serde_json::from_str(&json).unwrap();
    assert_eq!(back, record());
    assert!(serde_json::from_str::<Record<'_>>(
        r#"{"names":[1],"label":"x","numbers":[],"blobs":[]}"#
    )
    .is_err());
}

/// Deserialises with bincode's options of `bincode::deserialize`, from a
/// reader, which hands out copies of the bytes it reads rather than borrows.
fn from_reader(bytes: &[u8]) -> bincode::Result<Record<'static>> {
    use bincode::Options;
    use serde::Deserialize;
    let options = bincode::DefaultOptions::new()
        .with_fixint_encoding()
        .allow_trailing_bytes();
    let mut deserializer = bincode::Deserializer::with_reader(bytes, options);
    Record::deserialize(&mut deserializer)
}

#[test]
fn bincode_sees_bytes_and_borrows_them_back() {
    let original = record();
    let bytes = bincode::serialize(&original).unwrap();
    // The first field is the length of the buffer, then the buffer itself.
    let names = original.names.as_bytes();
    assert_eq!(bytes[..8], (names.len() as u64).to_le_bytes());
    assert_eq!(&bytes[8..8 + names.len()], names);

    let back: Record<'_> = bincode::deserialize(&bytes).unwrap();
    assert_eq!(back, original);
    assert!(!back.names.is_owned() && !back.label.is_owned() && !back.numbers.is_owned());
    let input = bytes.as_ptr_range();
    assert!(
        input.contains(&back.names.as_bytes().as_ptr()),
        "borrowed from the input"
    );

    // From a reader the bytes cannot be borrowed: they are copied.
    let copied: Record<'static> = from_reader(&bytes).unwrap();
    assert_eq!(copied, original);
    assert!(copied.names.is_owned() && copied.label.is_owned() && copied.numbers.is_owned());

    // Invalid buffers are errors, not panics.
    let mut corrupt = bytes.clone();
    corrupt[8] = 0xFF; // the count of `names`
    assert!(bincode::deserialize::<Record<'_>>(&corrupt).is_err());
    assert!(from_reader(&corrupt).is_err());
    let mut bad_utf8 = bytes.clone();
    let last_name_byte = 8 + names.len() - 1;
    bad_utf8[last_name_byte] = 0xFF;
    let err = bincode::deserialize::<Record<'_>>(&bad_utf8).unwrap_err();
    assert!(err.to_string().contains("str"), "{err}");
}
